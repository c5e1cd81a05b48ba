// A damaged full-text table on a real encrypted file: one of its own tables gone (the
// moments' text index without its sizes, the memories' recall tier without its data)
// fails every write or read that touches it. The store rebuilds it from the rows it
// indexes, nothing lost: as a write meets it, when the housekeeping asks, and as the
// store opens; a whole store is left as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/RowLook.h"
#include "QuorvanEngineStore/TextIndexRepair.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanEngineStoreTests/Notes/NotesStoreFixture.h"

namespace quorvan::testing {
namespace {

using engine::RecallTier;
using store::RecallIndex;
namespace fs = std::filesystem;

engine::Moment windowMoment(std::int64_t id) {
  engine::Moment m;
  m.id = id;
  m.at = engine::Instant(1786000000.0 + 10.0 * static_cast<double>(id));
  m.window = engine::WindowID{"org.example.Terminal", 1};
  m.app = "Terminal";
  m.bundleID = m.window.bundle;
  m.title = "window " + std::to_string(id);
  m.dwellAttended = 5;
  return m;
}

// A window moment with one line of screen text, written as capture writes it.
void window(OpenNotesStore& s, std::int64_t id) {
  s.store->append(windowMoment(id), std::optional<std::string>("ledger line " + std::to_string(id)), std::nullopt, {},
                  {}, std::nullopt);
}

std::vector<std::int64_t> screenMatches(OpenNotesStore& s, const std::string& word) {
  return s.db().read([&](sql::Connection& c) {
    return c.column<std::int64_t>("SELECT rowid FROM moment_text WHERE moment_text MATCH ? ORDER BY rowid", {word});
  });
}

std::vector<std::int64_t> noteMatches(OpenNotesStore& s, const std::string& word) {
  return s.db().read([&](sql::Connection& c) {
    std::vector<std::int64_t> out;
    for (const auto& m : RecallIndex::matches(c, RecallTier::note, engine::Match{word, word, {}}, 10, {}))
      out.push_back(m.owner);
    return out;
  });
}

TEST(TextIndexRepair, ADamagedTextIndexIsRebuiltFromItsRowsAndAWholeOneIsLeftAlone) {
  struct Case {
    const char* name;
    const char* drop;  // the table taken away (none: a whole store)
    bool rebuilt;
  };
  const Case cases[] = {
      {"the moments' text index without its sizes", "moment_text_docsize", true},
      {"the memories' recall tier without its data", "note_fts_data", true},
      {"a whole store", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::StoreLanes::reset();
    OpenNotesStore s;
    for (std::int64_t id = 1; id <= 3; ++id) window(s, id);
    const auto note = s.notes->write("the ibex cluster is the staging one", "ops", "me", engine::Instant(1));
    if (c.drop) s.db().write([&](sql::Connection& db) { db.execute(std::string("DROP TABLE ") + c.drop); });

    // A window written over the damage is kept: the index is rebuilt under it.
    window(s, 4);
    EXPECT_EQ(screenMatches(s, "ledger"), (std::vector<std::int64_t>{1, 2, 3, 4}));
    // The housekeeping's repair rebuilds what a read failed on.
    const auto said = s.store->mendTextIndexes().said();
    EXPECT_EQ(said.find("rebuilt the damaged text index") != std::string::npos,
              c.rebuilt && std::string(c.drop) == "note_fts_data")
        << said;
    EXPECT_EQ(noteMatches(s, "ibex"), std::vector<std::int64_t>{note});
    // FTS5's own check writes: it runs in a write, as the repair runs it.
    s.db().write([&](sql::Connection& db) {
      for (const auto& [table, wrong] : store::TextIndexRepair::damaged(db, true)) ADD_FAILURE() << table << ": " << wrong;
    });
  }
}

// An agent's transcript moment goes in with its file's position and its lines' ids in one
// write; over a damaged text index that write is rebuilt under and tried once more, as a
// window's is: the moment found, its lines and position stored once.
TEST(TextIndexRepair, ATranscriptMomentWrittenOverADamagedTextIndexIsStoredOnceAndFound) {
  struct Case {
    const char* name;
    const char* drop;  // the table taken away (none: a whole store)
  };
  const Case cases[] = {
      {"the moments' text index without its sizes", "moment_text_docsize"},
      {"a whole store", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::StoreLanes::reset();
    OpenNotesStore s;
    window(s, 1);
    if (c.drop) s.db().write([&](sql::Connection& db) { db.execute(std::string("DROP TABLE ") + c.drop); });

    auto m = windowMoment(2);
    m.app = "Claude Code";
    const std::string file = "/home/ada/.claude/projects/ledger/a.jsonl";
    s.store->appendWithPosition(m, std::string("User: the ptarmigan ledger\nAssistant: noted"), {},
                                engine::TranscriptPosition{file, "30@1", 1}, {"line-a", "line-b"});

    EXPECT_EQ(screenMatches(s, "ptarmigan"), std::vector<std::int64_t>{2});
    EXPECT_EQ(screenMatches(s, "ledger"), (std::vector<std::int64_t>{1, 2}));
    const auto count = [&](const std::string& sql, const std::string& arg) {
      return s.db().read([&](sql::Connection& db) { return db.scalar<std::int64_t>(sql, {arg}).value_or(-1); });
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM moment WHERE id = CAST(? AS INTEGER)", "2"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_line WHERE file = ?", file), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_position WHERE key = ? AND at = '30@1'", file), 1);
  }
}

// Taken away while the store was closed: the open rebuilds it, every row kept. FTS5
// cannot even drop a table whose `_config` or `_data` is gone: those are rebuilt too.
TEST(TextIndexRepair, TheStoreRebuildsADamagedTextIndexAsItOpens) {
  for (const char* drop : {"moment_text_docsize", "moment_text_data", "moment_text_idx", "moment_text_config",
                           "note_fts_data", "note_fts_config", "note_fts_docsize", "slice_fts_idx", "slice_fts_config",
                           "entity_name_config", "entity_name_data"}) {
    SCOPED_TRACE(drop);
    OpenNotesStore s;
    for (std::int64_t id = 1; id <= 3; ++id) window(s, id);
    const auto note = s.notes->write("the ibex cluster is the staging one", "ops", "me", engine::Instant(1));
    s.db().write([&](sql::Connection& db) { db.execute(std::string("DROP TABLE ") + drop); });
    ASSERT_NO_THROW(s.open());
    EXPECT_EQ(screenMatches(s, "ledger"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(noteMatches(s, "ibex"), std::vector<std::int64_t>{note});
    // And the store takes new windows.
    window(s, 4);
    EXPECT_EQ(screenMatches(s, "ledger"), (std::vector<std::int64_t>{1, 2, 3, 4}));
    // FTS5's own check writes: it runs in a write, as the repair runs it.
    s.db().write([&](sql::Connection& db) {
      for (const auto& [table, wrong] : store::TextIndexRepair::damaged(db, true)) ADD_FAILURE() << table << ": " << wrong;
    });
  }
}

// Every full-text table the store's schema holds, each of its own tables of one kind
// taken away at once: the look health takes names each index that lost it, and each is
// whole again after the housekeeping's mend; a whole store is named in nothing.
TEST(TextIndexRepair, EveryIndexMissingATableOfItsOwnIsNamedAndMended) {
  OpenNotesStore s;
  window(s, 1);
  EXPECT_EQ(s.store->textIndexDamage(), std::nullopt) << "a whole store";
  const auto indexes = s.db().read([](sql::Connection& c) {
    return c.column<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND lower(sql) LIKE '%using fts5(%' ORDER BY name");
  });
  ASSERT_GE(indexes.size(), 5u);
  for (const char* shadow : {"_config", "_data", "_idx", "_docsize"}) {
    SCOPED_TRACE(shadow);
    std::vector<std::string> dropped;
    s.db().write([&](sql::Connection& c) {
      for (const auto& index : indexes) {
        const std::string table = index + shadow;
        if (c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {table}).value_or(0) == 0)
          continue;
        c.execute("DROP TABLE \"" + table + "\"");
        dropped.push_back(index);
      }
    });
    ASSERT_FALSE(dropped.empty());
    const auto said = s.store->textIndexDamage().value_or("");
    for (const auto& index : dropped)
      EXPECT_NE(said.find(index + ": its table " + index + shadow + " is gone"), std::string::npos) << said;
    const auto mended = s.store->mendTextIndexes();
    EXPECT_EQ(mended.unmendable, "");
    EXPECT_EQ(s.store->textIndexDamage(), std::nullopt);
    EXPECT_EQ(screenMatches(s, "ledger"), std::vector<std::int64_t>{1});
  }
  engine::StoreLanes::reset();
}

// The text of the moments' index itself gone: it cannot be given back, so it is named
// as lost from the open on, and the index is laid out afresh and empty so that the
// windows after it are stored and found again; the housekeeping's later passes find
// nothing more to mend and never call the loss mended.
TEST(TextIndexRepair, ATextIndexWhoseStoredTextIsGoneIsNamedLostAndTakesNewRowsAgain) {
  OpenNotesStore s;
  for (std::int64_t id = 1; id <= 2; ++id) window(s, id);
  s.db().write([&](sql::Connection& db) { db.execute("DROP TABLE moment_text_content"); });
  engine::StoreLanes::reset();
  ASSERT_NO_THROW(s.open());
  const auto failing = engine::StoreLanes::failing().value_or("(no lane failing)");
  EXPECT_NE(failing.find("rebuilding a damaged text index (the text indexed by moment_text is lost"),
            std::string::npos)
      << failing;
  window(s, 3);
  EXPECT_EQ(screenMatches(s, "ledger"), std::vector<std::int64_t>{3});
  const auto mended = s.store->mendTextIndexes();
  EXPECT_EQ(mended.said(), "");
  engine::StoreLanes::reset();
}

// The background look at the stored rows, on a real encrypted file: an index whose
// content is damaged with no table gone (its blocks zeroed) is named within a round and
// rebuilt from its rows, so the memory is found again and the next round names nothing;
// a page of the memories damaged on disk is named before any read fails, and the next
// open brings every row that reads into a fresh store and names the loss. A whole store
// is named in nothing and never salvaged.
TEST(RowLook, DamageInRowsOrInAnIndexsContentIsNamedAndMendedAndAWholeStoreIsNot) {
  struct Case {
    const char* name;
    std::function<void(OpenNotesStore&)> damage;
    std::string named;   // a part of health's words after a round; empty: nothing named
    bool mendedInPlace;  // the next round names nothing and the memories are all found
  };
  const std::vector<Case> cases{
      {"a whole store", [](OpenNotesStore&) {}, "", true},
      {"the memories' index content zeroed",
       [](OpenNotesStore& s) {
         s.db().write([](sql::Connection& c) {
           c.execute("UPDATE note_fts_data SET block = zeroblob(length(block)) WHERE id > 10");
         });
       },
       "the full-text index note_fts is damaged", true},
      {"a page of the memories changed on disk",
       [](OpenNotesStore& s) {
         std::int64_t page = 0, size = 0;
         s.db().write([&](sql::Connection& c) {
           size = c.scalar<std::int64_t>("PRAGMA page_size").value_or(4096);
           page = c.scalar<std::int64_t>(
                       "SELECT pageno FROM dbstat WHERE name = 'note' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 "
                       "OFFSET 1")
                      .value_or(0);
         });
         ASSERT_TRUE(s.store->foldLog(store::EncryptedDataStore::LogFold::truncate));
         ASSERT_GT(page, 0);
         std::fstream f((s.dir / "truth.db").string(), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp((page - 1) * size + 1200);
         const std::string garbage(200, '\x5a');
         f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       },
       "the stored rows of note do not all read", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenNotesStore s;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 300; ++i)
      ids.push_back(s.notes->write("the gantry crane memory number " + std::to_string(i), "why", "me",
                                   engine::Instant(1000 + i)));
    c.damage(s);
    // Step by step, more than a round: what is named is named within it.
    std::optional<std::string> said;
    for (int i = 0; i < 400 && !said; ++i) {
      s.store->lookAtRows(0, 0);
      said = s.store->rowDamage();
    }
    if (c.named.empty()) {
      EXPECT_EQ(said, std::nullopt);
    } else {
      ASSERT_TRUE(said);
      EXPECT_NE(said->find(c.named), std::string::npos) << *said;
    }
    if (c.mendedInPlace) {
      for (int i = 0; i < 400 && s.store->rowDamage(); ++i) s.store->lookAtRows(0, 0);
      EXPECT_EQ(s.store->rowDamage(), std::nullopt);
      EXPECT_EQ(noteMatches(s, "gantry").size(), 10u);
      EXPECT_FALSE(fs::exists(store::RowLook::salvageOwedPath((s.dir / "truth.db").string())));
      continue;
    }
    // Named before any read failed; the next open salvages and names the loss.
    EXPECT_TRUE(fs::exists(store::RowLook::salvageOwedPath((s.dir / "truth.db").string())));
    s.open();
    const auto loss = s.store->salvageStanding();
    ASSERT_TRUE(loss);
    EXPECT_NE(loss->find("note: "), std::string::npos) << *loss;
    const auto kept = s.db().read([](sql::Connection& db) { return db.scalar<std::int64_t>("SELECT count(*) FROM note"); });
    EXPECT_LT(kept.value_or(0), 300);
    EXPECT_GT(kept.value_or(0), 150);
    EXPECT_FALSE(noteMatches(s, "gantry").empty()) << "the memories kept are found by their words";
    for (int i = 0; i < 400; ++i) s.store->lookAtRows(0, 0);
    EXPECT_EQ(s.store->rowDamage(), std::nullopt);
    // Nothing the engine says raw reaches health's words.
    EXPECT_EQ(said->find("SQLite error"), std::string::npos) << *said;
  }
}

// The look opens the store's file afresh at each step. A file gone from under the store
// (its folder moved) or put in its place (a backup copied back, file by file) is not the
// store's: it is neither looked at (opening it would make a log beside a file still
// being put back) nor taken for damage, which would owe a salvage of a whole store.
// Damage in the store's own file is still found: the table above.
TEST(RowLook, AFileGoneOrPutInTheStoresPlaceIsNotLookedAtNorTakenForDamage) {
  struct Case {
    const char* name;
    bool putBack;  // a copy of the file is put where it was
  };
  for (const auto& c : {Case{"the file gone", false}, Case{"a copy put in its place", true}}) {
    SCOPED_TRACE(c.name);
    OpenNotesStore s;
    for (int i = 0; i < 50; ++i) s.notes->write("the gantry crane memory " + std::to_string(i), "why", "me", engine::Instant(i));
    ASSERT_TRUE(s.store->foldLog(store::EncryptedDataStore::LogFold::truncate));
    const auto truth = s.dir / "truth.db";
    fs::copy_file(truth, s.dir / "copy.db");
    for (const char* side : {"", "-wal", "-shm"}) fs::remove(truth.string() + side);
    if (c.putBack) fs::copy_file(s.dir / "copy.db", truth);
    for (int i = 0; i < 400; ++i) s.store->lookAtRows(0, 0);
    EXPECT_EQ(s.store->rowDamage(), std::nullopt);
    EXPECT_FALSE(fs::exists(store::RowLook::salvageOwedPath(truth.string())));
    EXPECT_FALSE(fs::exists(truth.string() + "-wal")) << "the look opened a file that is not the store's";
  }
}

// A store whose list of tables does not read is named, however often the look steps; one
// that cannot be read (here another holds it locked) is not named, is said once in the
// log while that lasts rather than at every step, and is looked at again as soon as it
// opens, which is said once too. A whole store says nothing, and is looked at through a
// symlinked data folder as through its own.
TEST(RowLook, AStoreHeldLockedWaitsSaidOnceWhileOneWhoseSchemaDoesNotReadIsNamed) {
  struct Case {
    const char* name;
    bool schemaDamaged;
    bool held;  // another connection holds the store locked for a while
    bool viaLink;  // the look is given the store's path through a symlinked folder
    bool named;
    int waitLines;  // lines saying the look could not list the tables
  };
  const Case cases[] = {
      {"a whole store", false, false, false, false, 0},
      {"a whole store through a symlinked folder", false, false, true, false, 0},
      {"a store whose list of tables does not read", true, false, false, true, 0},
      {"a store held locked by another for a while", false, true, false, false, 1},
  };
  const auto count = [](const std::string& log, const std::string& what) {
    int n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = (dir.path() / "truth.db").string();
    {
      auto w = sql::Connection::open(file);
      w->execute("PRAGMA journal_mode = WAL; CREATE TABLE note (v); INSERT INTO note VALUES (1), (2);");
      w->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    if (c.schemaDamaged) {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100);  // the page type of the schema's own page
      f.write("\x5a\x5a\x5a\x5a", 4);
    }
    fs::create_directory_symlink(dir.path(), dir.path().string() + ".link");
    const auto linked = (fs::path(dir.path().string() + ".link") / "truth.db").string();
    store::RowLook look(c.viaLink ? linked : file, std::nullopt);
    std::unique_ptr<sql::Connection> holder;
    if (c.held) {
      holder = sql::Connection::open(file);
      holder->execute("PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE; INSERT INTO note VALUES (3); COMMIT;");
    }
    ::testing::internal::CaptureStderr();
    // Each step of a look at a store held waits out its busy time.
    for (int i = 0; i < (c.held ? 3 : 20); ++i) look.step(0, 0, nullptr);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(look.standing().has_value(), c.named) << look.standing().value_or("") << "\n" << log;
    if (c.named) {
      EXPECT_NE(look.standing()->find("the store's list of tables does not read"), std::string::npos);
    }
    EXPECT_EQ(count(log, "could not list the store's tables"), c.waitLines) << log;
    if (!c.held) {
      EXPECT_EQ(count(log, "lists the store's tables again"), 0) << log;
      if (!c.named) {
        EXPECT_GE(look.rounds(), 10) << "a round at every step";
      }
      fs::remove(dir.path().string() + ".link");
      continue;
    }
    EXPECT_EQ(look.rounds(), 0);
    holder.reset();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) look.step(0, 0, nullptr);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "lists the store's tables again"), 1) << log;
    EXPECT_EQ(count(log, "could not list the store's tables"), 0) << log;
    EXPECT_GT(look.rounds(), 0) << "the look goes on once the store opens";
    EXPECT_EQ(look.standing(), std::nullopt);
    fs::remove(dir.path().string() + ".link");
  }
}

// A round of the look begins no sooner than its period after the last: damage that comes
// after a round is named by the next round once the period has passed, not before.
TEST(RowLook, ARoundBeginsOnlyOnceItsPeriodHasPassed) {
  struct Case {
    const char* name;
    double every;
    bool named;
  };
  for (const auto& c : {Case{"within the period", 3600, false}, Case{"past the period", 0, true}}) {
    SCOPED_TRACE(c.name);
    OpenNotesStore s;
    for (int i = 0; i < 50; ++i) s.notes->write("the gantry crane memory " + std::to_string(i), "why", "me", engine::Instant(i));
    for (int i = 0; i < 400; ++i) s.store->lookAtRows(0, c.every);  // the first round, whole
    ASSERT_EQ(s.store->rowDamage(), std::nullopt);
    s.db().write([](sql::Connection& db) {
      db.execute("UPDATE note_fts_data SET block = zeroblob(length(block)) WHERE id > 10");
    });
    bool named = false;
    for (int i = 0; i < 400 && !named; ++i) {
      s.store->lookAtRows(0, c.every);
      named = s.store->rowDamage().has_value();
    }
    EXPECT_EQ(named, c.named);
  }
}

}  // namespace
}  // namespace quorvan::testing
