// V022_RecleanHeal on a store of the era before it: stripped clean rows that still carry
// their app's chrome, an app too young to have learnt any, slices, legacy geometry rows
// and mined titles cut over the old clean text.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V022_RecleanHeal.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V022_RecleanHeal;
using testing::TempDir;

constexpr double eraStart = 1785996000.0;  // a multiple of six hours

const char* const workV22[] = {"compiling the parser module now", "git log shows three commits ahead",
                            "pytest reported forty passed",    "docker compose up finished cleanly",
                            "ssh into the staging box",        "grep for TODO across the sources",
                            "npm install took forever today",  "cargo build in release mode",
                            "vim editing the README notes",    "make clean then rebuild everything"};

std::string screen(int i) {
  return std::string("File Edit View Search Terminal Help\nTabs: build shell logs\n") + workV22[i - 1];
}

void makeEraStoreV22(const std::string& path) {
  testing::openStore(path, std::nullopt)->write([](sql::Connection& c) {
    c.execute("CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, app TEXT, title TEXT, "
              "focus_state TEXT NOT NULL DEFAULT 'focused')");
    c.execute("CREATE VIRTUAL TABLE moment_text USING fts5(text)");
    c.execute("CREATE TABLE moment_clean (id INTEGER PRIMARY KEY, text TEXT NOT NULL, provenance TEXT NOT NULL)");
    c.execute("CREATE TABLE moment_slice (ref INTEGER NOT NULL, slice INTEGER NOT NULL, lo INTEGER NOT NULL, "
              "hi INTEGER NOT NULL, PRIMARY KEY (ref, slice))");
    c.execute("CREATE TABLE moment_vec (ref INTEGER NOT NULL, lo INTEGER, hi INTEGER)");
    c.execute("CREATE TABLE mined_title (ref TEXT PRIMARY KEY, up_to INTEGER NOT NULL, title TEXT, "
              "rearm INTEGER NOT NULL DEFAULT 0)");
    // Ten terminal screens in one era, frozen by the old stripper with their chrome still on.
    for (int i = 1; i <= 10; ++i) {
      c.execute("INSERT INTO moment (id, at, app, title) VALUES (?, ?, 'Terminal', 'shell')", {i, eraStart + 60 * i});
      c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {i, screen(i)});
      c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (?, ?, 'stripped')", {i, screen(i)});
    }
    // A notes app seen twice: too young to judge, its rows stay as they are.
    for (int i = 11; i <= 12; ++i) {
      c.execute("INSERT INTO moment (id, at, app, title) VALUES (?, ?, 'Notes', 'notes')", {i, eraStart + 60 * i});
      c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, 'Groceries: eggs')", {i});
      c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (?, 'Groceries: eggs', 'stripped')", {i});
    }
    c.execute("INSERT INTO moment_slice VALUES (1, 0, 0, 10), (1, 1, 10, 20)");
    c.execute("INSERT INTO moment_vec VALUES (1, 0, 10), (2, 0, 10), (11, 0, 5)");
    c.execute("INSERT INTO mined_title (ref, up_to, title) VALUES ('m:1', 1, 'running tests'), ('m:11', 11, 'food')");
  });
}

TEST(V022_RecleanHeal, ReCleansMatureErasAndInvalidatesWhatWasCutFromTheOldText) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV22(path);
  const std::vector<AnyStep> roster{AnyStep::of<V022_RecleanHeal>()};
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because,
            "10 of 10 sampled row(s) still move under their own era's corpus — the heal has never run here");

  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally, Tally({{"candidates", 12},
                                           {"reCleaned", 10},
                                           {"changed", 10},
                                           {"slicesInvalidated", 2},
                                           {"minedReArmed", 1},
                                           {"eraCorpora", 2},
                                           {"skippedImmature", 2}}));
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_slice"), 0);
    EXPECT_EQ(c.column<std::int64_t>("SELECT ref FROM moment_vec ORDER BY ref"), std::vector<std::int64_t>{11});
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT rearm FROM mined_title WHERE ref = 'm:1'"), 1);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT rearm FROM mined_title WHERE ref = 'm:11'"), 0);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_clean WHERE provenance = 'stripped'"), 2);
    const auto one = c.scalar<std::string>("SELECT text FROM moment_clean WHERE rowid = 1").value_or("");
    EXPECT_EQ(one.find("File Edit View"), std::string::npos) << one;
    EXPECT_NE(one.find(workV22[0]), std::string::npos) << one;
    return 0;
  });
  // Healed: the sample re-strips to what is frozen.
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(V022_RecleanHeal::adopted(c).kind, Adoption::Kind::yes) << V022_RecleanHeal::adopted(c).detail;
    return 0;
  });
}

TEST(V022_RecleanHeal, ErasAreSixHourBucketsAndOnlyVerbatimRowsMeanNothingToDo) {
  EXPECT_EQ(V022_RecleanHeal::eraEnd(eraStart), static_cast<std::int64_t>(eraStart) + 21600);
  EXPECT_EQ(V022_RecleanHeal::eraEnd(eraStart - 0.5), static_cast<std::int64_t>(eraStart));

  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV22(path);
  testing::openStore(path, std::nullopt)->write([](sql::Connection& c) {
    c.execute("UPDATE moment_clean SET provenance = 'verbatim'");
  });
  EXPECT_EQ(Migrator::plan(path, {AnyStep::of<V022_RecleanHeal>()}, std::nullopt).steps[0].because,
            "no stripped clean-text row exists — there is nothing for this heal to do here");
}

}  // namespace
}  // namespace quorvan::migrations
