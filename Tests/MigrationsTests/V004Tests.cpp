// V004_ChapterDwellBackfill on a store of the era before chapters froze their dwell.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V004_ChapterDwellBackfill.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V004_ChapterDwellBackfill;
using testing::TempDir;

// Sealed chapter a (two members, no dwell), sealed b (no members, no dwell), sealed c
// (a stored dwell unlike its sum), live d (a stored dwell) and live e (none).
void makeEraStoreV04(const std::string& path) {
  testing::openStore(path, std::nullopt)->write([](sql::Connection& c) {
    c.execute("CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, dwell_attended INTEGER NOT NULL)");
    c.execute(
        "CREATE TABLE chapter (id TEXT PRIMARY KEY, kind TEXT NOT NULL, start REAL NOT NULL, end REAL NOT NULL, "
        "sealed INTEGER NOT NULL, title TEXT, title_state TEXT NOT NULL, dwell INTEGER)");
    c.execute("CREATE TABLE chapter_moment (chapter TEXT NOT NULL, moment INTEGER NOT NULL)");
    c.execute("INSERT INTO moment VALUES (1, 1786000000, 40), (2, 1786000060, 25), (3, 1786000120, 7)");
    c.execute(
        "INSERT INTO chapter VALUES ('a', 'work', 0, 1, 1, 'A', 'set', NULL), ('b', 'work', 0, 1, 1, 'B', 'set', NULL), "
        "('c', 'work', 0, 1, 1, 'C', 'set', 999), ('d', 'work', 0, 1, 0, 'D', 'set', 5), "
        "('e', 'work', 0, 1, 0, 'E', 'set', NULL)");
    c.execute("INSERT INTO chapter_moment VALUES ('a', 1), ('a', 2), ('c', 3), ('e', 3)");
  });
}

TEST(V004_ChapterDwellBackfill, FreezesTheMembersSumOfSealedChaptersOnly) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV04(path);
  const std::vector<AnyStep> roster{AnyStep::of<V004_ChapterDwellBackfill>()};
  auto plan = Migrator::plan(path, roster, std::nullopt);
  EXPECT_EQ(plan.steps[0].because, "2 of 3 sealed chapter(s) carry no stored dwell — the backfill has never run here");
  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  ASSERT_EQ(receipt.steps.size(), 1u);
  EXPECT_EQ(receipt.steps[0].tally.printed(), "sealedChapters=3 · backfilled=2 · liveWithStoredDwell=1");
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    std::map<std::string, std::optional<std::int64_t>> dwell;
    c.forEach("SELECT id, dwell FROM chapter", {}, [&](const sql::Row& r) {
      dwell[r.get<std::string>(0)] = r.isNull(1) ? std::nullopt : std::optional<std::int64_t>(r.get<std::int64_t>(1));
    });
    EXPECT_EQ(dwell["a"], 65);
    EXPECT_EQ(dwell["b"], 0);
    EXPECT_EQ(dwell["c"], 999);
    EXPECT_EQ(dwell["d"], 5);
    EXPECT_EQ(dwell["e"], std::nullopt);
  });
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
}

}  // namespace
}  // namespace quorvan::migrations
