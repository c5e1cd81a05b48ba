// V021_ExemplarEchoRepair on a store of the era before it: banked mined titles that parrot
// a prompt example, and titled chapters with and without title keys.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V021_ExemplarEchoRepair.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngine/Distil/LineLedger.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V021_ExemplarEchoRepair;
using testing::TempDir;

void makeEraStoreV21(const std::string& path) {
  testing::openStore(path, std::nullopt)->write([](sql::Connection& c) {
    c.execute("CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, app TEXT, title TEXT)");
    c.execute("CREATE TABLE moment_clean (id INTEGER PRIMARY KEY, text TEXT NOT NULL, provenance TEXT NOT NULL)");
    c.execute("CREATE TABLE mined_title (ref TEXT PRIMARY KEY, up_to INTEGER NOT NULL, title TEXT)");
    c.execute(
        "CREATE TABLE chapter (id TEXT PRIMARY KEY, kind TEXT NOT NULL, start REAL NOT NULL, end REAL NOT NULL, "
        "sealed INTEGER NOT NULL, title TEXT, title_state TEXT NOT NULL, dwell INTEGER, title_key TEXT)");
    c.execute("CREATE TABLE chapter_moment (chapter TEXT NOT NULL, moment INTEGER NOT NULL)");
    const std::vector<std::tuple<int, std::string, std::string>> moments{
        {1, "Slack", "release notes"}, {2, "Slack", "chat with Ana"}, {3, "Terminal", "build output"}};
    for (const auto& [id, app, title] : moments)
      c.execute("INSERT INTO moment (id, at, app, title) VALUES (?, ?, ?, ?)", {id, 1786000000.0 + id, app, title});
    c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (1, 'editing the release notes', 'verbatim'), "
              "(2, 'a slack conversation with Ana about lunch', 'verbatim'), (3, 'ninja: build stopped', 'verbatim')");
    // An echo the evidence does not support, the same words where it does, an honest title.
    c.execute("INSERT INTO mined_title (ref, up_to, title) VALUES ('m:1', 1, 'Slack Conversation'), "
              "('m:2', 2, 'Slack Conversation'), ('m:3', 3, 'fixing the ninja build'), ('m:9', 9, NULL)");
    c.execute("INSERT INTO chapter (id, kind, start, end, sealed, title, title_state, title_key) VALUES "
              "('ch:1', 'work', 0, 1, 1, 'Release day', 'set', NULL), "
              "('ch:2', 'work', 1, 2, 1, 'Build fixes', 'set', 'stale'), "
              "('ch:3', 'work', 2, 3, 1, NULL, 'pending', NULL), "
              "('ch:4', 'work', 3, 4, 1, 'Wrong words', 'set', 'stale')");
    // Members stored out of order: the key sorts their names.
    c.execute("INSERT INTO chapter_moment (chapter, moment) VALUES ('ch:1', 2), ('ch:1', 1), ('ch:2', 3)");
  });
}

struct ChapterRow {
  std::string id;
  std::optional<std::string> title, key;
  bool operator==(const ChapterRow&) const = default;
};
std::vector<ChapterRow> chapters(const std::string& path) {
  return backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    std::vector<ChapterRow> out;
    c.forEach("SELECT id, title, title_key FROM chapter ORDER BY id", {}, [&](const sql::Row& r) {
      out.push_back({r.get<std::string>(0), r.get<std::optional<std::string>>(1),
                     r.get<std::optional<std::string>>(2)});
    });
    return out;
  });
}

TEST(V021_ExemplarEchoRepair, DeletesParrotsThenFreezesOrReArmsEveryTitledChapter) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV21(path);
  const V021_ExemplarEchoRepair::BenchTitles bench{{"ch:4", "Ship Call Phase A"}, {"ch:77", "Not Here"}};
  auto step = AnyStep::of<V021_ExemplarEchoRepair>();
  step.apply = [&](sql::Connection& c) { return V021_ExemplarEchoRepair::applyWith(c, bench); };
  step.verify = [&](sql::Connection& c, const Tally& t) { V021_ExemplarEchoRepair::verifyWith(c, t, bench); };

  auto plan = Migrator::plan(path, {step}, std::nullopt);
  ASSERT_EQ(plan.steps[0].disposition, Disposition::pending);
  EXPECT_EQ(plan.steps[0].because,
            "1 banked mined title(s) of 3 still echo a prompt exemplar — the cleanup has never run here");

  auto receipt = Migrator::apply(path, (dir / "b").string(), {step}, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally, Tally({{"parrotTitlesDeleted", 1},
                                           {"chaptersRestored", 1},
                                           {"chaptersFrozen", 2},
                                           {"chaptersReArmed", 1},
                                           {"titledChapters", 3}}));
  // ch:1's first member lost its parroted mined title, so its own title names it now.
  const std::vector<ChapterRow> expected{
      {"ch:1", "Release day", engine::ContentKey::of("Slack Conversation\nrelease notes")},
      {"ch:2", "Build fixes", std::nullopt},
      {"ch:3", std::nullopt, std::nullopt},
      {"ch:4", "Ship Call Phase A", engine::ContentKey::of("")},
  };
  EXPECT_EQ(chapters(path), expected);
  EXPECT_EQ(testing::countRows(path, std::nullopt, "mined_title"), 3);
}

TEST(V021_ExemplarEchoRepair, AStoreWithoutParrotsIsAdoptedAndTheShippedStepTouchesNoTitle) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV21(path);
  const std::vector<AnyStep> shipped{AnyStep::of<V021_ExemplarEchoRepair>()};
  Migrator::apply(path, (dir / "b").string(), shipped, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(chapters(path)[3].title, "Wrong words") << "chapter ids are per store; no bench title is shipped";

  TempDir other;
  const auto clean = (other / "data.db").string();
  makeEraStoreV21(clean);
  testing::openStore(clean, std::nullopt)->write([](sql::Connection& c) {
    c.execute("DELETE FROM mined_title WHERE ref = 'm:1'");
  });
  auto plan = Migrator::plan(clean, shipped, std::nullopt);
  EXPECT_EQ(plan.steps[0].disposition, Disposition::adopt);
  EXPECT_EQ(plan.steps[0].because, "no banked mined title echoes a prompt exemplar (2 title(s) checked)");
}

}  // namespace
}  // namespace quorvan::migrations
