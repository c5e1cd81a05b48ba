// Settings, rules, connected apps, favicons, CPU ticks, byte counts and cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/LegacyVecSweep.h"

namespace {

using namespace quorvan::store;
using quorvan::engine::Instant;
using quorvan::sql::Connection;
using quorvan::testing::TempDir;

const std::string kCountsPass = "counts-pass";

TEST(StoreSettings, SettingsRulesAppsAndFaviconsKeepOneRowPerKey) {
  EncryptedDataStore store(std::nullopt, std::nullopt, kCountsPass);
  EXPECT_EQ(store.setting("paused"), std::nullopt);
  store.putSetting("paused", "true");
  store.putSetting("paused", "false");
  EXPECT_EQ(store.setting("paused"), "false");

  EXPECT_TRUE(store.rules().empty());
  store.putRule({"b", "Slack", "app", "never", "user", true});
  store.putRule({"a", "bank", "word", "usageOnly", "shipped", false});
  store.toggleRule("b", false);
  store.toggleRule("missing", true);
  store.removeRule("missing");
  auto rules = store.rules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, "a");
  EXPECT_FALSE(rules[1].enabled);

  store.connectApp("claude", Instant(1));
  store.connectApp("claude", Instant(5));
  store.connectApp("cursor", Instant(2));
  store.disconnectApp("cursor");
  EXPECT_EQ(store.connectedApps(), (std::vector<quorvan::engine::ConnectedApp>{{"claude", Instant(5)}}));

  store.putFavicon("example.org", {1, 2}, Instant(3));
  store.putFavicon("example.org", {3}, Instant(4));
  EXPECT_EQ(store.favicon("example.org"), (quorvan::engine::Bytes{3}));
  EXPECT_EQ(store.faviconHosts(), std::vector<std::string>{"example.org"});
  EXPECT_EQ(store.favicon("nowhere"), std::nullopt);
}

// A row whose id is not text is removed by the handle the store names it by, and a rule
// whose text id reads like that handle is another rule: one Remove takes one of them.
TEST(StoreSettings, ARowHandleRemovesOnlyTheRowItNamesNeverARuleWhoseIdReadsTheSame) {
  struct Case {
    const char* name;
    bool nullRow;  // a row whose id is NULL at row 7777
    std::string removed;
    std::vector<std::string> left;  // "(row N)" for a row whose id is not text
  };
  const std::vector<Case> cases{
      {"the unreadable row's handle", true, "rowid:7777", {"plain", "rowid:7777"}},
      {"a text id that reads like a handle, no such row", false, "rowid:7777", {"plain"}},
      {"a handle of a row whose id is text", true, "rowid:1", {"(row 7777)", "plain", "rowid:7777"}},
      {"another rule's text id", true, "plain", {"(row 7777)", "rowid:7777"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptedDataStore store(std::nullopt, std::nullopt, kCountsPass);
    store.putRule({"plain", "zqxwindow", "word", "never", "user", true});  // row 1
    store.putRule({"rowid:7777", "bankofexample", "site", "never", "user", true});
    if (c.nullRow)
      store.db().write([&](Connection& db) {
        db.execute("INSERT INTO rule (rowid, id, value, kind, tier, origin, enabled) VALUES "
                   "(7777, NULL, 'nullidword', 'word', 'never', 'user', 1)");
      });
    store.removeRule(c.removed);
    const auto left = store.db().read([](Connection& db) {
      return db.column<std::string>(
          "SELECT CASE WHEN typeof(id) = 'text' THEN id ELSE '(row ' || rowid || ')' END AS n FROM rule ORDER BY n");
    });
    EXPECT_EQ(left, c.left);
  }
}

TEST(StoreCounts, CpuTicksAddUpPerWindowAndLane) {
  EncryptedDataStore store(std::nullopt, std::nullopt, kCountsPass);
  store.appendCpuTicks(300, {});
  EXPECT_EQ(store.cpuTotals(), (quorvan::engine::CpuTotals{0, 0}));
  store.appendCpuTicks(300, {{"ocr", 10}});
  store.appendCpuTicks(300, {{"ocr", 5}, {"capture", 1}});
  store.appendCpuTicks(600, {{"ocr", 4}});
  EXPECT_EQ(store.cpuTotals(), (quorvan::engine::CpuTotals{20, 2}));
  EXPECT_EQ(store.db().read([](Connection& c) {
    return *c.scalar<std::int64_t>("SELECT cpu_ms FROM cpu_tick WHERE tick_start = 300 AND lane = 'ocr'");
  }),
            15);
}

TEST(StoreCounts, BytesDaysAndCards) {
  TempDir dir;
  EncryptedDataStore store((dir / "truth.db").string(), (dir / "frames").string(), kCountsPass);
  const auto text = store.textBytes(), transcript = store.transcriptBytes();
  EXPECT_GT(transcript, 0);  // the empty meeting tables still hold pages
  const auto used = store.db().read([](Connection& c) {
    return (*c.scalar<std::int64_t>("PRAGMA page_count") - *c.scalar<std::int64_t>("PRAGMA freelist_count")) *
           *c.scalar<std::int64_t>("PRAGMA page_size");
  });
  EXPECT_EQ(text + transcript, used);
  EXPECT_GT(store.storageBytes(), 0);
  EXPECT_TRUE(store.storageByDay().empty());

  store.db().write([](Connection& c) {
    const std::string insert =
        "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
        "VALUES (?, ?, '{}', 'a', 'app', ?, 'raw', 'full', 0, 'focused')";
    c.execute(insert, {12, 1741305600.0, "Own title"});
    c.execute(insert, {13, 1741305600.0 + 3 * 86400, "Other"});
    c.execute("INSERT INTO mined_title (ref, up_to, title) VALUES ('m:12', 1, 'Mined title')");
    c.execute("INSERT INTO entity (id, kind, name, sub_kind, locator) VALUES ('artifact:s', 'artifact', 'Chat', "
              "'session', '/x'), ('project:p', 'project', 'P', NULL, NULL)");
    c.execute("INSERT INTO person (id, display) VALUES ('person:ann', 'Ann')");
    c.execute("INSERT INTO maybe_person (key, label, last_seen) VALUES ('person:bob', 'Bob', 0)");
  });
  EXPECT_EQ(store.storageByDay().size(), 2u);
  EXPECT_EQ(store.distilCounts(), (quorvan::engine::DistilCounts{2, 0, 1}));

  auto moment = store.card("12", false);
  ASSERT_TRUE(moment);
  EXPECT_EQ(moment->kind, "moment");
  EXPECT_EQ(moment->snippet, "Mined title");
  EXPECT_EQ(moment->state, "focused");
  EXPECT_EQ(moment->src, 12);
  EXPECT_EQ(store.card("m:12", false), std::nullopt);
  EXPECT_EQ(store.card("+13", false)->snippet, "Other");
  EXPECT_EQ(store.card("artifact:s", true)->kind, "session");
  EXPECT_EQ(store.card("project:p", true)->kind, "project");
  EXPECT_EQ(store.card("person:ann", true)->snippet, "Ann");
  auto maybe = store.card("person:bob", true);
  EXPECT_EQ(maybe->state, "maybe");
  EXPECT_EQ(store.card("person:nobody", true), std::nullopt);

  auto tables = store.allTableNames();
  EXPECT_TRUE(std::is_sorted(tables.begin(), tables.end()));
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "sqlite_sequence"), 0);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "note_fts_data"), 1);

  // A time no day can be read from is a bad row the day read leaves out; the last day
  // it can read still counts.
  store.db().write([](Connection& c) {
    const std::string insert =
        "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
        "VALUES (?, ?, '{}', 'a', 'app', 'stamp', 'raw', 'full', 0, 'focused')";
    c.execute(insert, {20, 1741305600000.0});  // milliseconds
    c.execute(insert, {21, 1e13});
    c.execute(insert, {22, -86400.0 * 400});
    c.execute(insert, {23, 253402214400.0 - 43200});  // noon of the 30th of December 9999
  });
  const auto days = store.storageByDay();
  ASSERT_EQ(days.size(), 3u);
  EXPECT_TRUE(days.back().day.starts_with("9999-12-")) << days.back().day;
}

TEST(FramesAndReels, MovesLegacyReelRowsInPagesAndFindsTheNearestFrame) {
  EncryptedDataStore store(std::nullopt, std::nullopt, kCountsPass);
  const double t0 = 1741305600.0 + 3600;
  for (int i = 0; i < 70; ++i) store.frames().putReel("zoom:1", Instant(t0 + i), {1, 2, 3, 4});
  const auto day = FrameStore::day(Instant(t0));
  EXPECT_EQ(store.reelMeetings(day), std::vector<std::string>{"zoom:1"});
  EXPECT_EQ(store.moveReel(day, "zoom:1", 0), (quorvan::engine::ReelMoved{0, 0, false}));
  EXPECT_EQ(store.moveReel(day, "zoom:1", 1), (quorvan::engine::ReelMoved{32, 128, false}));
  EXPECT_EQ(store.moveReel(day, "zoom:1", 1 << 20), (quorvan::engine::ReelMoved{38, 152, true}));
  EXPECT_EQ(store.reel().instants("zoom:1").size(), 70u);
  EXPECT_EQ(store.frames().census(day), (FrameStore::Census{0, 0}));

  // The nearest frame: the legacy one wins a tie by its earlier instant.
  const Instant t(t0 + 500);
  store.frames().putReel("zoom:2", Instant(t.seconds - 2), {7});
  store.reel().put("zoom:2", Instant(t.seconds + 2), {8});
  EXPECT_EQ(store.reelFrame("zoom:2", t, 5)->image, (quorvan::engine::Bytes{7}));
  store.reel().put("zoom:2", Instant(t.seconds + 1), {9});
  EXPECT_EQ(store.reelFrame("zoom:2", t, 5)->image, (quorvan::engine::Bytes{9}));
  EXPECT_EQ(store.reelFrame("zoom:2", Instant(t.seconds + 10), 2), std::nullopt);

  // Frame pointers are unlinked in batches within one UTC day.
  store.db().write([&](Connection& c) {
    for (int i = 0; i < 6; ++i)
      c.execute(
          "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state, "
          "frame) VALUES (?, ?, '{}', 'a', 'app', 't', 'raw', 'full', 0, 'focused', 'h')",
          {i + 1, i < 5 ? 1741305600.0 + i : 1741305600.0 + 86400});
  });
  std::vector<std::int64_t> batches;
  for (int i = 0; i < 4; ++i) batches.push_back(store.clearFramePointers("2025-03-07", 2));
  EXPECT_EQ(batches, (std::vector<std::int64_t>{2, 2, 1, 0}));
  EXPECT_EQ(store.clearFramePointers("2025-02-30", 2), 0);
}

}  // namespace

namespace {

TEST(LegacyVecSweep, ClearsOnlyWhereTheOldTableExists) {
  quorvan::store::EncryptedDataStore store(std::nullopt, std::nullopt, kCountsPass);
  store.db().write([](Connection& c) {
    EXPECT_FALSE(LegacyVecSweep::present(c));
    EXPECT_FALSE(LegacyVecSweep::clear(c, 1));
    EXPECT_EQ(LegacyVecSweep::reArmedRefsHoldingLegacyRanges(c), 0);
    c.execute("CREATE TABLE moment_vec (ref INTEGER NOT NULL, lo INTEGER, hi INTEGER)");
    c.execute("INSERT INTO moment_vec (ref) VALUES (1), (1), (2)");
    c.execute("INSERT INTO mined_title (ref, up_to, title, rearm) VALUES ('m:2', 0, NULL, 1), ('m:1', 0, 't', 0)");
    EXPECT_EQ(LegacyVecSweep::reArmedRefsHoldingLegacyRanges(c), 1);
    EXPECT_TRUE(LegacyVecSweep::clear(c, 1));
    EXPECT_FALSE(LegacyVecSweep::clear(c, 1));
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_vec"), 1);
  });
}

}  // namespace

namespace {

TEST(NoteIndexHeal, SensesNothingOnAFreshStoreAndHealsFromTheNotes) {
  quorvan::store::EncryptedDataStore store(std::nullopt, std::nullopt, kCountsPass);
  EXPECT_EQ(store.noteIndexDrift(), std::nullopt);
  store.db().write([](Connection& c) {
    c.execute("INSERT INTO note (text, why, writer, created_at) VALUES ('alpha beta gamma', 'w', 'u', 0)");
    c.execute("INSERT INTO note (text, why, writer, created_at) VALUES ('delta', 'w', 'u', 0)");
  });
  auto healed = store.healNoteIndex();
  EXPECT_EQ(healed.rowsWritten, 2);
  EXPECT_EQ(healed.tokensWritten, 4);
  EXPECT_GE(healed.ms, 0.0);
  EXPECT_EQ(store.noteIndexDrift(), std::nullopt);
}

}  // namespace

// A store made in the place of one that went is kept above the ids that one handed out:
// each case's next memory id, beside a floor that must never lower what a store would
// hand out (a removed memory's id included).
TEST(StoreSettings, NewMemoryIdsStayAboveTheFloorGivenAndNeverGoBelowTheirOwn) {
  struct Case {
    const char* name;
    int written;        // memories written before the floor is set
    bool removeLast;    // the last of them removed again
    std::int64_t floor;
    std::int64_t next;  // the id the next memory gets
  };
  const Case cases[] = {
      {"a fresh store kept above another store's ids", 0, false, 41, 42},
      {"a store with memories kept above a higher floor", 3, false, 41, 42},
      {"a floor below the store's own ids lowers nothing", 5, false, 2, 6},
      {"a removed memory's id is not handed out again under a low floor", 5, true, 2, 6},
      {"no floor", 2, false, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptedDataStore store(std::nullopt, std::nullopt, kCountsPass);
    std::int64_t last = 0;
    for (int i = 0; i < c.written; ++i)
      last = store.notes().write("memory " + std::to_string(i), "why", "me", Instant(1));
    if (c.removeLast) {
      ASSERT_TRUE(store.notes().remove(last));
    }
    store.keepNoteIdsAbove(c.floor);
    EXPECT_EQ(store.noteIdsHandedOut(), std::max<std::int64_t>(c.next - 1, 0));
    EXPECT_EQ(store.notes().write("the next memory", "why", "me", Instant(2)), c.next);
    EXPECT_EQ(store.noteIdsHandedOut(), c.next);
  }
}
