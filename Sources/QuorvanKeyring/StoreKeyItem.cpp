#include "QuorvanKeyring/StoreKeyItem.h"

namespace quorvan::keyring {
namespace {

std::string kindText(StoreKeyError::Kind kind, std::int64_t value) {
  using K = StoreKeyError::Kind;
  switch (kind) {
    case K::keychain:
      if (value == StoreKeyError::noDefaultKeyringStatus)
        return "the keyring has no default keyring to keep the store key in (status " + std::to_string(value) + ")";
      if (value == StoreKeyError::noAnswerStatus)
        return "the keyring did not answer in time (status " + std::to_string(value) + ")";
      return "the keyring refused (status " + std::to_string(value) + ")";
    case K::wrongSize:
      return "the keyring item holds " + std::to_string(value) + " bytes, not a 16-byte store key";
    case K::interactionNotAllowed:
      return "the keyring would have to ask a person (status " + std::to_string(value) + ")";
    case K::notFound: return "there is no store key";
    case K::alreadyPresent: return "a store key is already in the keyring";
    case K::noKeyForExistingStore: return "the keyring holds no key while store files exist on disk";
  }
  return "store key error";
}

}  // namespace

StoreKeyError::StoreKeyError(Kind kind, std::int64_t value)
    : std::runtime_error(kindText(kind, value)), kind_(kind), value_(value) {}

std::recursive_mutex& NoKeychainUI::switchIsMine() {
  static std::recursive_mutex lock;
  return lock;
}

std::string StoreKeyItem::validated(std::string bytes) {
  if (bytes.size() != keyBytes) throw StoreKeyError::wrongSize(static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

std::string StoreKeyItem::passphrase(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::optional<std::string> StoreKeyItem::readPassphrase(KeychainIO& io) {
  auto item = io.read();
  if (!item) return std::nullopt;
  return passphrase(validated(std::move(*item)));
}

}  // namespace quorvan::keyring
