#include "QuorvanDaemon/StoreKey.h"

#include <sys/random.h>

#include <cerrno>

#include "QuorvanDaemon/RecoveryPhrase.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::daemon {

StoreKey::StoreKey(KeychainIO& io, std::string truthPath, std::optional<std::string> framesPath, Entropy entropy)
    : io_(io), truthPath_(std::move(truthPath)), entropy_(std::move(entropy)) {
  if (framesPath) {
    framesPath_ = *framesPath;
  } else {
    auto slash = truthPath_.rfind('/');
    framesPath_ = (slash == std::string::npos ? std::string(".") : truthPath_.substr(0, slash)) + "/frames";
  }
}

std::string StoreKey::randomEntropy() {
  // Only the system's secure random source enters the key.
  std::string key(RecoveryPhrase::entropyBytes, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw StoreKeyError::keychain(-1);
    }
    got += static_cast<std::size_t>(n);
  }
  return key;
}

std::string StoreKey::validated(std::string bytes) { return keyring::StoreKeyItem::validated(std::move(bytes)); }

std::optional<std::string> StoreKey::rawKey() {
  auto item = io_.read();
  if (!item) return std::nullopt;
  return validated(std::move(*item));
}

void StoreKey::adopt(const std::string& raw) { io_.add(validated(raw)); }

std::optional<std::string> StoreKey::passphrase(const StorePresence& presence) {
  if (auto existing = rawKey()) return RecoveryPhrase::passphrase(*existing);
  // A new key over existing files would lock the user out of them for good.
  if (!presence.folderIsEmpty()) throw StoreKeyError(StoreKeyError::Kind::noKeyForExistingStore);
  std::string minted = validated(entropy_());
  try {
    io_.add(minted);
    return RecoveryPhrase::passphrase(minted);
  } catch (const StoreKeyError& e) {
    if (e.kind() != StoreKeyError::Kind::alreadyPresent) throw;
  }
  // Another writer minted first: use its key, drop ours.
  if (auto winner = rawKey()) return RecoveryPhrase::passphrase(*winner);
  throw StoreKeyError(StoreKeyError::Kind::alreadyPresent);
}

std::string StoreKeyHolder::describe(const Held& held) {
  if (std::holds_alternative<Key>(held)) return "<key>";
  if (std::holds_alternative<NoKey>(held)) return "<no key on this profile>";
  return "<not resolved>";
}

std::optional<std::string> StoreKeyHolder::passphrase(const StorePresence& presence) {
  auto resolved = source_.passphrase(presence);
  std::lock_guard guard(lock_);
  if (resolved) {
    remembered_ = Key{*resolved};
  } else {
    remembered_ = NoKey{};
  }
  return resolved;
}

StoreKeyHolder::Held StoreKeyHolder::held() const {
  std::lock_guard guard(lock_);
  return remembered_;
}

namespace {
std::mutex& armLock() {
  static std::mutex lock;
  return lock;
}
StoreKeyHolder* armed = nullptr;
}  // namespace

bool StoreKeyHolder::armInThisProcess(StoreKeyHolder& holder) {
  std::lock_guard guard(armLock());
  if (armed != nullptr) {
    engine::Trace::log("door", [] { return std::string("REFUSED a second store-key holder — this process already armed one"); });
    return false;
  }
  armed = &holder;
  return true;
}

StoreKeyHolder* StoreKeyHolder::inThisProcess() {
  std::lock_guard guard(armLock());
  return armed;
}

}  // namespace quorvan::daemon
