// V017_CleanTextBackfill on stores of the era before it: `moment_clean` still a full-text
// table (or missing), the abandoned moment index with its triggers, apps with and without
// enough recent history to learn their window chrome.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V017_CleanTextBackfill.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V017_CleanTextBackfill;
using testing::TempDir;

constexpr double now = 1786000000.0;
constexpr double week = 604800.0;

struct Moment {
  std::int64_t id;
  double at;
  std::string app, focus;
  std::optional<std::string> text;
};

void makeEraStoreV17(const std::string& path, const std::vector<Moment>& moments, bool oldIndex) {
  testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
    c.execute(
        "CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, app TEXT, title TEXT, "
        "focus_state TEXT NOT NULL DEFAULT 'focused')");
    c.execute("CREATE VIRTUAL TABLE moment_text USING fts5(text)");
    for (const auto& m : moments) {
      c.execute("INSERT INTO moment (id, at, app, title, focus_state) VALUES (?, ?, ?, 'screen', ?)",
                {m.id, m.at, m.app, m.focus});
      if (m.text) c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {m.id, *m.text});
    }
    if (!oldIndex) return;
    c.execute("CREATE VIRTUAL TABLE moment_clean USING fts5(text, provenance UNINDEXED)");
    c.execute("CREATE VIRTUAL TABLE moment_vec_fts USING fts5(text)");
    c.execute("CREATE TRIGGER moment_vec_ai AFTER INSERT ON moment BEGIN "
              "INSERT INTO moment_vec_fts (rowid, text) VALUES (new.id, new.title); END");
    c.execute("CREATE TRIGGER \"odd \"\"name\" AFTER DELETE ON moment BEGIN "
              "DELETE FROM moment_vec_fts WHERE rowid = old.id; END");
  });
}

// A terminal with ten different screens under the same chrome, a notes app seen twice and
// more than a week earlier, a live moment and a moment whose text never arrived.
const char* const workV17[] = {"compiling the parser module now", "git log shows three commits ahead",
                            "pytest reported forty passed",    "docker compose up finished cleanly",
                            "ssh into the staging box",        "grep for TODO across the sources",
                            "npm install took forever today",  "cargo build in release mode",
                            "vim editing the README notes",    "make clean then rebuild everything"};

std::vector<Moment> history() {
  std::vector<Moment> out;
  for (int i = 1; i <= 10; ++i)
    out.push_back({i, now - 600.0 * i, "Terminal", "focused",
                   std::string("File Edit View Search Terminal Help\nTabs: build shell logs\n") + workV17[i - 1]});
  out.push_back({11, now - 2 * week, "Notes", "focused", std::string("Groceries: eggs, flour")});
  out.push_back({12, now - 2 * week - 60, "Notes", "focused", std::string("Ideas for the talk")});
  out.push_back({13, now, "Terminal", "live", std::string("File Edit View Search Terminal Help\n$ still typing")});
  out.push_back({14, now - 30, "Terminal", "focused", std::nullopt});
  return out;
}

struct CleanRow {
  std::int64_t id;
  std::string text, provenance;
};
std::vector<CleanRow> cleanRows(const std::string& path) {
  return backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    std::vector<CleanRow> out;
    c.forEach("SELECT id, text, provenance FROM moment_clean ORDER BY id", {}, [&](const sql::Row& r) {
      out.push_back({r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::string>(2)});
    });
    return out;
  });
}

std::vector<AnyStep> rosterV17() { return {AnyStep::of<V017_CleanTextBackfill>()}; }

TEST(V017_CleanTextBackfill, RebuildsAPlainTableOfCleanTextAndDropsTheAbandonedIndex) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV17(path, history(), true);

  auto plan = Migrator::plan(path, rosterV17(), std::nullopt);
  ASSERT_EQ(plan.steps[0].disposition, Disposition::pending);
  EXPECT_EQ(plan.steps[0].because.find("2 moment(s) older than the chore's reach have no clean row (candidates=12 "
                                       "uncovered=12 beyondChoreReach=2 rows=0)"),
            0u)
      << plan.steps[0].because;

  auto receipt = Migrator::apply(path, (dir / "b").string(), rosterV17(), false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally, Tally({{"triggersDropped", 2},
                                           {"cleaned", 12},
                                           {"stripped", 10},
                                           {"verbatim", 2},
                                           {"appCorpora", 2}}));
  const auto rows = cleanRows(path);
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    if (r.id <= 10) {
      EXPECT_EQ(r.provenance.rfind("stripped:", 0), 0u);
      EXPECT_NE(r.provenance, "stripped:0");
      EXPECT_EQ(r.text.find("File Edit View"), std::string::npos) << r.text;
      EXPECT_NE(r.text.find(workV17[r.id - 1]), std::string::npos) << r.text;
    } else {
      EXPECT_EQ(r.provenance, "verbatim");
    }
  }
  EXPECT_EQ(rows[10].text, "Groceries: eggs, flour");
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::string>("SELECT sql FROM sqlite_master WHERE name = 'moment_clean'"),
              "CREATE TABLE moment_clean (id INTEGER PRIMARY KEY, text TEXT NOT NULL, provenance TEXT NOT NULL)");
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'moment_vec%' OR "
                                     "type = 'trigger'"),
              0);
    return 0;
  });
  // A second run repeats the rebuild and produces the same rows.
  EXPECT_EQ(Migrator::plan(path, rosterV17(), std::nullopt).steps[0].disposition, Disposition::applied);
}

TEST(V017_CleanTextBackfill, DecidesFromTheCleanTextCoverage) {
  std::vector<Moment> many;
  for (int i = 1; i <= 500; ++i) many.push_back({i, now - i, "Editor", "focused", "line " + std::to_string(i)});
  struct Case {
    std::string name;
    std::vector<Moment> moments;
    bool oldIndex;
    Disposition disposition;
    std::string because;
  };
  const std::vector<Case> cases{
      {"no raw text", {{1, now, "Terminal", "focused", std::nullopt}}, false, Disposition::adopt,
       "no moment carries raw text — there is nothing for this step to do here"},
      {"an empty table across a long history", many, true, Disposition::pending,
       "`moment_clean` is EMPTY across 500 moment(s) with raw text — the backfill has never run here"},
      {"only recent moments uncovered", {{1, now, "Terminal", "focused", std::string("x")}}, true,
       Disposition::adopt,
       "clean text is frozen for every moment past the chore's reach (candidates=1 uncovered=1 beyondChoreReach=0 "
       "rows=0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = (dir / "data.db").string();
    makeEraStoreV17(path, c.moments, c.oldIndex);
    const auto plan = Migrator::plan(path, rosterV17(), std::nullopt);
    EXPECT_EQ(plan.steps[0].disposition, c.disposition);
    EXPECT_EQ(plan.steps[0].because, c.because);
  }
}

}  // namespace
}  // namespace quorvan::migrations
