// V029_ModsRename on a store of the era before it: automations filed under kind "app" with
// generated titles and whys, the shipped tasks spine, a user-edited one, a slugless one,
// and the `app_run` ledger with its index.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V029_ModsRename.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V029_ModsRename;
using testing::TempDir;

const std::string spine =
    "# tasks — what this app works on\n<!-- tasks · data.md   ·rev 1· -->\n- ship the exporter";

void makeEraStoreV29(const std::string& path, int modRunRows) {
  testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
    c.execute("CREATE TABLE note (id INTEGER PRIMARY KEY, text TEXT NOT NULL, title TEXT, why TEXT NOT NULL, "
              "kind TEXT NOT NULL, filters TEXT)");
    store::RecallIndex::createTables(c);
    c.execute("INSERT INTO note VALUES (1, ?, 'tasks app — data.md', "
              "'the tasks app''s data.md, installed verbatim from Quorvan''s shipped app library (install_app)', "
              "'app', '{\"app\":\"tasks\",\"file\":\"data\"}')",
              {spine});
    c.execute("INSERT INTO note VALUES (2, 'be kind', 'My own title', 'I wrote this', 'app', "
              "'{\"app\":\"notes\",\"file\":\"behavior\",\"mod\":\"old\",\"name\":\"\"}')");
    c.execute("INSERT INTO note VALUES (3, 'no slug here', NULL, 'seed', 'app', NULL)");
    c.execute("INSERT INTO note VALUES (4, 'a plain memory', NULL, 'seed', 'note', NULL)");
    c.execute("CREATE TABLE app_run (id INTEGER PRIMARY KEY, app TEXT NOT NULL, started_at REAL NOT NULL)");
    c.execute("CREATE INDEX app_run_app ON app_run(app, started_at)");
    c.execute("INSERT INTO app_run (app, started_at) VALUES ('tasks', 1), ('tasks', 2)");
    if (modRunRows >= 0) {
      c.execute("CREATE TABLE mod_run (id INTEGER PRIMARY KEY, mod TEXT NOT NULL, started_at REAL NOT NULL)");
      for (int i = 0; i < modRunRows; ++i) c.execute("INSERT INTO mod_run (mod, started_at) VALUES ('tasks', 3)");
    }
  });
}

TEST(V029_ModsRename, MovesTheRowsAndTheLedgerAndKeepsWhatTheUserWrote) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV29(path, 0);  // an empty mod_run stub beside the old ledger
  const std::vector<AnyStep> roster{AnyStep::of<V029_ModsRename>()};
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because,
            "3 memory row(s) still carry kind `app` — the mod rename has not reached this store, and every one of them "
            "is invisible to the compiler");
  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally, Tally({{"notesBefore", 4},
                                           {"kindMoved", 3},
                                           {"keysMoved", 2},
                                           {"titlesMoved", 1},
                                           {"titlesKept", 1},
                                           {"whysMoved", 1},
                                           {"whysKept", 1},
                                           {"shippedLineMoved", 1},
                                           {"revMoved", 1},
                                           {"revKept", 0},
                                           {"shippedLineDiverged", 0},
                                           {"reindexed", 1},
                                           {"slugless", 1},
                                           {"runsBefore", 2},
                                           {"tableRenamed", 1},
                                           {"columnRenamed", 1},
                                           {"indexRemade", 1},
                                           {"emptyStubRemoved", 1}}));
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.column<std::string>("SELECT kind || '|' || COALESCE(title, '-') || '|' || COALESCE(filters, '-') FROM "
                                    "note ORDER BY id"),
              (std::vector<std::string>{"mod|tasks mod — data.md|{\"file\":\"data\",\"mod\":\"tasks\"}",
                                        "mod|My own title|{\"file\":\"behavior\",\"mod\":\"notes\",\"name\":\"\"}",
                                        "mod|-|-", "note|-|-"}));
    EXPECT_EQ(c.scalar<std::string>("SELECT text FROM note WHERE id = 1"),
              "# tasks — what this mod works on\n<!-- tasks · data.md   ·rev 2· -->\n- ship the exporter");
    EXPECT_EQ(c.scalar<std::string>("SELECT why FROM note WHERE id = 1"),
              "the tasks mod's data.md, installed verbatim from Quorvan's shipped shelf (mod_install)");
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM mod_run WHERE mod = 'tasks'"), 2);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('app_run', 'app_run_app')"), 0);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'mod_run_mod'"), 1);
    return 0;
  });
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
}

TEST(V029_ModsRename, TwoPopulatedLedgersRefuseTheRunAndNothingMoves) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV29(path, 1);
  try {
    Migrator::apply(path, (dir / "b").string(), {AnyStep::of<V029_ModsRename>()}, false, std::nullopt,
                    [](const std::string&) {});
    FAIL() << "two populated ledgers must refuse the run";
  } catch (const Migrator::Refusal& r) {
    EXPECT_NE(std::string(r.what()).find("`mod_run` already holds 1 row(s) beside 2 row(s) in `app_run`"),
              std::string::npos)
        << r.what();
  }
  EXPECT_EQ(testing::countRows(path, std::nullopt, "app_run"), 2);
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM note WHERE kind = 'app'"), 3);
    return 0;
  });
}

}  // namespace
}  // namespace quorvan::migrations
