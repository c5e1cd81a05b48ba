// V032_UnnamedFarLines on stores of the era before it: a `meeting` view without the two
// count columns, and one where some spoken rows already carry counts.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V032_UnnamedFarLines.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V032_UnnamedFarLines;
using testing::TempDir;

struct EraLine {
  std::string meeting, stream;
  std::optional<std::string> speaker;
};

void makeEraStoreV32(const std::string& path, bool withColumns, const std::vector<EraLine>& lines) {
  testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
    c.execute("CREATE TABLE meeting ( meeting TEXT PRIMARY KEY, title TEXT, source TEXT, at REAL, started REAL, "
              "ended REAL, utterances INTEGER, speakers INTEGER, attendees TEXT, derived_at REAL)");
    if (withColumns) {
      c.execute("ALTER TABLE meeting ADD COLUMN unnamed_far_lines INTEGER");
      c.execute("ALTER TABLE meeting ADD COLUMN me_lines INTEGER");
    }
    c.execute("CREATE TABLE utterance_meeting ( meeting TEXT NOT NULL, at REAL NOT NULL, stream TEXT NOT NULL, "
              "speaker TEXT, rowid INTEGER NOT NULL, PRIMARY KEY (meeting, at, rowid))");
    // m1 has lines, m2 is spoken but silent in the sidecar, m3 never started.
    c.execute("INSERT INTO meeting (meeting, started) VALUES ('meeting:zoom:1', 10), ('meeting:zoom:2', 20), "
              "('meeting:zoom:3', NULL)");
    int i = 0;
    for (const auto& l : lines)
      c.execute("INSERT INTO utterance_meeting (meeting, at, stream, speaker, rowid) VALUES (?, ?, ?, ?, ?)",
                {l.meeting, 10.0 + i, l.stream, l.speaker, ++i});
  });
}

using Counts = std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::int64_t>>;
std::vector<Counts> counts(const std::string& path) {
  return backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    std::vector<Counts> out;
    c.forEach("SELECT meeting, unnamed_far_lines, me_lines FROM meeting ORDER BY meeting", {}, [&](const sql::Row& r) {
      out.emplace_back(r.get<std::string>(0), r.get<std::optional<std::int64_t>>(1),
                       r.get<std::optional<std::int64_t>>(2));
    });
    return out;
  });
}

const std::vector<EraLine> call{
    {"meeting:zoom:1", "them", std::nullopt}, {"meeting:zoom:1", "them", "   "},       {"meeting:zoom:1", "them", "Ana"},
    {"meeting:zoom:1", "them", "\t"},         {"meeting:zoom:1", "me", "Me"},          {"meeting:zoom:1", "mic-cleaned", std::nullopt},
    {"meeting:zoom:3", "them", std::nullopt},
};

TEST(V032_UnnamedFarLines, AddsTheColumnsAndFoldsEverySpokenRowWithLines) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV32(path, false, call);
  const std::vector<AnyStep> roster{AnyStep::of<V032_UnnamedFarLines>()};
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because,
            "`meeting` lacks unnamed_far_lines, me_lines — the floor's unnamed guest was never counted here");
  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally,
            Tally({{"rowsSeen", 2}, {"rowsFilled", 1}, {"rowsSilent", 1}, {"unnamedFarLines", 2}, {"meLines", 1}}));
  const std::vector<Counts> expected{{"meeting:zoom:1", 2, 1},
                                     {"meeting:zoom:2", std::nullopt, std::nullopt},
                                     {"meeting:zoom:3", std::nullopt, std::nullopt}};
  EXPECT_EQ(counts(path), expected);
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
}

TEST(V032_UnnamedFarLines, AHalfCountedRowIsRewrittenAndAWrongCountRefusesTheRun) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> unnamed, me;
    std::string expectation;  // empty: the run goes through
  };
  const std::vector<Case> cases{
      {"me_lines set, unnamed NULL", std::nullopt, 7, ""},
      {"a stored count the sidecar does not support", 9, 9,
       "meeting meeting:zoom:1 holds 9/9 and its sidecar folds to 2/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = (dir / "data.db").string();
    makeEraStoreV32(path, true, call);
    testing::openStore(path, std::nullopt)->write([&](sql::Connection& db) {
      db.execute("UPDATE meeting SET unnamed_far_lines = ?, me_lines = ? WHERE meeting = 'meeting:zoom:1'",
                 {c.unnamed, c.me});
      // A second spoken row with lines keeps the step pending in both cases.
      db.execute("INSERT INTO meeting (meeting, started) VALUES ('meeting:zoom:4', 40)");
      db.execute("INSERT INTO utterance_meeting VALUES ('meeting:zoom:4', 41, 'me', NULL, 100)");
    });
    const std::vector<AnyStep> roster{AnyStep::of<V032_UnnamedFarLines>()};
    const auto before = counts(path);
    if (c.expectation.empty()) {
      Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
      EXPECT_EQ(std::get<1>(counts(path)[0]), 2);
      EXPECT_EQ(std::get<2>(counts(path)[0]), 1);
      continue;
    }
    try {
      Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
      FAIL() << "a count that does not re-derive must refuse the run";
    } catch (const Migrator::Refusal& r) {
      EXPECT_NE(std::string(r.what()).find(c.expectation), std::string::npos) << r.what();
    }
    EXPECT_EQ(counts(path), before) << "the refused run changed nothing";
  }
}

}  // namespace
}  // namespace quorvan::migrations
