// The salvage of a store with a damaged page of its memories, where the salvage itself
// meets trouble: a disk that fills while the fresh store is written, a wrong key, a
// store salvaged a second time. The store's file is never lost or replaced by a half
// store, and a damaged file kept earlier is never overwritten.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngineStore/StoreSalvage.h"
#include "QuorvanEngineStoreTests/Core/FaultyVfs.h"
#include "QuorvanEngineStoreTests/Notes/NotesStoreFixture.h"

namespace quorvan::testing {
namespace {

namespace fs = std::filesystem;
using store::StoreSalvage;

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 300 memories, one leaf page of them overwritten on disk, the store closed.
fs::path damagedStore(OpenNotesStore& s) {
  for (int i = 0; i < 300; ++i)
    s.notes->write("the gantry crane memory number " + std::to_string(i), "why", "me", engine::Instant(1000 + i));
  std::int64_t page = 0, size = 0;
  s.db().write([&](sql::Connection& c) {
    size = c.scalar<std::int64_t>("PRAGMA page_size").value_or(4096);
    page = c.scalar<std::int64_t>(
                "SELECT pageno FROM dbstat WHERE name = 'note' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 1")
               .value_or(0);
  });
  EXPECT_TRUE(s.store->foldLog(store::EncryptedDataStore::LogFold::truncate));
  EXPECT_GT(page, 0);
  s.notes.reset();
  s.store.reset();
  const auto path = s.dir / "truth.db";
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp((page - 1) * size + 1200);
  const std::string garbage(200, '\x5a');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return path;
}

TEST(StoreSalvage, TroubleInTheSalvageNeverLosesTheStoreAndAKeptDamagedFileIsNeverOverwritten) {
  const std::string key = "test passphrase";
  struct Case {
    const char* name;
    // Runs the salvage its way; true when it is expected to have salvaged.
    std::function<bool(const fs::path&)> run;
    bool salvaged;
    std::string refusal;  // a part of the words a refused salvage throws
  };
  const std::vector<Case> cases{
      {"a whole disk", [&](const fs::path& p) { return StoreSalvage::salvageIfDamaged(p.string(), key).has_value(); },
       true, ""},
      {"a disk that fills while the fresh store is written",
       [&](const fs::path& p) {
         FaultyVfs vfs;
         vfs.failFrom(1, SQLITE_FULL);
         return !StoreSalvage::salvage(p.string(), key).tables.empty();
       },
       false, "the disk is full"},
      {"a disk that fails while the fresh store is written",
       [&](const fs::path& p) {
         FaultyVfs vfs;
         vfs.failFrom(3, SQLITE_IOERR);
         return !StoreSalvage::salvage(p.string(), key).tables.empty();
       },
       false, "the store is left as it was"},
      // A wrong key reads as no database at all, never as damage: nothing is salvaged
      // into an empty store.
      {"a wrong key, looked at first",
       [&](const fs::path& p) { return StoreSalvage::salvageIfDamaged(p.string(), "a wrong key").has_value(); }, false,
       ""},
      {"a wrong key, salvaged outright",
       [&](const fs::path& p) { return !StoreSalvage::salvage(p.string(), "a wrong key").tables.empty(); }, false,
       "not a database"},
      {"a wrong key, at the store's open",
       [&](const fs::path& p) {
         store::EncryptedDataStore opened(p.string(), (p.parent_path() / "frames").string(),
                                          std::string("a wrong key"));
         return true;
       },
       false, "not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenNotesStore s;
    const auto path = damagedStore(s);
    const auto original = bytesOf(path);
    bool salvaged = false;
    std::string refused;
    try {
      salvaged = c.run(path);
    } catch (const std::exception& e) {
      refused = e.what();
    }
    if (!c.salvaged) {
      EXPECT_FALSE(salvaged);
      EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
      EXPECT_EQ(bytesOf(path), original) << "the store is left as it was";
      EXPECT_FALSE(fs::exists(path.string() + ".damaged"));
      EXPECT_FALSE(fs::exists(path.string() + ".salvaging"));
    } else {
      EXPECT_TRUE(salvaged) << refused;
    }
    // A wrong key stops here: the store is the user's, never salvaged with it.
    if (!c.salvaged && (c.refusal.empty() || c.refusal == "not a database")) continue;
    // A salvage that can run now, then another of a store damaged again: each damaged
    // file is kept under a name of its own, the first as it was read.
    if (!salvaged) {
      ASSERT_TRUE(StoreSalvage::salvageIfDamaged(path.string(), key)) << refused;
    }
    EXPECT_EQ(bytesOf(path.string() + ".damaged"), original);
    s.open();
    const auto kept = s.db().read([](sql::Connection& db) { return db.scalar<std::int64_t>("SELECT count(*) FROM note"); });
    EXPECT_GT(kept.value_or(0), 150);
    const auto again = damagedStore(s);
    const auto second = bytesOf(again);
    const auto said = StoreSalvage::salvageIfDamaged(again.string(), key);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->damagedFile, path.string() + ".damaged-2");
    EXPECT_EQ(bytesOf(path.string() + ".damaged"), original);
    EXPECT_EQ(bytesOf(path.string() + ".damaged-2"), second);
  }
}

}  // namespace
}  // namespace quorvan::testing
