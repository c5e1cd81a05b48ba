#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sqlite3.h>

#include "Fixtures/TempDir.h"
#include "QuorvanUpdate/StoreRestore.h"

namespace quorvan::update {
namespace {

void putFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VouchedBackup, TheLastVerifiedBackupOfTheLogWins) {
  const std::vector<std::string> log = {
      "BACKUP  verified · 1 B · integrity_check ok — before any name",
      "BACKUP  /s/data.db → /b/one",
      "BACKUP  verified · 12.3 MB · integrity_check ok — the store has not been touched yet",
      "RUN     X",
      "BACKUP  /s/data.db → /b/two",
      "BACKUP  verified",
  };
  EXPECT_EQ(VouchedBackup::read(log), (VouchedBackup{"/b/two", std::nullopt}));
  EXPECT_EQ(VouchedBackup::read({log.begin(), log.begin() + 3}), (VouchedBackup{"/b/one", "12.3 MB"}));
  EXPECT_EQ(VouchedBackup::read({"BACKUP  /s → /b"}), std::nullopt);

  using W = std::optional<std::pair<std::int64_t, std::int64_t>>;
  const std::pair<const char*, W> sizes[] = {
      {"512 B", W{{512, 512}}},
      {"0.5 MB", W{{471859, 576717}}},
      {"12.3 MB", W{{12845056, 12949914}}},
      {"1.25 GB", W{{1336808570, 1347545990}}},
      {"0.0 MB", W{{0, 52429}}},
      {"12.5 B", std::nullopt},
      {"3 KB", std::nullopt},
      {"12.3MB", std::nullopt},
  };
  for (const auto& [text, want] : sizes) EXPECT_EQ((VouchedBackup{"/b", text}.bytes()), want) << text;
}

TEST(StoreRestore, PutsBackOnlyTheCopyTheLogVouchedFor) {
  testing::TempDir dir;
  const std::string store = (dir.path() / "data.db").string();
  const std::string backup = (dir.path() / "data.db.pre-migration.1").string();
  const std::string plain = "SQLite format 3" + std::string(497, 'x');  // 512 bytes
  const std::string sealed(4096, '\x5a');                                 // no plaintext header

  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> stated;
    bool restored;
  };
  const Case cases[] = {
      {"inside its window", plain, "512 B", true},
      {"outside its window", plain + "y", "512 B", false},
      {"empty", "", "0 B", false},
      {"plaintext, no size", plain, std::nullopt, true},
      {"encrypted, no size", sealed, std::nullopt, false},
      {"encrypted, unreadable size", sealed, "4 KB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putFile(store, "half-written");
    putFile(store + "-wal", "journal of the half-written store");
    putFile(backup, c.bytes);
    const auto outcome = StoreRestore::put({backup, c.stated}, store);
    EXPECT_EQ(outcome.restored, c.restored) << outcome.text;
    EXPECT_EQ(slurpFile(store), c.restored ? c.bytes : "half-written");
    EXPECT_EQ(std::filesystem::exists(store + "-wal"), !c.restored);
    EXPECT_FALSE(std::filesystem::exists(store + ".restoring"));
    EXPECT_EQ(slurpFile(backup), c.bytes);
  }
  EXPECT_FALSE(StoreRestore::put({(dir.path() / "missing").string(), "1 B"}, store).restored);

  std::filesystem::remove(store);
  putFile(backup, plain);
  EXPECT_TRUE(StoreRestore::put({backup, "512 B"}, store).restored);
  EXPECT_EQ(slurpFile(store), plain);
  EXPECT_EQ(std::filesystem::status(store).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}


// A plain SQLite file at `path`: one table of `rows` rows, each `fill` repeated.
void makeDatabase(const std::string& path, int rows, char fill, const char* journal) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string value(600, fill);
  const std::string setup = std::string("PRAGMA journal_mode = ") + journal +
                            "; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); BEGIN;";
  ASSERT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < rows; ++i) {
    const std::string q = "INSERT INTO t (v) VALUES ('" + value + "')";
    ASSERT_EQ(sqlite3_exec(db, q.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::string answer(const std::string& path, const char* q) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "cannot open";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) != SQLITE_OK) {
    out = sqlite3_errmsg(db);
  } else if (const int rc = sqlite3_step(st); rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(st, 0);
    out = text ? reinterpret_cast<const char*>(text) : "NULL";
  } else {
    out = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A store killed mid-write leaves its own journal or log of pages beside it; the restored
// backup, a different database, must open whole and hold exactly its own rows.
TEST(StoreRestore, TheStoresStaleJournalOrLogNeverReachesTheRestoredCopy) {
  struct Case {
    const char* name;
    const char* journalMode;
    const char* side;
  };
  const Case cases[] = {
      {"a hot rollback journal", "DELETE", "-journal"},
      {"an unchecked-in write-ahead log", "WAL", "-wal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string store = (dir.path() / "data.db").string();
    const std::string backup = (dir.path() / "data.db.pre-migration.1").string();
    const std::string killed = (dir.path() / "killed.db").string();
    makeDatabase(backup, 40, 'b', "DELETE");
    makeDatabase(killed, 120, 'a', c.journalMode);

    // The killed writer: its files are taken while its transaction (or unchecked log) is
    // still open, as a SIGKILL would leave them.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(killed.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = 1; BEGIN; "
                           "UPDATE t SET v = replace(v, 'a', 'c'); DELETE FROM t WHERE id > 60;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    if (std::string(c.side) == "-wal") {
      ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    std::filesystem::copy_file(killed, store);
    std::filesystem::copy_file(killed + c.side, store + c.side);
    if (std::string(c.side) == "-wal") std::filesystem::copy_file(killed + "-shm", store + "-shm");
    sqlite3_close(db);
    ASSERT_GT(std::filesystem::file_size(store + c.side), 0u);

    const auto size = std::to_string(std::filesystem::file_size(backup)) + " B";
    const auto outcome = StoreRestore::put({backup, size}, store);
    ASSERT_TRUE(outcome.restored) << outcome.text;
    for (const char* side : {"-journal", "-wal", "-shm"}) {
      EXPECT_FALSE(std::filesystem::exists(store + side)) << side;
      EXPECT_FALSE(std::filesystem::exists(store + ".stale" + side)) << side;
    }
    EXPECT_EQ(answer(store, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(answer(store, "SELECT COUNT(*) || ' ' || SUM(v = printf('%.*c', 600, 'b')) FROM t"), "40 40");
    EXPECT_TRUE(slurpFile(store) == slurpFile(backup)) << "the restored copy is not the backup byte for byte";
  }
}

}  // namespace
}  // namespace quorvan::update
