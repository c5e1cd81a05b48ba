// Key custody: the keyring seam, the key source that reads the store key or mints it
// once beside a new store, and the process's one key holder. The key is never logged:
// no error, description or trace line here carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "QuorvanEngineStore/StoreFiles.h"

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

// The error of key custody. Keyring statuses are the keyring layer's own numbers.
class StoreKeyError : public std::runtime_error {
 public:
  enum class Kind { keychain, wrongSize, interactionNotAllowed, notFound, alreadyPresent, noKeyForExistingStore };
  StoreKeyError(Kind kind, std::int64_t value = 0);
  static StoreKeyError keychain(std::int32_t status) { return {Kind::keychain, status}; }
  static StoreKeyError wrongSize(std::int64_t bytes) { return {Kind::wrongSize, bytes}; }
  static StoreKeyError interactionNotAllowed(std::int32_t status) { return {Kind::interactionNotAllowed, status}; }
  Kind kind() const { return kind_; }
  // The keyring status, or the byte count of wrongSize.
  std::int64_t value() const { return value_; }
  bool operator==(const StoreKeyError& o) const { return kind_ == o.kind_ && value_ == o.value_; }

 private:
  Kind kind_;
  std::int64_t value_;
};

// The keyring seam: one item holding the 16 raw key bytes.
class KeychainIO {
 public:
  virtual ~KeychainIO() = default;
  // The item's bytes, or absent when there is no item. Throws StoreKeyError.
  virtual std::optional<std::string> read() = 0;
  // Creates the item; never overwrites (alreadyPresent). Throws StoreKeyError.
  virtual void add(const std::string& bytes) = 0;
};

// Every keyring call of the process runs under one lock with the keyring's interaction
// switch off, and the switch is restored by the caller that turned it off.
struct NoKeychainUI {
  std::function<bool()> isAllowed;
  std::function<void(bool)> setAllowed;

  template <class F>
  auto scoped(F&& body) const -> decltype(body()) {
    std::lock_guard guard(switchIsMine());
    bool before = isAllowed ? isAllowed() : true;
    if (setAllowed) setAllowed(false);
    struct Restore {
      const NoKeychainUI& ui;
      bool before;
      ~Restore() {
        if (ui.setAllowed) ui.setAllowed(before);
      }
    } restore{*this, before};
    return body();
  }
  static std::recursive_mutex& switchIsMine();
};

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
