// The full-text recall index on real FTS5 tables of an encrypted store file.
#include <gtest/gtest.h>

#include "NotesStoreFixture.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanSQL/SQLError.h"

using namespace quorvan;
using namespace quorvan::engine;
using quorvan::store::RecallIndex;
using quorvan::testing::OpenNotesStore;

namespace {

Match query(std::string s) { return Match{s, s, {}}; }

std::vector<std::int64_t> owners(const std::vector<RecallMatch>& ms) {
  std::vector<std::int64_t> out;
  for (const auto& m : ms) out.push_back(m.owner);
  return out;
}

void insertMoment(sql::Connection& c, std::int64_t id, double at, const std::string& title) {
  c.execute(
      "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
      "VALUES (?, ?, '{}', 'app', 'app', ?, 'raw', 'full', 0, 'focused')",
      {id, at, title});
}

}  // namespace

TEST(RecallIndex, NotesRankByBm25InsideTheWindow) {
  OpenNotesStore s;
  auto& n = *s.notes;
  // bm25: more hits in a shorter note rank higher; ties keep the lower rowid first.
  auto once = n.write("deploy notes about the staging cluster and many other unrelated words here", "w", "me", Instant(100));
  auto twice = n.write("deploy deploy checklist", "w", "me", Instant(200));
  auto none = n.write("nothing relevant", "w", "me", Instant(300));
  auto late = n.write("deploy", "w", "me", Instant(400));

  auto all = s.db().read([&](sql::Connection& c) { return RecallIndex::matches(c, RecallTier::note, query("deploy"), 10, {}); });
  EXPECT_EQ(owners(all), (std::vector<std::int64_t>{twice, late, once}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_GT(all[0].score, all[1].score);
  EXPECT_GT(all[1].score, all[2].score);
  EXPECT_GT(all[2].score, 0);

  auto windowed = s.db().read([&](sql::Connection& c) {
    return RecallIndex::matches(c, RecallTier::note, query("deploy"), 10, TimeWindow(Instant(150), Instant(400)));
  });
  EXPECT_EQ(owners(windowed), (std::vector<std::int64_t>{twice, late}));
  auto toOnly = s.db().read([&](sql::Connection& c) {
    return RecallIndex::matches(c, RecallTier::note, query("deploy"), 10, TimeWindow(std::nullopt, Instant(200)));
  });
  EXPECT_EQ(owners(toOnly), (std::vector<std::int64_t>{twice, once}));
  auto limited = s.db().read([&](sql::Connection& c) { return RecallIndex::matches(c, RecallTier::note, query("deploy"), 1, {}); });
  EXPECT_EQ(owners(limited), (std::vector<std::int64_t>{twice}));
  auto either = s.db().read([&](sql::Connection& c) {
    return RecallIndex::matches(c, RecallTier::note, query("checklist OR relevant"), 10, {});
  });
  EXPECT_EQ(either.size(), 2u);
  (void)none;

  s.db().read([&](sql::Connection& c) {
    EXPECT_TRUE(RecallIndex::matches(c, RecallTier::note, query(""), 10, {}).empty());
    EXPECT_TRUE(RecallIndex::matches(c, RecallTier::note, query("deploy"), 0, {}).empty());
    EXPECT_EQ(RecallIndex::documentCount(c, RecallTier::note), 4);
    EXPECT_EQ(RecallIndex::termDocuments(c, RecallTier::note, {"deploy", "deploy", "zebra"}),
              (std::map<std::string, std::int64_t>{{"deploy", 3}}));
    EXPECT_TRUE(RecallIndex::termDocuments(c, RecallTier::note, {}).empty());
  });
}

TEST(RecallIndex, ARejectedMatchStringThrowsAndLeavesTheIndexIntact) {
  OpenNotesStore s;
  auto& n = *s.notes;
  auto id = n.write("release train notes", "w", "me", Instant(1));
  for (const char* bad : {"\"unbalanced", "AND", "release AND", "(release", "body:", "NEAR(", "*", "^"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(
        s.db().read([&](sql::Connection& c) { return RecallIndex::matches(c, RecallTier::note, query(bad), 5, {}); }),
        sql::SQLError);
  }
  // A bad query inside a write rolls back only that write; the index is unchanged.
  EXPECT_THROW(s.db().write([&](sql::Connection& c) {
    RecallIndex::writeNote(c, id);
    RecallIndex::matches(c, RecallTier::note, query("\"oops"), 5, {});
  }),
               sql::SQLError);
  auto found = s.db().read([&](sql::Connection& c) { return RecallIndex::matches(c, RecallTier::note, query("train"), 5, {}); });
  EXPECT_EQ(owners(found), (std::vector<std::int64_t>{id}));
  s.db().read([&](sql::Connection& c) { EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM note_fts").value_or(-1), 1); });
  EXPECT_TRUE(n.edit(id, std::string("release bus"), std::nullopt, Instant(2)));
  found = s.db().read([&](sql::Connection& c) { return RecallIndex::matches(c, RecallTier::note, query("bus"), 5, {}); });
  EXPECT_EQ(owners(found), (std::vector<std::int64_t>{id}));
}

TEST(RecallIndex, MomentsIndexTitlesAndSlices) {
  OpenNotesStore s;
  quorvan::testing::TempDir traceDir;
  Trace::redirect((traceDir / "trace.log").string(), (traceDir / "daemon.log").string());
  Trace::setEnabled(true);
  s.db().write([&](sql::Connection& c) {
    insertMoment(c, 1, 10, "Raw title");
    c.execute("INSERT INTO mined_title (ref, up_to, title) VALUES ('m:1', 1, 'Mined kettle')");
    c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (1, 'l1 alpha\nl2 beta\n\n l4 gamma ', 'verbatim')");
    // Slices (lo, hi) counted from 1 on the clean text; the second is empty.
    c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (1, 0, 1, 2), (1, 1, 3, 3), (1, 2, 4, 9)");
    RecallIndex::writeMoment(c, 1);

    insertMoment(c, 2, 20, "");
    c.execute("INSERT INTO moment_text (rowid, text) VALUES (2, 'raw0\nraw1 kettle')");
    for (int i = 0; i < 20; ++i)
      c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (2, ?, 1, 1)", {i});
    RecallIndex::writeMoment(c, 2);
  });
  const std::string trace = quorvan::testing::readFile(traceDir / "trace.log");
  Trace::setEnabled(false);  // also wipes the trace file

  s.db().read([&](sql::Connection& c) {
    auto row = RecallIndex::indexRow(c, 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "Mined kettle \u00b7 Raw title");  // both titles are searched
    EXPECT_EQ(row->slices, (std::vector<SliceText>{{0, "l1 alpha l2 beta"}, {1, "l4 gamma"}}));
    EXPECT_EQ(RecallIndex::indexRow(c, 99), std::nullopt);
    EXPECT_TRUE(RecallIndex::canIndexMoments(c));

    auto titles = RecallIndex::matches(c, RecallTier::title, query("kettle"), 10, {});
    EXPECT_EQ(owners(titles), (std::vector<std::int64_t>{1}));
    auto slices = RecallIndex::matches(c, RecallTier::slice, query("kettle"), 50, {});
    EXPECT_EQ(slices.size(), 16u);  // slices 16-19 of moment 2 are past the stride
    for (const auto& m : slices) EXPECT_EQ(m.owner, 2);
    auto gamma = RecallIndex::matches(c, RecallTier::slice, query("gamma"), 10, TimeWindow(Instant(5), Instant(15)));
    EXPECT_EQ(owners(gamma), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(RecallIndex::matches(c, RecallTier::slice, query("gamma"), 10, TimeWindow(Instant(11), std::nullopt)).empty());
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM slice_fts WHERE rowid = ?", {RecallIndex::sliceRowID(1, 1)}), 1);
  });
  EXPECT_NE(trace.find("quorvan [recall] RecallIndex: moment 2 slice 16 is past the 16-rowid stride and is NOT indexed"),
            std::string::npos);
  EXPECT_NE(trace.find("slice 19 is past"), std::string::npos);

  s.db().write([&](sql::Connection& c) { RecallIndex::deleteMoment(c, 2); });
  s.db().read([&](sql::Connection& c) {
    EXPECT_EQ(RecallIndex::documentCount(c, RecallTier::slice), 2);
    EXPECT_EQ(RecallIndex::documentCount(c, RecallTier::title), 1);
  });
}

TEST(RecallIndex, SqliteVarints) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<std::int64_t> value;
    std::size_t end;
  };
  std::vector<std::uint8_t> nineOk(8, 0x80);
  nineOk.push_back(0x05);
  std::vector<std::uint8_t> nineSign{0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  const Case cases[] = {
      {{0x7F}, 127, 1}, {{0x81, 0x00}, 128, 2}, {{0xFF, 0x7F}, 16383, 2}, {nineOk, 5, 9},
      {nineSign, std::nullopt, 0}, {{0x81}, std::nullopt, 0}, {{}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    std::size_t p = 0;
    EXPECT_EQ(RecallIndex::sqliteVarint(c.bytes, p), c.value);
    EXPECT_EQ(p, c.end);
  }
  EXPECT_EQ((RecallIndex::NoteTotals{5, 99, 5}).agrees(), true);
  EXPECT_EQ((RecallIndex::NoteTotals{5, 99, 5}).description(), "the record counts 5 row(s) / 99 token(s) and the index holds 5");
}
