// An old keyed store with one damaged page (a leaf of the moments, of the memories, of an
// index), updated by the migrator: the run salvages every readable row into a fresh
// store, keeps the damaged file beside it, names what was lost table by table and then
// runs its steps; the store then opens as the product opens it, with every whole row
// there, and health's words name the loss. A whole store is neither salvaged nor named.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "Migrations/Migrator.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/StoreSalvage.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kPass = "damaged store passphrase";

TEST(DamagedStore, TheUpdateSalvagesEveryReadableRowNamesTheLossAndTheStoreServes) {
  struct Case {
    const char* name;
    const char* damaged;    // the object whose leaf is overwritten; none: a whole store
    const char* lostTable;  // the table named with a loss; none: nothing lost
  };
  const Case cases[] = {
      {"a whole store", nullptr, nullptr},
      {"a leaf of the moments", "moment", "moment"},
      {"a leaf of the memories", "note", "note"},
      {"a leaf of an index", "moment_at", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto store = (dir / "data.db").string();
    testing::EraSeed seed;
    seed.moments = 400;
    testing::makeOldestEraStore(store, kPass, seed);
    // Enough memories for more than one leaf of them.
    testing::openStore(store, kPass)->write([](sql::Connection& conn) {
      for (int i = 0; i < 300; ++i)
        conn.execute("INSERT INTO note (text, why, writer, created_at, kind) VALUES (?, 'kept', 'claude', 1e9, 'note')",
                     {"a memory about the gantry crane, number " + std::to_string(i)});
    });
    const auto notesBefore = testing::countRows(store, kPass, "note");
    if (c.damaged) {
      const auto index = testing::openStore(store, kPass)->read([&](sql::Connection& conn) {
        return conn.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {std::string(c.damaged)});
      });
      ASSERT_EQ(index.value_or(0), 1) << c.damaged << " is not in the old store";
      ASSERT_GT(testing::damageALeaf(store, kPass, c.damaged), 0) << c.damaged << " has no second leaf";
    }
    std::vector<std::string> said;
    ASSERT_NO_THROW(Migrator::apply(store, (dir / "backups").string(), Roster::all(), false, kPass,
                                    [&](const std::string& line) { said.push_back(line); }));
    std::string all;
    for (const auto& l : said) all += l + "\n";
    const bool salvaged = all.find("SALVAGE ") != std::string::npos;
    EXPECT_EQ(salvaged, c.damaged != nullptr) << all;
    const auto kept = store::StoreSalvage::standing(store);
    EXPECT_EQ(kept.has_value(), c.damaged != nullptr) << all;
    if (c.damaged) {
      ASSERT_TRUE(kept);
      EXPECT_TRUE(fs::exists(store + ".damaged")) << *kept;
      if (c.lostTable) {
        EXPECT_NE(kept->find(std::string(c.lostTable) + ": "), std::string::npos) << *kept;
        EXPECT_NE(kept->find("lost"), std::string::npos) << *kept;
      } else {
        EXPECT_NE(kept->find("none was lost"), std::string::npos) << *kept;
      }
    }
    // The store opens as the product opens it, and every whole row is there.
    store::EncryptedDataStore opened(store, (dir / "frames").string(), kPass);
    EXPECT_EQ(opened.salvageStanding(), kept);
    const auto moments = opened.momentCount();
    const auto notes = testing::countRows(store, kPass, "note");
    if (!c.lostTable || std::string(c.lostTable) != "moment") {
      EXPECT_EQ(moments, seed.moments) << all;
    } else {
      EXPECT_LT(moments, seed.moments);
      EXPECT_GT(moments, seed.moments / 2);
    }
    if (!c.lostTable || std::string(c.lostTable) != "note") {
      EXPECT_EQ(notes, notesBefore) << all;
    } else {
      EXPECT_LT(notes, notesBefore);
      EXPECT_GT(notes, notesBefore / 2);
    }
    // Nothing more is owed: the next update plans nothing.
    const Plan again = Migrator::plan(store, Roster::all(), kPass);
    EXPECT_TRUE(again.pending().empty()) << Migrator::printedPlan(again);
    // The damaged file removed, the loss is no longer named.
    fs::remove(store + ".damaged");
    EXPECT_EQ(opened.salvageStanding(), std::nullopt);
  }
}

}  // namespace
}  // namespace quorvan::migrations

namespace quorvan::migrations {
namespace {

// A store made before its file could give free pages back is rewritten once by the
// update even with no step pending; one that can is not written at all.
TEST(FreePages, AStoreWithoutIncrementalAutoVacuumIsRewrittenOnceWithNoStepPending) {
  struct Case {
    const char* name;
    bool madeOld;  // auto-vacuum turned off, as an older build made its files
  };
  for (const Case& c : {Case{"a store made before it could give pages back", true}, Case{"a current store", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto store = (dir / "data.db").string();
    testing::makeCurrentStore(store, kPass);
    Migrator::apply(store, (dir / "b0").string(), Roster::all(), false, kPass, [](const std::string&) {});
    if (c.madeOld)
      testing::openStore(store, kPass)->writeWithoutTransaction([](sql::Connection& conn) {
        conn.execute("PRAGMA auto_vacuum = NONE");
        conn.execute("VACUUM");
      });
    const auto autoVacuum = [&] {
      return testing::openStore(store, kPass)->read(
          [](sql::Connection& conn) { return conn.scalar<std::int64_t>("PRAGMA auto_vacuum").value_or(-1); });
    };
    const Plan plan = Migrator::plan(store, Roster::all(), kPass);
    EXPECT_TRUE(plan.pending().empty()) << Migrator::printedPlan(plan);
    EXPECT_EQ(plan.rewriteOwed, c.madeOld);
    const auto digest = testing::fileDigest(store);
    std::string said;
    Migrator::apply(store, (dir / "b").string(), Roster::all(), false, kPass,
                    [&](const std::string& line) { said += line + "\n"; });
    EXPECT_EQ(autoVacuum(), 2) << said;
    EXPECT_EQ(said.find("COMPACT the store rewritten whole") != std::string::npos, c.madeOld) << said;
    if (!c.madeOld) {
      EXPECT_EQ(testing::fileDigest(store), digest) << said;
    }
    EXPECT_FALSE(Migrator::plan(store, Roster::all(), kPass).rewriteOwed);
  }
}

}  // namespace
}  // namespace quorvan::migrations
