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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngineStore/CipherPages.h"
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


// 300 memories (of 400 written, the 100 numbered 100 to 199 deleted, some of their
// pages now free); the page `pick` chooses (after the log is
// folded) overwritten on disk.
fs::path storeDamagedAt(OpenNotesStore& s, const std::function<std::int64_t(sql::Connection&)>& pick) {
  for (int i = 0; i < 400; ++i)
    s.notes->write("the gantry crane memory number " + std::to_string(i), "why", "me", engine::Instant(1000 + i));
  s.db().write([](sql::Connection& c) { c.execute("DELETE FROM note WHERE text GLOB '*number 1[0-9][0-9]'"); });
  EXPECT_TRUE(s.store->foldLog(store::EncryptedDataStore::LogFold::truncate));
  std::int64_t page = 0;
  s.db().write([&](sql::Connection& c) { page = pick(c); });
  s.notes.reset();
  s.store.reset();
  const auto path = s.dir / "truth.db";
  if (page > 0) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((page - 1) * store::CipherPages::pageSize + 1200);
    const std::string garbage(200, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  return path;
}

// A store whose first page or a page of its list of tables no longer reads is refused
// by the engine in the words a wrong key gets. The open tells the two apart by the
// pages that still verify under the key: the damaged store is salvaged, every memory
// back in its table; a wrong key is refused and nothing is written; a whole store opens
// as it is.
TEST(StoreSalvage, AStoreWhoseListOfTablesIsDamagedIsSalvagedAtOpenAndAWrongKeyNeverIs) {
  const std::string key = "test passphrase";
  const auto none = [](sql::Connection&) -> std::int64_t { return 0; };
  const auto first = [](sql::Connection&) -> std::int64_t { return 1; };
  // The leaf of the list of tables that holds the memories' own entry.
  const auto listLeaf = [](sql::Connection& c) -> std::int64_t {
    return c.scalar<std::int64_t>(
                "SELECT pgno FROM sqlite_dbpage WHERE pgno IN (SELECT pageno FROM dbstat WHERE name = 'sqlite_schema' "
                "AND pagetype = 'leaf') AND instr(data, CAST('CREATE TABLE note (' AS BLOB)) > 0")
        .value_or(0);
  };
  struct Case {
    const char* name;
    std::function<std::int64_t(sql::Connection&)> damage;
    std::string key;
    bool opens;
    bool salvaged;
  };
  const std::vector<Case> cases{
      {"a whole store", none, key, true, false},
      {"its first page damaged", first, key, true, true},
      {"the page of the list of tables holding the memories' entry", listLeaf, key, true, true},
      {"a whole store under a wrong key", none, "a wrong key", false, false},
      {"its first page damaged, under a wrong key", first, "a wrong key", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenNotesStore s;
    const auto path = storeDamagedAt(s, c.damage);
    const auto original = bytesOf(path);
    const auto filesBefore = std::distance(fs::directory_iterator(s.dir.path()), fs::directory_iterator());
    std::unique_ptr<store::EncryptedDataStore> opened;
    std::string refused;
    try {
      opened = std::make_unique<store::EncryptedDataStore>(path.string(), (s.dir / "frames").string(), c.key);
    } catch (const std::exception& e) {
      refused = e.what();
    }
    EXPECT_EQ(opened != nullptr, c.opens) << refused;
    EXPECT_EQ(fs::exists(path.string() + ".damaged"), c.salvaged);
    if (!c.opens) {
      // Refused in the engine's words, and nothing on disk changed or was added.
      EXPECT_NE(refused.find("not a database"), std::string::npos) << refused;
      EXPECT_EQ(bytesOf(path), original);
      EXPECT_EQ(std::distance(fs::directory_iterator(s.dir.path()), fs::directory_iterator()), filesBefore);
      continue;
    }
    ASSERT_TRUE(opened);
    const auto kept = opened->db().read(
        [](sql::Connection& db) { return db.scalar<std::int64_t>("SELECT count(*) FROM note").value_or(0); });
    EXPECT_EQ(kept, 300) << "every memory is back in its table, and no deleted one";
    const auto standing = opened->salvageStanding();
    EXPECT_EQ(standing.has_value(), c.salvaged);
    if (!c.salvaged) continue;
    ASSERT_TRUE(standing);
    EXPECT_EQ(bytesOf(path.string() + ".damaged"), original) << "the damaged file is kept as it was";
    EXPECT_NE(standing->find("list of tables"), std::string::npos) << *standing;
    EXPECT_NE(standing->find("300 memories"), std::string::npos) << *standing;
    // With the first page lost, the list's own rows name every table's pages (and the
    // page map the free ones): nothing is left without its table. With entries of the
    // list lost, the rows of the indexes' own tables may be (they are rebuilt anyway).
    if (std::string(c.name) == "its first page damaged") {
      EXPECT_EQ(standing->find("row(s) whose table could not be told"), std::string::npos)
          << "every row found its table: " << *standing;
    }
    // The memories' index is whole again: a memory is found by its words.
    opened->notesStore();
    const auto found = opened->db().read([](sql::Connection& db) {
      return db.scalar<std::int64_t>("SELECT count(*) FROM note_fts WHERE note_fts MATCH 'gantry'").value_or(0);
    });
    EXPECT_EQ(found, 300);
  }
}

// The pages read by hand are the pages the engine reads, and a page whose bytes were
// changed is refused rather than read.
TEST(StoreSalvage, PagesReadByHandAreTheEnginesAndADamagedOneIsRefused) {
  OpenNotesStore s;
  const auto path = storeDamagedAt(s, [](sql::Connection&) -> std::int64_t { return 0; });
  std::vector<std::string> engine;
  {
    auto c = sql::Connection::open(path.string());
    c->key("test passphrase");
    c->forEach("SELECT data FROM sqlite_dbpage ORDER BY pgno", {},
               [&](const sql::Row& r) {
                 const auto data = r.get<sql::Blob>(0);
                 engine.emplace_back(data.begin(), data.end());
               });
  }
  store::CipherPages::Reader reader(path.string(), std::string("test passphrase"));
  ASSERT_EQ(reader.pages(), static_cast<std::int64_t>(engine.size()));
  std::string page(store::CipherPages::pageSize, '\0');
  const std::size_t usable = store::CipherPages::pageSize - 80;
  for (std::size_t i = 0; i < engine.size(); ++i) {
    ASSERT_TRUE(reader.read(static_cast<std::int64_t>(i + 1), reinterpret_cast<unsigned char*>(page.data()))) << i + 1;
    EXPECT_EQ(page.substr(0, usable), engine[i].substr(0, usable)) << "page " << i + 1;
  }
  // Under a wrong key no page reads; one page changed on disk, only that one is refused.
  store::CipherPages::Reader wrong(path.string(), std::string("a wrong key"));
  EXPECT_FALSE(wrong.read(2, reinterpret_cast<unsigned char*>(page.data())));
  {
    // The byte is flipped, not overwritten: a page's bytes are random, and a set value
    // would leave it as it was once in 256 runs.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(store::CipherPages::pageSize + 300);
    const auto was = static_cast<char>(f.get());
    f.seekp(store::CipherPages::pageSize + 300);
    f.put(static_cast<char>(~was));
  }
  store::CipherPages::Reader again(path.string(), std::string("test passphrase"));
  EXPECT_FALSE(again.read(2, reinterpret_cast<unsigned char*>(page.data())));
  EXPECT_TRUE(again.read(3, reinterpret_cast<unsigned char*>(page.data())));
  const auto check = store::CipherPages::check(path.string(), "test passphrase");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->failed, std::vector<std::int64_t>{2});
  EXPECT_TRUE(check->damagedUnderItsKey());
  const auto underWrong = store::CipherPages::check(path.string(), "a wrong key");
  ASSERT_TRUE(underWrong);
  EXPECT_FALSE(underWrong->keyFits());
}

// A store killed while serving keeps its latest commits in its log, which the engine
// reads over the file's pages. With its first page lost the pages are read by hand:
// the log's committed frames are read with them, so no acknowledged change is dropped
// (an edited memory back in its old words, a forgotten one back at all), also where a
// kill fell inside an earlier salvage (the log then stands only beside the damaged file
// kept as this very file). A log that is not the store's (its frames garbage) adds
// nothing.
TEST(StoreSalvage, AStoreWhoseFirstPageIsLostKeepsTheCommitsOfItsLog) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& db)> arrange;
    bool logKept;
  };
  const std::vector<Case> cases{
      {"the log beside the store", [](const fs::path&) {}, true},
      {"the log kept beside the damaged file by a salvage a kill cut short",
       [](const fs::path& db) {
         fs::create_hard_link(db, db.string() + ".damaged");
         fs::rename(db.string() + "-wal", db.string() + ".damaged-wal");
       },
       true},
      {"a log whose frames are garbage",
       [](const fs::path& db) {
         std::fstream f(db.string() + "-wal", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(32 + 24 + 100);
         const std::string garbage(64, '\x11');
         f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       },
       false},
  };
  using Counts = std::pair<std::int64_t, std::int64_t>;  // memories, memories edited
  const auto counts = [](sql::Connection& d) {
    return Counts{d.scalar<std::int64_t>("SELECT count(*) FROM note").value_or(-1),
                  d.scalar<std::int64_t>("SELECT count(*) FROM note WHERE text GLOB '*tackle*'").value_or(-1)};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenNotesStore s;
    for (int i = 0; i < 300; ++i)
      s.notes->write("the gantry crane memory number " + std::to_string(i), "why", "me", engine::Instant(1000 + i));
    ASSERT_TRUE(s.store->foldLog(store::EncryptedDataStore::LogFold::truncate));
    const auto folded = s.db().read(counts);
    // Edits and deletions after the fold: the log holds them, and not the first page.
    s.db().write([](sql::Connection& d) {
      d.execute("UPDATE note SET text = replace(text, 'gantry', 'tackle') WHERE rowid % 7 = 0");
    });
    s.db().write([](sql::Connection& d) { d.execute("DELETE FROM note WHERE rowid % 11 = 0"); });
    const auto served = s.db().read(counts);
    ASSERT_NE(served, folded);
    // What a kill leaves: the file and its log as they stand while the store serves.
    TempDir killed;
    const auto db = killed / "truth.db";
    fs::copy_file(s.dir / "truth.db", db);
    ASSERT_TRUE(fs::exists(s.dir / "truth.db-wal"));
    fs::copy_file(s.dir / "truth.db-wal", db.string() + "-wal");
    s.notes.reset();
    s.store.reset();
    {
      std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(1200);
      const std::string garbage(200, '\x5a');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    c.arrange(db);
    store::EncryptedDataStore opened(db.string(), (killed / "frames").string(), std::string("test passphrase"));
    EXPECT_EQ(opened.db().read(counts), c.logKept ? served : folded);
    EXPECT_TRUE(opened.salvageStanding());
  }
}

// Pages read by hand with the store's log folded in are the pages the engine serves;
// without it, the file's older ones. A log cut inside a frame folds only its whole
// commits.
TEST(StoreSalvage, PagesReadByHandWithTheLogAreThoseTheEngineServes) {
  OpenNotesStore s;
  for (int i = 0; i < 200; ++i)
    s.notes->write("the gantry crane memory number " + std::to_string(i), "why", "me", engine::Instant(1000 + i));
  ASSERT_TRUE(s.store->foldLog(store::EncryptedDataStore::LogFold::truncate));
  s.db().write([](sql::Connection& d) { d.execute("UPDATE note SET text = 'edited' WHERE rowid % 3 = 0"); });
  s.db().write([](sql::Connection& d) { d.execute("UPDATE note SET text = 'edited again' WHERE rowid % 4 = 0"); });
  std::vector<std::string> served;
  s.db().read([&](sql::Connection& d) {
    d.forEach("SELECT data FROM sqlite_dbpage ORDER BY pgno", {}, [&](const sql::Row& r) {
      const auto data = r.get<sql::Blob>(0);
      served.emplace_back(data.begin(), data.end());
    });
    return 0;
  });
  TempDir killed;
  const auto db = (killed / "truth.db").string();
  fs::copy_file(s.dir / "truth.db", db);
  fs::copy_file(s.dir / "truth.db-wal", db + "-wal");
  const std::size_t usable = store::CipherPages::pageSize - 80;
  const auto differing = [&](store::CipherPages::Reader& reader) {
    std::int64_t n = 0;
    std::string page(store::CipherPages::pageSize, '\0');
    for (std::size_t i = 0; i < served.size(); ++i) {
      const bool read = reader.read(static_cast<std::int64_t>(i + 1), reinterpret_cast<unsigned char*>(page.data()));
      n += !read || page.substr(0, usable) != served[i].substr(0, usable) ? 1 : 0;
    }
    return n;
  };
  store::CipherPages::Reader withLog(db, std::string("test passphrase"));
  EXPECT_EQ(withLog.foldLog(db + "-wal"), 2);
  EXPECT_GT(withLog.pagesFromLog(), 0);
  EXPECT_EQ(withLog.pages(), static_cast<std::int64_t>(served.size()));
  EXPECT_EQ(differing(withLog), 0);
  store::CipherPages::Reader without(db, std::string("test passphrase"));
  EXPECT_GT(differing(without), 0) << "the log held pages the file does not";
  // The log cut inside its last frame: the first commit alone is the store's.
  const auto size = fs::file_size(db + "-wal");
  fs::resize_file(db + "-wal", size - 100);
  store::CipherPages::Reader cut(db, std::string("test passphrase"));
  EXPECT_EQ(cut.foldLog(db + "-wal"), 1);
  EXPECT_GT(differing(cut), 0);
  store::CipherPages::Reader none(db, std::string("test passphrase"));
  EXPECT_EQ(none.foldLog(db + "-no-such-log"), 0);
}

// Under a wrong key, or over a file that is no store at all, nothing is taken for
// damage: the open is refused and not one byte or name in the folder changes. Under the
// right key the same damage is salvaged.
TEST(StoreSalvage, NothingButAStoreUnderItsOwnKeyIsEverSalvaged) {
  const std::string key = "test passphrase";
  struct Case {
    const char* name;
    std::function<void(const fs::path& db)> make;
    std::string key;
    bool salvaged;
  };
  const auto store = [](const fs::path& db) {
    store::EncryptedDataStore s(db.string(), (db.parent_path() / "frames").string(), std::string("test passphrase"));
    auto notes = s.notesStore();
    for (int i = 0; i < 50; ++i) notes->write("memory " + std::to_string(i), "why", "me", engine::Instant(1000 + i));
  };
  const auto overwrite = [](const fs::path& db, std::int64_t at, const std::string& bytes) {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  const auto firstPageDamaged = [&](const fs::path& db) {
    store(db);
    overwrite(db, 1200, std::string(200, '\x5a'));
  };
  const auto text = [](const fs::path& db, std::size_t n) {
    std::ofstream f(db, std::ios::binary);
    for (std::size_t i = 0; i < n; ++i) f.put(static_cast<char>('a' + i % 26));
  };
  const std::vector<Case> cases{
      {"its first page damaged, its key", firstPageDamaged, key, true},
      {"its first page damaged, a wrong key", firstPageDamaged, "a wrong key", false},
      {"its first page damaged and a page zeroed, a wrong key",
       [&](const fs::path& db) {
         firstPageDamaged(db);
         overwrite(db, 2 * store::CipherPages::pageSize, std::string(store::CipherPages::pageSize, '\0'));
       },
       "a wrong key", false},
      {"its salt overwritten (every page then fails), its key",
       [&](const fs::path& db) {
         store(db);
         overwrite(db, 0, std::string(16, '\x5a'));
       },
       key, false},
      {"cut to its first page, damaged, its key",
       [&](const fs::path& db) {
         firstPageDamaged(db);
         fs::resize_file(db, store::CipherPages::pageSize);
       },
       key, false},
      {"a text file of three pages", [&](const fs::path& db) { text(db, 3 * 4096); }, key, false},
      {"a store without a key",
       [](const fs::path& db) {
         auto c = sql::Connection::open(db.string());
         c->execute("CREATE TABLE t (a)");
         c->execute("INSERT INTO t VALUES (zeroblob(9000))");
       },
       key, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto db = dir / "truth.db";
    c.make(db);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.is_regular_file()) before[e.path().filename().string()] = bytesOf(e.path());
    bool opened = false;
    try {
      store::EncryptedDataStore s(db.string(), (dir / "frames").string(), c.key);
      opened = true;
    } catch (const std::exception&) {
    }
    EXPECT_EQ(opened, c.salvaged);
    EXPECT_EQ(fs::exists(db.string() + ".damaged"), c.salvaged);
    if (c.salvaged) continue;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.is_regular_file()) after[e.path().filename().string()] = bytesOf(e.path());
    EXPECT_EQ(after, before) << "nothing in the folder changed";
  }
}

}  // namespace
}  // namespace quorvan::testing
