#include "QuorvanEngineStore/StoreBackup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/StoreSalvage.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAttached = "quorvan_backup";
constexpr std::string_view kPartial = ".partial";
constexpr std::uintmax_t kMarginBytes = 64ull << 20;

std::string localStamp(double now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm parts{};
  ::localtime_r(&t, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%d-%H%M%S", &parts);
  return out;
}

void flush(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw StoreBackupError("could not open " + path + " to flush it: " + std::strerror(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw StoreBackupError("could not flush " + path + ": " + std::strerror(err));
}

// The ordinary tables of the open store (virtual tables are rebuilt from their shadow
// tables, which are ordinary tables themselves).
std::vector<std::string> tablesOf(sql::Connection& c) {
  return c.column<std::string>(
      "SELECT name FROM main.sqlite_master WHERE type = 'table' AND rootpage > 0 AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name");
}

void removeAll(const std::string& partial) {
  std::error_code ec;
  for (const std::string& p : {partial, partial + "-journal", partial + "-wal", partial + "-shm"}) fs::remove(p, ec);
}

}  // namespace

bool StoreBackup::legalLabel(const std::string& label) {
  if (label.empty() || label.size() > 40 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

StoreBackupMade StoreBackup::make(EncryptedDataStore& store, const std::string& label, double now) {
  if (!legalLabel(label))
    throw StoreBackupError("REFUSING: a backup's label is one lowercase word of letters, digits and dashes (at most "
                           "40 characters); nothing was written.");
  const auto& truth = store.truthFile();
  if (!truth) throw StoreBackupError("REFUSING: this store is held in memory, so there is no file to back up.");
  const fs::path storeFile(*truth);
  const std::string target = (storeFile.parent_path() / (storeFile.filename().string() + "." + label + "-" +
                                                         localStamp(now)))
                                 .string();
  const std::string partial = target + std::string(kPartial);
  std::error_code ec;
  if (fs::exists(target, ec) || fs::exists(partial, ec))
    throw StoreBackupError("REFUSING: " + target + " already exists (two backups within one second?); nothing was "
                           "written and the backup there is untouched.");
  // Room for a whole copy and a margin, so that repeated backups (any admitted client
  // may ask for one) can never fill the disk the store itself writes to.
  {
    const auto have = fs::space(storeFile.parent_path(), ec);
    const auto size = fs::file_size(storeFile, ec);
    if (ec || have.available < size + kMarginBytes)
      throw StoreBackupError("REFUSING: there is not room for a copy of the store (" + std::to_string(size) +
                             " bytes and a 64 MB margin) beside it; nothing was written.");
  }
  // Private from its first byte: the copy holds the whole store.
  if (!engine::PrivateFiles::createExclusive(partial))
    throw StoreBackupError("REFUSING: " + partial + " could not be created privately; nothing was written.");

  StoreBackupMade made;
  try {
    store.db().writeWithoutTransaction([&](sql::Connection& c) {
      // Attached without a key clause: the copy takes the key the store is open with.
      c.execute("ATTACH DATABASE ? AS " + std::string(kAttached), {partial});
      struct Detach {
        sql::Connection& c;
        ~Detach() {
          try {
            c.execute("DETACH DATABASE " + std::string(kAttached));
          } catch (...) {
            // Leaving the attachment is harmless; the file is removed or renamed anyway.
          }
          c.clearStatementCache();
        }
      } detach{c};
      const std::string bk(kAttached);
      c.execute("PRAGMA " + bk + ".journal_mode = DELETE");
      c.execute("PRAGMA " + bk + ".synchronous = FULL");
      c.execute("SELECT sqlcipher_export('" + bk + "')");
      const auto version = c.scalar<std::int64_t>("PRAGMA main.user_version").value_or(0);
      c.execute("PRAGMA " + bk + ".user_version = " + std::to_string(version));

      // The check, from the same snapshot: the writer is held all along.
      const auto integrity = c.scalar<std::string>("PRAGMA " + bk + ".integrity_check").value_or("no answer");
      if (integrity != "ok") throw StoreBackupError("the copy failed its integrity check: " + integrity);
      if (c.scalar<std::int64_t>("PRAGMA " + bk + ".user_version").value_or(-1) != version)
        throw StoreBackupError("the copy did not keep the store's schema version");
      for (const auto& table : tablesOf(c)) {
        const auto q = StoreSalvage::quotedName(table);
        const auto live = c.scalar<std::int64_t>("SELECT count(*) FROM main." + q).value_or(-1);
        std::optional<std::int64_t> copied;
        try {
          copied = c.scalar<std::int64_t>("SELECT count(*) FROM " + bk + "." + q);
        } catch (const std::exception&) {
          throw StoreBackupError("the copy has no table " + table);
        }
        if (copied != live)
          throw StoreBackupError("the copy's " + table + " has " + std::to_string(copied.value_or(0)) +
                                 " rows, the store's " + std::to_string(live));
        if (table == "note") made.notes = live;
        ++made.tables;
      }
    });
    flush(partial);
    fs::rename(partial, target);
    flush(storeFile.parent_path().string());
  } catch (const std::exception& e) {
    removeAll(partial);
    throw StoreBackupError("BACKUP FAILED: " + std::string(e.what()) + ". Nothing was kept of the copy.");
  }
  made.path = target;
  made.bytes = static_cast<std::int64_t>(fs::file_size(target, ec));
  return made;
}

}  // namespace quorvan::store
