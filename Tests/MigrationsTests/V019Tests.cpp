// V019_TicketStatusFilters on a store of the era before it: tickets whose text leads with
// a status word and whose filter bags are missing, partial, already set or broken.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V019_TicketStatusFilters.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V019_TicketStatusFilters;
using testing::TempDir;

struct Seed {
  std::string kind, text;
  std::optional<std::string> filters;
};

void makeEraStoreV19(const std::string& path, const std::vector<Seed>& notes) {
  testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
    c.execute(
        "CREATE TABLE note (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, why TEXT NOT NULL, "
        "writer TEXT NOT NULL, created_at REAL NOT NULL, edited_at REAL, kind TEXT NOT NULL DEFAULT 'note', "
        "filters TEXT)");
    for (const auto& n : notes)
      c.execute("INSERT INTO note (text, why, writer, created_at, kind, filters) VALUES (?, 'seed', 'claude', "
                "1786000000, ?, ?)",
                {n.text, n.kind, n.filters});
  });
}

std::vector<std::optional<std::string>> bags(const std::string& path) {
  return backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    std::vector<std::optional<std::string>> out;
    c.forEach("SELECT filters FROM note ORDER BY id", {},
              [&](const sql::Row& r) { out.push_back(r.get<std::optional<std::string>>(0)); });
    return out;
  });
}

std::vector<AnyStep> rosterV19() { return {AnyStep::of<V019_TicketStatusFilters>()}; }

TEST(V019_TicketStatusFilters, LiftsEachLeadingStatusIntoTheBagAndNothingElse) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  const std::vector<Seed> notes{
      {"ticket", "Shipped: the export dialog", std::nullopt},                     // capitalised, colon
      {"ticket", "  \n queued for Friday", R"({"project":"atlas"})"},             // leading blanks, other keys kept
      {"ticket", "building2 the indexer", std::nullopt},                          // digit after the word still leads
      {"ticket", "shippedness is not a word", std::nullopt},                      // letters after: no lead
      {"ticket", "building the thing", R"({"status":"queued"})"},                 // already set, even if it differs
      {"ticket", "queued but broken", "{not json"},                               // malformed: never touched
      {"ticket", "queued inside a list", "[1,2]"},                                // not an object: cannot take a key
      {"note", "shipped the note", std::nullopt},                                 // not a ticket
  };
  makeEraStoreV19(path, notes);

  auto plan = Migrator::plan(path, rosterV19(), std::nullopt);
  ASSERT_EQ(plan.steps[0].disposition, Disposition::pending);
  EXPECT_EQ(plan.steps[0].because,
            "3 of 7 ticket(s) lead with a status word and carry no `filters.status` — the backfill has never run here");

  auto receipt = Migrator::apply(path, (dir / "b").string(), rosterV19(), false, std::nullopt, [](const std::string&) {});
  std::vector<std::string> names;
  for (const auto& [name, value] : receipt.steps[0].tally.entries()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"tickets", "statusesLifted", "textBytesBefore",
                                             "nonTicketsWithStatusBefore", "malformedFilterBagsBefore"}));
  EXPECT_EQ(receipt.steps[0].tally["tickets"], 7);
  EXPECT_EQ(receipt.steps[0].tally["statusesLifted"], 3);
  EXPECT_EQ(receipt.steps[0].tally["malformedFilterBagsBefore"], 1);

  const std::vector<std::optional<std::string>> expected{
      R"({"status":"shipped"})",  R"({"project":"atlas","status":"queued"})",
      R"({"status":"building"})", std::nullopt,
      R"({"status":"queued"})",   "{not json",
      "[1,2]",                    std::nullopt,
  };
  EXPECT_EQ(bags(path), expected);
  EXPECT_EQ(Migrator::plan(path, rosterV19(), std::nullopt).steps[0].disposition, Disposition::applied);
}

TEST(V019_TicketStatusFilters, StoresWithNothingOwedAreAdopted) {
  struct Case {
    std::vector<Seed> notes;
    std::string because;
  };
  const std::vector<Case> cases{
      {{{"note", "queued thoughts", std::nullopt}},
       "the store holds no ticket — there is nothing for this step to do here"},
      {{{"ticket", "shipped it", R"({"status":"shipped"})"}, {"ticket", "a plain ticket", std::nullopt}},
       "every ticket that leads with a status word already carries it in `filters.status` (2 ticket(s) checked)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = (dir / "data.db").string();
    makeEraStoreV19(path, c.notes);
    auto plan = Migrator::plan(path, rosterV19(), std::nullopt);
    EXPECT_EQ(plan.steps[0].disposition, Disposition::adopt);
    EXPECT_EQ(plan.steps[0].because, c.because);
  }
}

}  // namespace
}  // namespace quorvan::migrations
