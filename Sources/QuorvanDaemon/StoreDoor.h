// The store door: turns "a folder on disk plus a key source" into an open encrypted
// store or a precise account of why not. It never deletes, moves or re-keys anything.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvanDaemon/StoreKey.h"

namespace quorvan::store {
class EncryptedDataStore;
}

namespace quorvan::daemon {

using StoreHandle = std::shared_ptr<store::EncryptedDataStore>;

struct StoreDisposition {
  struct Opened {
    StoreHandle store;
  };
  struct CreatedFresh {
    StoreHandle store;
  };
  struct Unreadable {
    std::string reason;
    // The open failed for want of room, not because the store is damaged: it is worth
    // trying again once there is room.
    bool diskFull = false;
    // The store is whole but of an older format this build opens only once it is
    // migrated: the reason is the store's own refusal, for the log.
    bool migrationOwed = false;
  };
  std::variant<Opened, CreatedFresh, Unreadable> value;

  // What the health answer and the doors say while the disk is full.
  static constexpr std::string_view diskFullReason = "the disk is full";
  // What they say while the store waits for its migration; never that it is empty.
  static constexpr std::string_view migrationOwedReason =
      "your data waits for a migration to this version's format, so nothing is shown or recorded until it has run; "
      "nothing was changed or lost. Quorvan's menu says what can be done";
  bool isMigrationOwed() const {
    const auto* u = std::get_if<Unreadable>(&value);
    return u != nullptr && u->migrationOwed;
  }

  StoreHandle store() const;
  bool isFresh() const { return std::holds_alternative<CreatedFresh>(value); }
  bool isDiskFull() const {
    const auto* u = std::get_if<Unreadable>(&value);
    return u != nullptr && u->diskFull;
  }
  // "store unreadable: " + the reason, for an unreadable store.
  std::optional<std::string> healthReason() const;

  static std::string folderIsNotEmpty(const store::StoreFiles::StoreOnDisk& onDisk);
  static std::string storeKeyNeedsAPerson(std::int32_t status);
  static std::string couldNotOpen(const std::string& detail, const std::vector<std::string>& couldNotRead,
                                  bool offerThePhrase);
};

using FileExists = std::function<bool(const std::string&)>;

// Opens or creates the keyed store. Any error becomes `unreadable` (marked disk-full
// when it was for want of room); the phrase is offered only when no passphrase was
// given. A refused open leaves the store's folders as it found them: whatever the
// attempt added there (side folders, journal files, a new store file) is removed.
StoreDisposition openStore(const std::string& truthPath, const std::string& framesPath,
                           const std::optional<std::string>& passphrase, const FileExists& fileExists);
StoreDisposition openPlaintextOnDiskStore(const std::string& truthPath, const std::string& framesPath,
                                          const FileExists& fileExists);

class StoreDoor {
 public:
  StoreDoor(std::string truthPath, std::string framesPath, KeychainIO& keychain, bool armed);

  KeySource& key();
  // The keyed source for the recovery door and the self test; absent when unarmed.
  StoreKey* storeKey() { return armed_ ? &storeKey_ : nullptr; }
  StorePresence storePresence() const;
  bool storeExists() const { return !storePresence().folderIsEmpty(); }
  StoreDisposition open(const std::optional<std::string>& passphrase) const;
  // A message naming the side databases that do not open with the passphrase that
  // opened the truth database (or items that could not be read); absent when all is well.
  std::optional<std::string> unreadableSidecars(const std::optional<std::string>& passphrase) const;

  const std::string& truthPath() const { return truthPath_; }
  const std::string& framesPath() const { return framesPath_; }
  bool armed() const { return armed_; }
  KeychainIO& keychain() const { return keychain_; }

 private:
  std::string truthPath_;
  std::string framesPath_;
  bool armed_;
  KeychainIO& keychain_;
  StoreKey storeKey_;
  PlaintextDevKey plaintext_;
};

}  // namespace quorvan::daemon
