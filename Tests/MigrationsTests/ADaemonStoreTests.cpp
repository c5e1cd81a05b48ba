// A store the daemon made, over which the menu plans a migration at every login: a rule
// row whose pattern cannot be read holds capture, and no step may rewrite what it says
// (read as Latin-1, "gorse\xFFbight" would become a pattern that reads and lift the hold),
// nor make the store look unmigrated so that every step runs with the daemon stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "Migrations/Migrator.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using testing::TempDir;

std::vector<std::string> ruleRows(const std::string& store) {
  auto db = testing::openStore(store, std::nullopt);
  return db->read([](sql::Connection& c) {
    std::vector<std::string> out;
    for (const auto& r : c.query("SELECT id || ' ' || typeof(value) || ' ' || hex(value) || ' ' || kind || ' ' || "
                                 "enabled FROM rule WHERE origin = 'user' ORDER BY id"))
      out.push_back(r.get<std::string>(0));
    return out;
  });
}

TEST(ADaemonStore, AnUnreadableRuleRowKeepsWhatItSaysThroughEveryStepAndLeavesNothingPending) {
  struct Case {
    const char* name;
    const char* arrange;
    std::size_t pending;      // the plan's pending steps
    bool titleMended;         // a moment's title stored as Latin-1 bytes reads as UTF-8 after
  } cases[] = {
      // A rule row no build writes is held out of every step: the store adopts every step.
      {"an unreadable rule", "INSERT INTO rule VALUES ('e2e-bad', CAST(x'676f727365ff6269676874' AS TEXT), 'word', "
                             "'never', 'user', 1)", 0, false},
      {"an unreadable rule as a blob", "INSERT INTO rule VALUES ('e2e-blob', x'676f727365ff6269676874', 'word', "
                                       "'never', 'user', 1)", 0, false},
      {"an unreadable kind", "INSERT INTO rule VALUES ('e2e-kind', 'gorsebight', CAST(x'776fff7264' AS TEXT), "
                             "'never', 'user', 1)", 0, false},
      // The other side: the same bytes in a moment's title are still mended, so the step
      // runs, and the rule row comes back as it was.
      {"an unreadable rule and a Latin-1 title",
       "INSERT INTO rule VALUES ('e2e-bad', CAST(x'676f727365ff6269676874' AS TEXT), 'word', 'never', 'user', 1);"
       "UPDATE moment SET title = CAST(x'4dfc6c6c6572' AS TEXT) WHERE id = 1", Roster::all().size(), true},
      {"only a Latin-1 title", "UPDATE moment SET title = CAST(x'4dfc6c6c6572' AS TEXT) WHERE id = 1",
       Roster::all().size(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto store = (dir / "data.db").string();
    testing::makeCurrentStore(store, std::nullopt);
    {
      auto db = testing::openStore(store, std::nullopt);
      db->write([&](sql::Connection& conn) {
        conn.execute("INSERT INTO rule VALUES ('e2e-good', 'larchmoss', 'word', 'never', 'user', 1)");
        const std::string all = c.arrange;
        for (std::size_t from = 0; from < all.size();) {
          const std::size_t end = std::min(all.find(';', from), all.size());
          conn.execute(all.substr(from, end - from));
          from = end + 1;
        }
      });
    }
    const auto before = ruleRows(store);
    const Plan plan = Migrator::plan(store, Roster::all(), std::nullopt);
    EXPECT_EQ(plan.pending().size(), c.pending) << Migrator::printedPlan(plan);
    if (c.pending == 0) {
      EXPECT_EQ(plan.adoptable().size(), Roster::all().size());
    }
    std::vector<std::string> said;
    Migrator::apply(store, (dir / "backups").string(), Roster::all(), false, std::nullopt,
                    [&](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(ruleRows(store), before);
    auto db = testing::openStore(store, std::nullopt);
    const auto title = db->read([](sql::Connection& conn) {
      return conn.scalar<std::string>("SELECT hex(title) FROM moment WHERE id = 1").value_or("");
    });
    EXPECT_EQ(title == "4DC3BC6C6C6572", c.titleMended) << title;
    // Recorded, every step: the next login's plan has nothing to run.
    const Plan again = Migrator::plan(store, Roster::all(), std::nullopt);
    EXPECT_TRUE(again.pending().empty() && again.adoptable().empty()) << Migrator::printedPlan(again);
  }
}

}  // namespace
}  // namespace quorvan::migrations
