#include "QuorvanSQL/DerivedKey.h"
#include "QuorvanSQL/KeptKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <stdexcept>
#include <system_error>
#include <filesystem>

namespace quorvan::sql {

namespace {

// What keepDerivationsInThisProcess() turns on: the process's one new-file salt and the
// keys derived so far, by passphrase and salt.
struct KeptDerivations {
  std::mutex lock;
  bool on = false;
  std::optional<DerivedKey::Salt> salt;
  std::map<std::pair<std::string, DerivedKey::Salt>, std::array<std::uint8_t, DerivedKey::kKeyBytes>> keys;
};

KeptDerivations& kept() {
  static KeptDerivations k;
  return k;
}

}  // namespace

void DerivedKey::keepDerivationsInThisProcess() {
  auto& k = kept();
  std::lock_guard guard(k.lock);
  k.on = true;
}

bool DerivedKey::newFileSalt(Salt& salt) {
  auto& k = kept();
  std::lock_guard guard(k.lock);
  if (k.on && k.salt) {
    salt = *k.salt;
    return true;
  }
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
  if (k.on) k.salt = salt;
  return true;
}

DerivedKey DerivedKey::derive(const std::string& passphrase, const Salt& salt) {
  DerivedKey k;
  k.salt_ = salt;
  auto& memo = kept();
  {
    std::lock_guard guard(memo.lock);
    if (memo.on) {
      if (const auto it = memo.keys.find({passphrase, salt}); it != memo.keys.end()) {
        k.key_ = it->second;
        return k;
      }
    }
  }
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                        static_cast<int>(salt.size()), kRounds, EVP_sha512(), static_cast<int>(k.key_.size()),
                        k.key_.data()) != 1) {
    throw std::runtime_error("the store key could not be derived");
  }
  std::lock_guard guard(memo.lock);
  if (memo.on) memo.keys.emplace(std::pair{passphrase, salt}, k.key_);
  return k;
}

DerivedKey::FileSalt DerivedKey::readSalt(const std::string& path, Salt& salt) {
  try {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return ec && std::filesystem::exists(path) ? FileSalt::unreadable : FileSalt::newFile;
    if (size < kSaltBytes) return FileSalt::unreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(salt.data()), static_cast<std::streamsize>(salt.size())))
      return FileSalt::unreadable;
    return FileSalt::found;
  } catch (...) {
    return FileSalt::unreadable;
  }
}

std::optional<DerivedKey> DerivedKey::forFile(const std::string& path, const std::string& passphrase) {
  try {
    Salt salt{};
    switch (readSalt(path, salt)) {
      case FileSalt::unreadable: return std::nullopt;
      case FileSalt::newFile:
        // A new file: the engine takes this salt from the raw key when it writes page 1.
        if (!newFileSalt(salt)) return std::nullopt;
        break;
      case FileSalt::found: break;
    }
    return derive(passphrase, salt);
  } catch (...) {
    return std::nullopt;
  }
}

DerivedKey::DerivedKey(DerivedKey&& other) noexcept : key_(other.key_), salt_(other.salt_) {
  wipe(other.key_.data(), other.key_.size());
}

DerivedKey& DerivedKey::operator=(DerivedKey&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    salt_ = other.salt_;
    wipe(other.key_.data(), other.key_.size());
  }
  return *this;
}

DerivedKey::~DerivedKey() { wipe(key_.data(), key_.size()); }

void DerivedKey::wipe(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

void DerivedKey::fillRawKey(std::array<char, kRawKeyLength>& rawKey) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t at = 0;
  rawKey[at++] = 'x';
  rawKey[at++] = '\'';
  for (auto b : key_) {
    rawKey[at++] = kHex[b >> 4];
    rawKey[at++] = kHex[b & 0xf];
  }
  for (auto b : salt_) {
    rawKey[at++] = kHex[b >> 4];
    rawKey[at++] = kHex[b & 0xf];
  }
  rawKey[at] = '\'';
}

std::optional<DerivedKey> keptKeyForFile(const std::string& path, const std::string& passphrase) {
  {
    auto& k = kept();
    std::lock_guard guard(k.lock);
    if (!k.on) return std::nullopt;
  }
  DerivedKey::Salt salt{};
  if (DerivedKey::readSalt(path, salt) != DerivedKey::FileSalt::found) return std::nullopt;
  try {
    return DerivedKey::derive(passphrase, salt);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvan::sql
