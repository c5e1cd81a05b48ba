#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace quorvan::update
