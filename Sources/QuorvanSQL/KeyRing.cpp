#include "QuorvanSQL/KeyRing.h"

#include <openssl/crypto.h>

namespace quorvan::sql {

KeyRing::KeyRing(std::string passphrase) : passphrase_(std::move(passphrase)) {}

KeyRing::~KeyRing() {
  if (!passphrase_.empty()) OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
}

std::shared_ptr<const DerivedKey> KeyRing::forFile(const std::string& path) {
  DerivedKey::Salt salt{};
  const auto found = DerivedKey::readSalt(path, salt);
  if (found == DerivedKey::FileSalt::unreadable) return nullptr;
  std::lock_guard guard(lock_);
  if (found == DerivedKey::FileSalt::newFile) {
    if (!newFileSalt_ && !keys_.empty()) newFileSalt_ = keys_.begin()->first;
    if (!newFileSalt_) {
      DerivedKey::Salt fresh{};
      if (!DerivedKey::newFileSalt(fresh)) return nullptr;
      newFileSalt_ = fresh;
    }
    salt = *newFileSalt_;
  }
  auto& key = keys_[salt];
  if (!key) {
    try {
      key = std::make_shared<const DerivedKey>(DerivedKey::derive(passphrase_, salt));
    } catch (...) {
      keys_.erase(salt);
      return nullptr;
    }
  }
  return key;
}

int KeyRing::derivations() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(keys_.size());
}

}  // namespace quorvan::sql
