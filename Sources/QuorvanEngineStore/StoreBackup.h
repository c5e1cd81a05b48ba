// StoreBackup: a whole copy of the truth database, made while the store stays open and
// checked before it is named as a backup.
//
// The copy is written through the store's own writer connection: the backup file is
// attached there without a key clause, so the engine encrypts it under the very key the
// store is open with (none for a plaintext development store), and the key is never
// named, logged or written anywhere. Every ordinary table is exported, the user version
// carried over, and then the copy is checked from the same snapshot: integrity, user
// version, and every table's row count against the store's. Only a copy that passes is
// renamed to its final name; any failure removes what was written, so a file with a
// backup's name is always a whole, verified copy.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorvan::store {

class EncryptedDataStore;

struct StoreBackupMade {
  std::string path;
  std::int64_t notes = 0;   // rows of the note table in the copy (and in the store)
  std::int64_t tables = 0;  // ordinary tables compared
  std::int64_t bytes = 0;   // the copy's size on disk
};

struct StoreBackupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace StoreBackup {

// One lowercase word of letters, digits and dashes, at most 40 characters, not starting
// or ending with a dash: the only labels a backup's name may carry.
bool legalLabel(const std::string& label);

// "<store file name>.<label>-<stamp>" in the store's folder (the store's own private
// folder), the stamp "YYYYmmdd-HHMMSS" in local time. Throws StoreBackupError with a
// sentence for the user: an illegal label, a store held in memory, a name already taken
// (two backups within one second), or a copy that could not be written or verified.
StoreBackupMade make(EncryptedDataStore& store, const std::string& label, double now);

}  // namespace StoreBackup

}  // namespace quorvan::store
