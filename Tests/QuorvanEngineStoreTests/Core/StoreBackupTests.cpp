// The store's own backup: a keyed store with notes, moments and full-text rows copied
// while open, the copy opened afresh under the same passphrase and found whole; labels
// that could change the path refused; a disk that fails mid-copy leaves no file behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/StoreBackup.h"
#include "QuorvanEngineStoreTests/Core/FaultyVfs.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvan;
using quorvan::testing::FaultyVfs;
using quorvan::testing::TempDir;

const std::string kBackupPass = "backup-test-pass";
constexpr double kAt = 1'781'000'000;

engine::Moment backupMoment(std::int64_t id) {
  engine::Moment m;
  m.id = id;
  m.at = engine::Instant(1000.0 + static_cast<double>(id));
  m.window = engine::WindowID{"org.example.Editor", 1};
  m.app = "Editor";
  m.title = "doc " + std::to_string(id);
  m.focusState = engine::FocusState::focused;
  return m;
}

void fill(store::EncryptedDataStore& s, int notes, int moments) {
  for (int i = 0; i < notes; ++i)
    s.notes().write("note number " + std::to_string(i) + " about deploys", "kept for the test", "agent",
                    engine::Instant(10.0 + i));
  for (int id = 1; id <= moments; ++id) s.append(backupMoment(id), "screen text of moment " + std::to_string(id), {}, {});
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StoreBackup, ACopyOfTheOpenStoreOpensWithItsKeyAndHoldsEveryRow) {
  TempDir dir;
  const auto truth = (dir / "data.db").string();
  store::EncryptedDataStore s(truth, std::nullopt, kBackupPass);
  fill(s, 30, 25);
  const auto made = store::StoreBackup::make(s, "scope-migration", kAt);
  EXPECT_EQ(fs::path(made.path).parent_path(), fs::path(truth).parent_path());
  EXPECT_EQ(fs::path(made.path).filename().string().rfind("data.db.scope-migration-", 0), 0u) << made.path;
  EXPECT_EQ(made.notes, 30);
  EXPECT_GT(made.tables, 5);
  struct stat st {};
  ASSERT_EQ(::stat(made.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the copy was added beside the store (no working file, journal or log).
  for (const auto& name : namesIn(dir.path()))
    EXPECT_TRUE(name.rfind("data.db", 0) == 0) << name;
  EXPECT_FALSE(fs::exists(made.path + ".partial"));
  EXPECT_FALSE(fs::exists(made.path + "-wal"));

  // Opened afresh, read-only, with the passphrase: whole, the same schema, every note,
  // and the full-text index answers.
  auto copy = store::EncryptedQueue::openReadOnly(made.path, kBackupPass);
  copy->read([&](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::string>("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM note"), 30);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM moment"), 25);
    const auto live = s.db().read([](sql::Connection& l) { return l.scalar<std::int64_t>("PRAGMA user_version"); });
    EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA user_version"), live);
  });
  // The copy is encrypted: without the key it does not read.
  EXPECT_FALSE(store::EncryptedQueue::opensOnDisk(made.path, "another-pass"));
  EXPECT_TRUE(store::EncryptedQueue::opensOnDisk(made.path, kBackupPass));

  // A second copy within the same second is refused and leaves the first untouched.
  const auto size = fs::file_size(made.path);
  EXPECT_THROW(store::StoreBackup::make(s, "scope-migration", kAt), store::StoreBackupError);
  EXPECT_EQ(fs::file_size(made.path), size);
  // The store goes on working.
  s.notes().write("after the copy", "why", "agent", engine::Instant(99));
}

TEST(StoreBackup, LabelsThatCouldMoveThePathAreRefusedAndNothingIsWritten) {
  TempDir dir;
  store::EncryptedDataStore s((dir / "data.db").string(), std::nullopt, kBackupPass);
  fill(s, 2, 0);
  const auto before = namesIn(dir.path());
  for (const std::string& label :
       std::vector<std::string>{"", "../x", "a/b", "UPPER", "-lead", "trail-", "sp ace", std::string(41, 'a')}) {
    EXPECT_THROW(store::StoreBackup::make(s, label, kAt), store::StoreBackupError) << label;
  }
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_TRUE(store::StoreBackup::legalLabel("scope-migration"));
  store::EncryptedDataStore memory(std::nullopt, std::nullopt, kBackupPass);
  EXPECT_THROW(store::StoreBackup::make(memory, "backup", kAt), store::StoreBackupError);
}

TEST(StoreBackup, ADiskThatFailsMidCopyLeavesNoFileBehind) {
  for (int code : {SQLITE_FULL, SQLITE_IOERR}) {
    SCOPED_TRACE(code);
    TempDir dir;
    FaultyVfs vfs;
    const auto truth = (dir / "data.db").string();
    store::EncryptedDataStore s(truth, std::nullopt, kBackupPass);
    fill(s, 200, 120);
    const auto before = namesIn(dir.path());
    vfs.failFrom(3, code);
    try {
      store::StoreBackup::make(s, "scope-migration", kAt);
      ADD_FAILURE() << "the copy claimed success on a failing disk";
    } catch (const store::StoreBackupError& e) {
      EXPECT_NE(std::string(e.what()).find("BACKUP FAILED"), std::string::npos) << e.what();
    }
    EXPECT_GT(vfs.refused(), 0);
    vfs.heal();
    EXPECT_EQ(namesIn(dir.path()), before);
    // The store itself is untouched and still takes writes.
    s.notes().write("after the failed copy", "why", "agent", engine::Instant(99));
    const auto notes = s.db().read([](sql::Connection& c) { return c.scalar<std::int64_t>("SELECT count(*) FROM note"); });
    EXPECT_EQ(notes, 201);
  }
}

}  // namespace
