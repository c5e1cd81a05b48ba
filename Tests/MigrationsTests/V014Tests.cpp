// V014_RuleKindRename on a store of the era before it: notes whose kind still reads
// "behaviour" beside other kinds, one of them the same word capitalised.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V014_RuleKindRename.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V014_RuleKindRename;
using testing::TempDir;

// The memory drawer as it stood before the rename.
void makeEraStoreV14(const std::string& path, const std::vector<std::string>& kinds) {
  testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
    c.execute(
        "CREATE TABLE note (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, why TEXT NOT NULL, "
        "writer TEXT NOT NULL, created_at REAL NOT NULL, edited_at REAL, kind TEXT NOT NULL DEFAULT 'note')");
    for (std::size_t i = 0; i < kinds.size(); ++i)
      c.execute("INSERT INTO note (text, why, writer, created_at, kind) VALUES (?, 'seed', 'claude', 1786000000, ?)",
                {"memory " + std::to_string(i), kinds[i]});
  });
}

std::int64_t kindCount(const std::string& path, const std::string& kind) {
  return backfill::Corpus::open(path, std::nullopt)->read([&](sql::Connection& c) {
    return c.scalar<std::int64_t>("SELECT COUNT(*) FROM note WHERE kind = ?", {kind}).value_or(-1);
  });
}

TEST(V014_RuleKindRename, RenamesOnlyTheExactRetiredWord) {
  struct Case {
    std::vector<std::string> kinds;
    std::int64_t renamed, rulesAfter;
  };
  const std::vector<Case> cases{
      {{"behaviour", "behaviour", "rule", "note", "Behaviour"}, 2, 3},  // both kinds present: they merge
      {{"behaviour", "note"}, 1, 1},                                     // no rule before: kinds keep their number
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = (dir / "data.db").string();
    makeEraStoreV14(path, c.kinds);
    const std::vector<AnyStep> roster{AnyStep::of<V014_RuleKindRename>()};
    auto plan = Migrator::plan(path, roster, std::nullopt);
    EXPECT_EQ(plan.steps[0].disposition, Disposition::pending);
    auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
    ASSERT_EQ(receipt.steps.size(), 1u);
    EXPECT_EQ(receipt.steps[0].tally["renamed"], c.renamed);
    EXPECT_EQ(kindCount(path, "behaviour"), 0);
    EXPECT_EQ(kindCount(path, "rule"), c.rulesAfter);
    EXPECT_EQ(kindCount(path, "Behaviour"), std::count(c.kinds.begin(), c.kinds.end(), "Behaviour"));
  }
}

TEST(V014_RuleKindRename, AStoreWithoutTheRetiredWordIsAdopted) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV14(path, {"rule", "note"});
  auto plan = Migrator::plan(path, {AnyStep::of<V014_RuleKindRename>()}, std::nullopt);
  EXPECT_EQ(plan.steps[0].disposition, Disposition::adopt);
  EXPECT_EQ(plan.steps[0].because, "no note carries the retired kind `behaviour`");
}

}  // namespace
}  // namespace quorvan::migrations
