// Key custody: the keyring seam, the key source that reads the store key or mints it
// once beside a new store, and the process's one key holder. The key is never logged:
// no error, description or trace line here carries it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "QuorvanEngineStore/StoreFiles.h"
#include "QuorvanKeyring/StoreKeyItem.h"

namespace quorvan::daemon {

// What the store folder held before the store was opened.
struct StorePresence {
  // Set when the census found store artifacts; absent when the folder is empty.
  std::optional<store::StoreFiles::StoreOnDisk> somethingIsHere;
  bool folderIsEmpty() const { return !somethingIsHere.has_value(); }
  static StorePresence of(store::StoreFiles::StoreOnDisk census) {
    if (census.isEmpty()) return {};
    return StorePresence{std::move(census)};
  }
  bool operator==(const StorePresence&) const = default;
};

// The keyring seam, its error and the one-lock rule live with the keyring item, where the
// migrator reads the same key.
using keyring::KeychainIO;
using keyring::NoKeychainUI;
using keyring::StoreKeyError;

class KeySource {
 public:
  virtual ~KeySource() = default;
  // The passphrase to open the store with, absent for a build without encryption.
  virtual std::optional<std::string> passphrase(const StorePresence& presence) = 0;
};

// The key source of an encrypting build: reads the item, or mints it exactly once when
// the store folder is empty; refuses to mint over existing store files.
class StoreKey final : public KeySource {
 public:
  using Entropy = std::function<std::string()>;
  StoreKey(KeychainIO& io, std::string truthPath, std::optional<std::string> framesPath = std::nullopt,
           Entropy entropy = randomEntropy);
  std::optional<std::string> passphrase(const StorePresence& presence) override;

  // The raw key now in the keyring, validated; absent when there is none. For the
  // recovery door and the store self test.
  std::optional<std::string> rawKey();
  // Stores a key restored from a phrase; throws alreadyPresent when one exists.
  void adopt(const std::string& raw);

  const std::string& truthPath() const { return truthPath_; }
  const std::string& framesPath() const { return framesPath_; }

  static std::string randomEntropy();
  static std::string validated(std::string bytes);

 private:
  KeychainIO& io_;
  std::string truthPath_;
  std::string framesPath_;
  Entropy entropy_;
};

// The one object per process that resolves the key at boot and remembers the outcome
// for the store-key hand-off.
class StoreKeyHolder final : public KeySource {
 public:
  struct Key {
    std::string passphrase;
    bool operator==(const Key&) const = default;
  };
  struct NotResolved {
    bool operator==(const NotResolved&) const = default;
  };
  struct NoKey {
    bool operator==(const NoKey&) const = default;
  };
  using Held = std::variant<Key, NotResolved, NoKey>;
  // "<key>", "<not resolved>" or "<no key on this profile>": never the key itself.
  static std::string describe(const Held& held);

  explicit StoreKeyHolder(KeySource& source) : source_(source) {}
  std::optional<std::string> passphrase(const StorePresence& presence) override;
  Held held() const;

  static bool armInThisProcess(StoreKeyHolder& holder);
  static StoreKeyHolder* inThisProcess();

 private:
  KeySource& source_;
  mutable std::mutex lock_;
  Held remembered_ = NotResolved{};
};

// A build without encryption has no key.
class PlaintextDevKey final : public KeySource {
 public:
  std::optional<std::string> passphrase(const StorePresence&) override { return std::nullopt; }
};

}  // namespace quorvan::daemon
