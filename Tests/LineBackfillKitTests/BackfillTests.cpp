// The line-dedupe backfill on real store files: what the ledger keeps and drops, the
// report's counts, the recall index kept in step, a stopped run resumed from the start,
// and the measuring walk that never writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Backfill.h"
#include "LineBackfillKit/Corpus.h"
#include "QuorvanEngine/Moment/Sub.h"
#include "QuorvanEngine/Moment/WindowID.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::backfill {
namespace {

using testing::TempDir;

struct Row {
  std::int64_t id;
  int lane;  // 0 and 1: two terminal windows; 2: a browser tab; -1: a window that does not decode
  std::string text;
};

std::string windowOf(int lane) {
  if (lane < 0) return R"({"app":"Terminal"})";
  return json::encodeText(engine::WindowID{lane == 2 ? "org.mozilla.firefox" : "org.gnome.Terminal", lane == 2 ? 7 : lane + 1});
}
std::optional<std::string> subOf(int lane) {
  if (lane != 2) return std::nullopt;
  return json::encodeText(engine::Sub{engine::Sub::Url{"https://ci.example.org/builds"}});
}

// A store with the product's current schema and the given moments, their raw text and
// their clean text.
std::string makeStore(const TempDir& dir, const std::vector<Row>& rows) {
  const auto path = (dir / "data.db").string();
  { store::EncryptedDataStore s(store::EncryptedDataStore::PlaintextOnDisk{}, path, (dir / "frames").string()); }
  store::EncryptedQueue::openPlaintextOnDisk(path)->write([&](sql::Connection& c) {
    for (const auto& r : rows) {
      c.execute(
          "INSERT INTO moment (id, at, window, sub, app, kind, title, title_source, route, dwell_attended, focus_state) "
          "VALUES (?, ?, ?, ?, 'Terminal', 'window', 'build', 'window', 'screen', 30, 'focused')",
          {r.id, 1786000000.0 + static_cast<double>(r.id) * 60, windowOf(r.lane), subOf(r.lane)});
      c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {r.id, r.text});
      c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (?, ?, 'verbatim')", {r.id, r.text});
      c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (?, 0, 1, 64)", {r.id});
      store::RecallIndex::writeMoment(c, r.id);
    }
  });
  return path;
}

std::map<std::int64_t, std::string> cleanTexts(const std::string& path) {
  std::map<std::int64_t, std::string> out;
  store::EncryptedQueue::openReadOnlyPlaintextOnDisk(path)->read([&](sql::Connection& c) {
    c.forEach("SELECT id, text FROM moment_clean ORDER BY id", {},
              [&](const sql::Row& r) { out[r.get<std::int64_t>(0)] = r.get<std::string>(1); });
  });
  return out;
}

CorpusHandle granted(const std::string& path) {
  return Corpus::openForWrite(path, WriteIntent::rehearsal, false, std::nullopt);
}

TEST(Backfill, TheLedgerKeepsTheFirstSightingOfALinePerLane) {
  struct Case {
    std::string name;
    std::vector<Row> rows;
    std::map<std::int64_t, std::string> after;
    BackfillReport expected;  // the counters compared (characters are checked apart)
  };
  auto report = [](std::int64_t scanned, std::int64_t rewritten, std::int64_t skipped, std::int64_t substantive,
                   std::int64_t blanks, std::int64_t dropped, std::int64_t emptied, std::int64_t lanes) {
    BackfillReport r;
    r.rowsScanned = scanned, r.rowsRewritten = rewritten, r.rowsSkippedNoLane = skipped, r.substantiveLines = substantive;
    r.blankLines = blanks, r.linesDropped = dropped, r.emptiedRows = emptied, r.lanes = lanes;
    return r;
  };
  const std::vector<Case> cases{
      {"a later moment loses the lines its lane already showed",
       {{1, 0, "alpha\nbeta"}, {2, 0, "beta\ngamma"}},
       {{1, "alpha\nbeta"}, {2, "gamma"}},
       report(2, 1, 0, 4, 0, 1, 0, 1)},
      {"nothing new left: the empty text, not the blank line",
       {{1, 0, "alpha\nbeta"}, {2, 0, "alpha\n\nbeta"}},
       {{1, "alpha\nbeta"}, {2, ""}},
       report(2, 1, 0, 4, 1, 2, 1, 1)},
      {"a line repeated inside one moment stays in it",
       {{1, 0, "alpha\nalpha"}, {2, 0, "alpha\ndelta"}},
       {{1, "alpha\nalpha"}, {2, "delta"}},
       report(2, 1, 0, 4, 0, 1, 0, 1)},
      {"other lanes are not deduplicated against each other",
       {{1, 0, "alpha"}, {2, 1, "alpha"}, {3, 2, "alpha"}, {4, 2, "alpha\nomega"}},
       {{1, "alpha"}, {2, "alpha"}, {3, "alpha"}, {4, "omega"}},
       report(4, 1, 0, 5, 0, 1, 0, 3)},
      {"an empty clean text is one blank line and is never changed",
       {{1, 0, ""}, {2, 0, ""}},
       {{1, ""}, {2, ""}},
       report(2, 0, 0, 0, 2, 0, 0, 1)},
      {"a window that does not decode is skipped and left alone",
       {{1, 0, "alpha"}, {2, -1, "alpha"}, {3, 0, "alpha"}},
       {{1, "alpha"}, {2, "alpha"}, {3, ""}},
       report(3, 1, 1, 2, 0, 1, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = makeStore(dir, c.rows);
    std::vector<std::string> lines;
    auto got = Backfill::run(granted(path), std::nullopt, 512, 4096, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(cleanTexts(path), c.after);
    auto counters = got;
    counters.charsBefore = counters.charsAfter = 0;
    EXPECT_EQ(counters, c.expected);
    std::int64_t before = 0, after = 0;
    for (const auto& r : c.rows) before += static_cast<std::int64_t>(r.text.size());
    for (const auto& [id, t] : c.after) after += static_cast<std::int64_t>(t.size());
    EXPECT_EQ(got.charsBefore, before);
    EXPECT_EQ(got.charsAfter, after);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "  \u2026 " + std::to_string(c.rows.size()) + " rows scanned, " +
                            std::to_string(c.expected.rowsRewritten) + " rewritten (last id " +
                            std::to_string(c.rows.back().id) + ")");
    // Only the text changed: every row is still there, with its provenance.
    store::EncryptedQueue::openReadOnlyPlaintextOnDisk(path)->read([&](sql::Connection& db) {
      EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_clean WHERE provenance = 'verbatim'"),
                static_cast<std::int64_t>(c.rows.size()));
    });
  }
}

TEST(Backfill, CharactersAreCountedAsPeopleSeeThem) {
  TempDir dir;
  // "é" written as e + combining accent, and a flag: two characters, nine bytes.
  const auto path = makeStore(dir, {{1, 0, "e\xcc\x81\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"}});
  const auto got = Backfill::run(granted(path));
  EXPECT_EQ(got.charsBefore, 2);
  EXPECT_EQ(got.charsAfter, 2);
}

TEST(Backfill, TheRecallIndexFollowsTheRewrittenText) {
  TempDir dir;
  const auto path = makeStore(dir, {{1, 0, "compiler warning zebra"}, {2, 0, "compiler warning zebra\nlinker okapi"}});
  auto matches = [&](const std::string& word) {
    std::vector<std::int64_t> owners;
    store::EncryptedQueue::openReadOnlyPlaintextOnDisk(path)->read([&](sql::Connection& c) {
      c.forEach("SELECT rowid FROM slice_fts WHERE slice_fts MATCH ? ORDER BY rowid", {word}, [&](const sql::Row& r) {
        owners.push_back(store::RecallIndex::owner(r.get<std::int64_t>(0)));
      });
    });
    return owners;
  };
  ASSERT_EQ(matches("zebra"), (std::vector<std::int64_t>{1, 2}));
  Backfill::run(granted(path));
  EXPECT_EQ(matches("zebra"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(matches("okapi"), (std::vector<std::int64_t>{2}));
}

TEST(Backfill, AStoppedRunResumedFromTheStartEndsLikeOneWholeRun) {
  std::vector<Row> rows;
  for (std::int64_t i = 1; i <= 9; ++i)
    rows.push_back({i, static_cast<int>(i % 3 == 0 ? -1 : i % 2), "shared line\nline " + std::to_string(i % 4)});
  TempDir whole, stopped;
  const auto wholePath = makeStore(whole, rows);
  const auto stoppedPath = makeStore(stopped, rows);
  Backfill::run(granted(wholePath));

  std::vector<std::string> lines;
  const auto first = Backfill::run(granted(stoppedPath), 4, 512, 4096, [&](const std::string& l) { lines.push_back(l); });
  // Rows 1, 2, 4, 5 have lanes; row 3 counts as scanned but never stops the walk.
  ASSERT_TRUE(first.stoppedEarlyAt.has_value());
  EXPECT_EQ(*first.stoppedEarlyAt, 4);
  EXPECT_EQ(first.rowsScanned, 4);
  EXPECT_EQ(lines.back(), "STOPPED EARLY after 4 rows (last id 4) — simulating a kill");
  auto midway = cleanTexts(stoppedPath);
  for (std::int64_t id = 5; id <= 9; ++id) EXPECT_EQ(midway[id], rows[static_cast<std::size_t>(id - 1)].text) << id;

  Backfill::run(granted(stoppedPath));
  EXPECT_EQ(cleanTexts(stoppedPath), cleanTexts(wholePath));
  // A third run over a deduplicated store drops nothing.
  const auto again = Backfill::run(granted(stoppedPath));
  EXPECT_EQ(again.linesDropped, 0);
  EXPECT_EQ(again.rowsRewritten, 0);
}

TEST(Backfill, MeasuringReadsRawOrCleanTextAndNeverWrites) {
  TempDir dir;
  const auto path = makeStore(dir, {{1, 0, "alpha\nbeta"}, {2, 0, "beta\ngamma"}, {3, 0, "beta"}});
  // Clean text already deduplicated differs from the raw text that still repeats.
  store::EncryptedQueue::openPlaintextOnDisk(path)->write(
      [](sql::Connection& c) { c.execute("UPDATE moment_clean SET text = 'gamma' WHERE id = 2"); });
  const auto digest = engine::Sha256::fileHex(path);
  const auto raw = Backfill::measure(path, true);
  EXPECT_EQ(raw.rowsRewritten, 2);
  EXPECT_EQ(raw.linesDropped, 2);
  EXPECT_EQ(raw.emptiedRows, 1);
  const auto clean = Backfill::measure(path, false);
  EXPECT_EQ(clean.rowsRewritten, 1);  // only row 3 still repeats a line
  EXPECT_EQ(engine::Sha256::fileHex(path), digest);
  EXPECT_EQ(cleanTexts(path)[3], "beta");
}

TEST(Backfill, AnEmptyTableGivesAnEmptyReportAndNoLogLine) {
  TempDir dir;
  const auto path = makeStore(dir, {});
  int lines = 0;
  const auto got = Backfill::run(granted(path), std::nullopt, 512, 4096, [&](const std::string&) { ++lines; });
  EXPECT_EQ(got, BackfillReport{});
  EXPECT_EQ(lines, 0);
}

TEST(Backfill, MeasuringAKeyedStoreFailsInsteadOfReadingNothing) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  { store::EncryptedDataStore s(path, (dir / "frames").string(), std::string("a key")); }
  EXPECT_ANY_THROW(Backfill::measure(path, false));
}

}  // namespace
}  // namespace quorvan::backfill
