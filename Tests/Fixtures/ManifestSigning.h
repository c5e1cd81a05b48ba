// Signs install manifests for tests with a fresh Ed25519 key: the file text the daemon
// verifies, the public key raw or as the hexadecimal text of "manifest.pub", and an
// install root laid out with both. Header-only: the tests that use it link OpenSSL
// through the daemon's module.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/Sha256.h"

namespace quorvan::testing {

class ManifestSigningKey {
 public:
  ManifestSigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~ManifestSigningKey() { EVP_PKEY_free(key_); }
  ManifestSigningKey(const ManifestSigningKey&) = delete;
  ManifestSigningKey& operator=(const ManifestSigningKey&) = delete;

  std::string publicKey() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &size);
    return raw;
  }
  std::string publicKeyHex() const {
    const auto raw = publicKey();
    return engine::Sha256::toHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  }
  std::string signHex(const std::string& body) const {
    unsigned char sig[64];
    std::size_t size = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    EVP_MD_CTX_free(ctx);
    return engine::Sha256::toHex(sig, size);
  }

  // The manifest file: {"body": <body>, "signature": <hex>}.
  std::string manifestFile(const std::string& body) const {
    return nlohmann::json{{"body", body}, {"signature", signHex(body)}}.dump();
  }

  // Lists (identifier, sha256) pairs in a signed manifest, with "manifest.pub", under
  // <root>/share/quorvan.
  void writeInstall(const std::filesystem::path& root,
                    const std::vector<std::pair<std::string, std::string>>& executables) const {
    const auto share = root / "share" / "quorvan";
    std::filesystem::create_directories(share);
    std::ofstream(share / "manifest.json", std::ios::binary) << manifestFile(listing(executables));
    std::ofstream(share / "manifest.pub", std::ios::binary) << publicKeyHex() << "\n";
  }

  static std::string listing(const std::vector<std::pair<std::string, std::string>>& executables) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [identifier, sha] : executables) list.push_back({{"identifier", identifier}, {"sha256", sha}});
    return nlohmann::json{{"executables", list}}.dump();
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace quorvan::testing
