// V023_MeetingTable and V024_UtteranceMeetingSidecar on stores of the era before them: the
// old `meeting_title` beside a transcript corpus, and a corpus with no (or a stale) index.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V023_MeetingTable.h"
#include "Migrations/Steps/V024_UtteranceMeetingSidecar.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V023_MeetingTable;
using steps::V024_UtteranceMeetingSidecar;
using testing::TempDir;

struct Line {
  std::string meeting, stream;
  std::optional<std::string> speaker;
  double at;
};

void makeCorpus(sql::Connection& c, const std::vector<Line>& lines) {
  c.execute("CREATE VIRTUAL TABLE utterance_text USING fts5(text, meeting UNINDEXED, stream UNINDEXED, "
            "speaker UNINDEXED, at UNINDEXED, segment UNINDEXED, bucket UNINDEXED)");
  int i = 0;
  for (const auto& l : lines)
    c.execute("INSERT INTO utterance_text (text, meeting, stream, speaker, at, segment, bucket) VALUES (?, ?, ?, ?, ?, "
              "?, 0)",
              {"line " + std::to_string(++i), l.meeting, l.stream, l.speaker, l.at, i});
}

const std::vector<Line> zoomCall{
    {"meeting:zoom:42", "them", "Ana", 10},   {"meeting:zoom:42", "me", "Me", 11},
    {"meeting:zoom:42", "them", "Bo", 12},    {"meeting:zoom:42", "them", "Ana", 13},
    {"meeting:zoom:42", "them", "   ", 14},   {"meeting:zoom:43", "me", std::nullopt, 20},
    {"huddle", "them", "Cy", 30},
};

TEST(V023_MeetingTable, RenamesTheTitleTableAndDerivesTheViewFromTheCorpus) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  testing::openStore(path, std::nullopt)->write([](sql::Connection& c) {
    makeCorpus(c, zoomCall);
    c.execute("CREATE TABLE meeting_title (meeting TEXT PRIMARY KEY, title TEXT, source TEXT, at REAL)");
    c.execute("INSERT INTO meeting_title VALUES ('meeting:zoom:42', 'Pricing review', 'model', 100), "
              "('meeting:meet:7', 'A call with no words', 'user', 90)");
  });
  const std::vector<AnyStep> roster{AnyStep::of<V023_MeetingTable>()};
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because,
            "`meeting_title` still exists — the rename has never run here");
  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally, Tally({{"corpusMeetings", 3},
                                           {"titleRowsLegacy", 2},
                                           {"titledRowsExisting", 0},
                                           {"titleCollisions", 0},
                                           {"rowsAfter", 4},
                                           {"wordlessRows", 1},
                                           {"utterancesCounted", 7},
                                           {"meetingsWithAttendee", 2},
                                           {"corpusMeetings.huddle", 1},
                                           {"corpusMeetings.zoom", 2}}));
  using Row = std::tuple<std::string, std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                         std::optional<std::string>>;
  const auto rows = backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    std::vector<Row> out;
    c.forEach("SELECT meeting, title, utterances, speakers, attendees FROM meeting ORDER BY meeting", {},
              [&](const sql::Row& r) {
                out.emplace_back(r.get<std::string>(0), r.get<std::optional<std::string>>(1),
                                 r.get<std::optional<std::int64_t>>(2), r.get<std::optional<std::int64_t>>(3),
                                 r.get<std::optional<std::string>>(4));
              });
    return out;
  });
  const std::vector<Row> expected{
      {"huddle", std::nullopt, 1, 1, R"(["Cy"])"},
      {"meeting:meet:7", "A call with no words", std::nullopt, std::nullopt, std::nullopt},
      {"meeting:zoom:42", "Pricing review", 5, 3, R"(["Ana","Bo"])"},
      {"meeting:zoom:43", std::nullopt, 1, 0, "[]"},
  };
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
}

TEST(V023_MeetingTable, AnExistingViewRowKeepsItsTitleOverTheOldTable) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  testing::openStore(path, std::nullopt)->write([](sql::Connection& c) {
    makeCorpus(c, zoomCall);
    c.execute("CREATE TABLE meeting_title (meeting TEXT PRIMARY KEY, title TEXT, source TEXT, at REAL)");
    c.execute("INSERT INTO meeting_title VALUES ('meeting:zoom:42', 'Old words', 'model', 100)");
    c.execute("CREATE TABLE meeting (meeting TEXT PRIMARY KEY, title TEXT, source TEXT, at REAL, started REAL, "
              "ended REAL, utterances INTEGER, speakers INTEGER, attendees TEXT, derived_at REAL)");
    c.execute("INSERT INTO meeting (meeting, title, source, at) VALUES ('meeting:zoom:42', 'Chosen words', 'user', 1)");
  });
  const std::vector<AnyStep> roster{AnyStep::of<V023_MeetingTable>()};
  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally["titleCollisions"], 1);
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::string>("SELECT title FROM meeting WHERE meeting = 'meeting:zoom:42'"), "Chosen words");
    return 0;
  });
  EXPECT_EQ(V023_MeetingTable::appOf("meeting:zoom:42"), "zoom");
  EXPECT_EQ(V023_MeetingTable::appOf("huddle:1"), "huddle:1");
}

TEST(V024_UtteranceMeetingSidecar, RebuildsTheIndexWholeAndRefusesUnkeyableLines) {
  struct Case {
    std::string name;
    bool staleIndex, nullStream;
    std::string because;
  };
  const std::vector<Case> cases{
      {"no index", false, false, "`utterance_meeting` does not exist — the sidecar has never been built here"},
      {"a stale index", true, false,
       "the sidecar holds 2 row(s) for a corpus of 7 — the backfill has not covered this store"},
      {"a line without a stream", true, true,
       "the sidecar holds 2 row(s) for a corpus of 8 — the backfill has not covered this store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = (dir / "data.db").string();
    testing::openStore(path, std::nullopt)->write([&](sql::Connection& db) {
      makeCorpus(db, zoomCall);
      if (c.nullStream)
        db.execute("INSERT INTO utterance_text (text, meeting, stream, at) VALUES ('lost', 'huddle', NULL, 40)");
      if (c.staleIndex) {
        db.execute("CREATE TABLE utterance_meeting ( meeting TEXT NOT NULL, at REAL NOT NULL, stream TEXT NOT NULL, "
                   "speaker TEXT, rowid INTEGER NOT NULL, PRIMARY KEY (meeting, at, rowid))");
        db.execute("INSERT INTO utterance_meeting VALUES ('gone', 1, 'me', NULL, 999), ('huddle', 30, 'them', 'Cy', 7)");
      }
    });
    const std::vector<AnyStep> roster{AnyStep::of<V024_UtteranceMeetingSidecar>()};
    EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because, c.because);
    if (c.nullStream) {
      try {
        Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
        FAIL() << "a line without a stream must stop the step";
      } catch (const Migrator::Refusal& r) {
        EXPECT_NE(std::string(r.what()).find("1 utterance(s) carry a NULL meeting, at or stream"), std::string::npos)
            << r.what();
      }
      EXPECT_EQ(testing::countRows(path, std::nullopt, "utterance_meeting"), 2) << "the old index stays";
      continue;
    }
    auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
    EXPECT_EQ(receipt.steps[0].tally, Tally({{"priorRows", c.staleIndex ? 2 : 0},
                                             {"corpusRows", 7},
                                             {"rowsCopied", 7},
                                             {"meetings", 3}}));
    EXPECT_EQ(testing::countRows(path, std::nullopt, "utterance_meeting"), 7);
    EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
  }
}

}  // namespace
}  // namespace quorvan::migrations
