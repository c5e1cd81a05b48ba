// The store key's keyring item, shared by the daemon (which mints and reads it) and the
// migrator (which only reads it). The key is never logged: no error, description or
// trace line here carries it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvan::keyring {

// The error of key custody. Keyring statuses are the keyring layer's own numbers.
class StoreKeyError : public std::runtime_error {
 public:
  enum class Kind { keychain, wrongSize, interactionNotAllowed, notFound, alreadyPresent, noKeyForExistingStore };
  StoreKeyError(Kind kind, std::int64_t value = 0);
  // The keychain status for a keyring that cannot be reached at all (no session bus,
  // no Secret Service on it): the one keyring failure that passes by itself.
  static constexpr std::int32_t notAvailableStatus = -25291;
  // The Secret Service answers, but has no default keyring (collection) to keep the item
  // in: none was made yet (a keyring started before the login made one), and making one
  // would ask a person for its password. Passes once the login's keyring is there.
  static constexpr std::int32_t noDefaultKeyringStatus = -25307;
  // The Secret Service did not answer one look within its bound (busy, stopped, or
  // waiting on a prompt nobody sees); the look was given up on. Looked at again later.
  static constexpr std::int32_t noAnswerStatus = -25318;
  // The bound of one look, in the words the boot says it with.
  static constexpr int lookLimitSeconds = 10;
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
  // Puts `bytes` in the item in place of `expected`, after keeping `expected` in an item
  // of its own beside it (set aside, never deleted). Refuses (alreadyPresent) when the
  // item no longer holds `expected`. Only the recovery door calls it, for a key that
  // opens none of the store on disk while the typed phrase does. A keyring that cannot
  // keep a second item refuses (keychain).
  virtual void setAsideAndReplace(const std::string& expected, const std::string& bytes) {
    (void)expected;
    (void)bytes;
    throw StoreKeyError(StoreKeyError::Kind::keychain);
  }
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

// The item's name in the login keyring and the shape of what it holds.
struct StoreKeyItem {
  static constexpr const char* service = "Quorvan store key";
  static constexpr const char* account = "store";
  static constexpr std::size_t keyBytes = 16;

  // The bytes when they are a store key; throws wrongSize otherwise.
  static std::string validated(std::string bytes);
  // The SQL engine's passphrase for a raw key: its lower-case hexadecimal form.
  static std::string passphrase(std::string_view bytes);
  // The passphrase of the key in `io`, validated; absent when the keyring holds no item.
  // Throws StoreKeyError.
  static std::optional<std::string> readPassphrase(KeychainIO& io);
};

}  // namespace quorvan::keyring
