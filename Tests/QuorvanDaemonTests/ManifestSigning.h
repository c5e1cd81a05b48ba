// Install manifests signed in the test with a fresh Ed25519 key.
#pragma once

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace quorvan::testing
