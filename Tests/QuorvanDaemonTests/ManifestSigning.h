// Install manifests signed in the test with a fresh Ed25519 key, and install roots
// laid out with one ("share/quorvan/manifest.json" and the key's "manifest.pub").
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Sha256.h"

namespace quorvan::testing {

struct SigningKey {
  EVP_PKEY* key = nullptr;
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  std::string publicKey() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size);
    return raw;
  }
  std::string signHex(const std::string& body) const {
    unsigned char sig[64];
    std::size_t size = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    EVP_MD_CTX_free(ctx);
    return engine::Sha256::toHex(sig, size);
  }
};

inline std::string manifestFile(const SigningKey& key, const std::string& body) {
  nlohmann::json outer{{"body", body}, {"signature", key.signHex(body)}};
  return outer.dump();
}

inline std::string bodyListing(const std::string& identifier, const std::string& sha) {
  return nlohmann::json{{"executables", {{{"identifier", identifier}, {"sha256", sha}}}}}.dump();
}

// Several (identifier, sha256) pairs in one manifest body.
inline std::string bodyListing(const std::vector<std::pair<std::string, std::string>>& executables) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [identifier, sha] : executables) list.push_back({{"identifier", identifier}, {"sha256", sha}});
  return nlohmann::json{{"executables", list}}.dump();
}

// The public key as the 64 hexadecimal digits of "manifest.pub".
inline std::string publicKeyHex(const SigningKey& key) {
  const auto raw = key.publicKey();
  return engine::Sha256::toHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// A signed manifest listing the executables, with its key, under <root>/share/quorvan.
inline void writeInstall(const SigningKey& key, const std::filesystem::path& root,
                         const std::vector<std::pair<std::string, std::string>>& executables) {
  const auto share = root / "share" / "quorvan";
  std::filesystem::create_directories(share);
  std::ofstream(share / "manifest.json", std::ios::binary) << manifestFile(key, bodyListing(executables));
  std::ofstream(share / "manifest.pub", std::ios::binary) << publicKeyHex(key) << "\n";
}

}  // namespace quorvan::testing
