// V027_RecallIndex on a store of the era before it: the home-grown term_* tables, no tier
// tables, moments with clean and raw texts cut into slices, memories.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V027_RecallIndex.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V027_RecallIndex;
using testing::TempDir;

void makeEraStoreV27(const std::string& path, int slicesOfMomentThree) {
  testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
    c.execute("CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, title TEXT)");
    c.execute("CREATE TABLE mined_title (ref TEXT PRIMARY KEY, up_to INTEGER NOT NULL, title TEXT)");
    c.execute("CREATE TABLE moment_slice (ref INTEGER NOT NULL, slice INTEGER NOT NULL, lo INTEGER NOT NULL, "
              "hi INTEGER NOT NULL, PRIMARY KEY (ref, slice))");
    c.execute("CREATE TABLE moment_clean (id INTEGER PRIMARY KEY, text TEXT NOT NULL, provenance TEXT NOT NULL)");
    c.execute("CREATE VIRTUAL TABLE moment_text USING fts5(text)");
    c.execute("CREATE TABLE note (id INTEGER PRIMARY KEY, text TEXT)");
    c.execute("CREATE TABLE term_post (term TEXT, rid INTEGER)");
    c.execute("CREATE TABLE term_meta (k TEXT, v TEXT)");
    c.execute("INSERT INTO moment VALUES (1, 1, 'Terminal'), (2, 2, NULL), (3, 3, 'Editor')");
    c.execute("INSERT INTO mined_title VALUES ('m:1', 1, 'fixing the ninja build'), ('m:2', 2, '')");
    // Moment 1 reads its clean text (bounds from one); moment 2 its raw text (bounds from zero).
    c.execute("INSERT INTO moment_clean VALUES (1, 'make all\n...\nlinker error in main', 'verbatim')");
    c.execute("INSERT INTO moment_text (rowid, text) VALUES (2, 'git status\nnothing to commit')");
    c.execute("INSERT INTO moment_slice VALUES (1, 0, 0, 0), (1, 1, 1, 1), (1, 2, 2, 2), (1, 3, 3, 3), (2, 0, 0, 1)");
    std::string text;
    for (int i = 0; i < slicesOfMomentThree; ++i) {
      text += (i ? "\n" : "") + std::string("line number ") + std::to_string(i);
      c.execute("INSERT INTO moment_slice VALUES (3, ?, ?, ?)", {i, i, i});
    }
    c.execute("INSERT INTO moment_text (rowid, text) VALUES (3, ?)", {text});
    c.execute("INSERT INTO note VALUES (1, 'the deploy key lives in the vault'), (2, '   '), (3, NULL)");
  });
}

TEST(V027_RecallIndex, FillsTheThreeTiersFromTheRowsAndDropsTheOldTables) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV27(path, 3);
  const std::vector<AnyStep> roster{AnyStep::of<V027_RecallIndex>()};
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because,
            "`term_post` is still here — the home-grown scoring index has not been dropped");
  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  // Moment 1: slice 0 cuts line -1 (nothing, no position), "..." takes a position with no
  // words, two slices with words. Moment 2: one slice. Moment 3: three.
  EXPECT_EQ(receipt.steps[0].tally, Tally({{"momentsSeen", 3},
                                           {"momentsWithGeometry", 3},
                                           {"titleRows", 2},
                                           {"sliceRows", 6},
                                           {"sliceRangeSkipped", 0},
                                           {"sliceBoundsUnreadable", 0},
                                           {"noteRows", 1},
                                           {"termTablesDropped", 2}}));
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.column<std::int64_t>("SELECT rowid FROM slice_fts WHERE rowid < 48 ORDER BY rowid"),
              (std::vector<std::int64_t>{16, 18, 32}));
    EXPECT_EQ(c.column<std::int64_t>("SELECT rowid FROM title_fts ORDER BY rowid"), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'term_%'"), 0);
    return 0;
  });
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
}

TEST(V027_RecallIndex, AMomentWithMoreSlicesThanItsRowidRoomRefusesTheRun) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV27(path, 17);
  try {
    Migrator::apply(path, (dir / "b").string(), {AnyStep::of<V027_RecallIndex>()}, false, std::nullopt,
                    [](const std::string&) {});
    FAIL() << "a seventeenth slice must refuse the run";
  } catch (const Migrator::Refusal& r) {
    EXPECT_NE(std::string(r.what()).find("1 slice(s) sat past the 16-rowid stride and were not indexed"),
              std::string::npos)
        << r.what();
  }
  EXPECT_EQ(testing::countRows(path, std::nullopt, "term_post"), 0) << "the old tables are still there, untouched";
}

}  // namespace
}  // namespace quorvan::migrations
