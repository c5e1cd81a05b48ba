// Moment rows and reads, clean text and slices on the encrypted store: what only this
// store does (revisions, frames files, recall notices, raw-text slice fallback) and the
// edge cases the shared contract table leaves out.
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngineStore/Meetings/WordTimings.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"
#include "QuorvanEngineStoreTests/Timeline/TimelineStoreFixture.h"

namespace quorvan::testing {
namespace {

using engine::Bytes;
using engine::Instant;

class MomentTables : public TimelineStoreTest {};

TEST_F(MomentTables, EveryMomentWriteTakesExactlyOneRevision) {
  auto rev = [&] { return scalar<std::int64_t>("SELECT rev FROM store_rev").value_or(-1); };
  auto start = rev();
  store().append(moment(1, 10, "A", "a", engine::FocusState::live));
  EXPECT_EQ(rev(), start + 1);
  store().stampDwell(1, 3, 0, 0, false);
  store().close(99, 1, 0, 0, false);  // no row, still a revision
  EXPECT_EQ(rev(), start + 3);
  store().closeLingeringLive();
  store().closeLingeringLive();  // nothing live any more: still one each
  EXPECT_EQ(rev(), start + 5);
  EXPECT_EQ(scalar<std::int64_t>("SELECT rev FROM moment WHERE id = 1"), start + 4);
  // A failed append rolls its revision back with it.
  store().append(moment(2, 20, "B", "b", engine::FocusState::live));
  auto before = rev();
  EXPECT_ANY_THROW(store().append(moment(3, 30, "C", "c", engine::FocusState::live)));
  EXPECT_EQ(rev(), before);
}

TEST_F(MomentTables, AppendAndDeleteTellTheTextIndexAfterCommit) {
  store().append(moment(1, 10));
  store().putCleanText(1, "x", true, 0);
  store().putMomentSlices(1, {});
  store().deleteMoment(1);
  store().deleteMoment(7);  // unknown ids are still announced
  EXPECT_EQ(index->take(), (std::vector<std::string>{"changed:moment:1", "changed:moment:1", "changed:moment:1",
                                                     "delete:moment:1", "delete:moment:7"}));
  store().append(moment(2, 10, "A", "a", engine::FocusState::live));
  index->take();
  EXPECT_ANY_THROW(store().append(moment(3, 10, "B", "b", engine::FocusState::live)));
  EXPECT_TRUE(index->take().empty());
}

TEST_F(MomentTables, AppendingAnIdAgainDropsItsCleanTextAndSlices) {
  store().append(moment(1, 10), std::string("a\nb"), std::nullopt, {}, {}, std::nullopt);
  store().putCleanText(1, "a\nb", true, 0);
  store().putMomentSlices(1, {{0, 1, 2}});
  store().append(moment(1, 10), std::string("a\nb"), std::nullopt, {}, {}, std::nullopt);
  EXPECT_FALSE(store().cleanText(1));
  EXPECT_TRUE(store().momentSlices(1).empty());
  EXPECT_EQ(store().uncleanedMoments(10).size(), 1u);
}

TEST_F(MomentTables, AppendStoresLineBoxesPackedAndTheIndexRowsFollow) {
  std::vector<engine::TextLine> boxes{{"a", 0.5, 0.5, 0.25, 0.1}, {"b", 2.0, -1.0, 0.0, 0.0}};
  store().append(moment(1, 10, "Editor", "design review"), std::string("alpha beta"), boxes, {}, {}, std::nullopt);
  auto packed = store().lineBoxes(1);
  ASSERT_TRUE(packed);
  EXPECT_EQ(*packed, (Bytes{0x88, 0x13, 0x94, 0x11, 0xc4, 0x09, 0xe8, 0x03,  // 5000, 4500, 2500, 1000
                            0x10, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));  // clamped
  EXPECT_EQ(store().recallDocumentCount(engine::RecallTier::title), 1);
  store().append(moment(1, 10, "Editor", ""), std::nullopt, std::nullopt, {}, {}, std::nullopt);
  EXPECT_FALSE(store().lineBoxes(1));
  EXPECT_EQ(store().recallDocumentCount(engine::RecallTier::title), 0);
}

store::EncryptedDataStore::AppendedMoment appended(engine::Moment m, std::optional<std::string> text,
                                                  std::optional<engine::CleanText> clean = std::nullopt) {
  store::EncryptedDataStore::AppendedMoment a;
  a.moment = std::move(m);
  a.text = std::move(text);
  a.clean = std::move(clean);
  return a;
}

TEST_F(MomentTables, BatchAppendStoresEachMomentAsAppendWouldInOneWrite) {
  auto ids = [&](const std::string& table) {
    return store().db().read([&](sql::Connection& c) { return c.column<std::int64_t>("SELECT id FROM " + table + " ORDER BY id"); });
  };
  const auto start = scalar<std::int64_t>("SELECT rev FROM store_rev").value_or(-1);
  const engine::CleanText clean{"beta two", true, std::nullopt};
  store().appendBatch({appended(moment(3, 30), std::nullopt), appended(moment(1, 10, "Editor", "old"), "stale words"),
                       appended(moment(2, 20), "beta two", clean), appended(moment(1, 10, "Editor", "new"), "alpha one")});
  EXPECT_EQ(index->take(), (std::vector<std::string>{"changed:moment:3", "changed:moment:2", "changed:moment:1"}));
  EXPECT_EQ(store().moment(1)->title, "new");
  EXPECT_EQ(scalar<std::int64_t>("SELECT rev FROM store_rev"), start + 3);
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(DISTINCT rev) FROM moment WHERE rev > ?", {start}), 3);
  // Owed work as append leaves it: no text owes nothing, clean text settles its part.
  EXPECT_EQ(ids("moment_clean_owed"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids("moment_cut_owed"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(store().cleanText(2), clean);
  // Searchable once the call returns, the replaced text no longer.
  EXPECT_EQ(scalar<std::int64_t>("SELECT rowid FROM moment_text WHERE moment_text MATCH 'alpha'"), 1);
  EXPECT_FALSE(scalar<std::int64_t>("SELECT rowid FROM moment_text WHERE moment_text MATCH 'stale'"));
  EXPECT_EQ(store().recallDocumentCount(engine::RecallTier::title), 3);

  // A batch that fails anywhere (a second live moment) stores none of it.
  EXPECT_ANY_THROW(store().appendBatch({appended(moment(10, 40, "A", "a", engine::FocusState::live), "ten"),
                                        appended(moment(11, 50, "B", "b", engine::FocusState::live), "eleven")}));
  EXPECT_FALSE(store().moment(10));
  EXPECT_EQ(scalar<std::int64_t>("SELECT rev FROM store_rev"), start + 3);
  EXPECT_EQ(ids("moment_clean_owed"), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(index->take().empty());
}

// A batch past one insert statement's run, whose ids in three runs replace what some
// of them held (a moment with its clean text, slices and entity, and a clean text left
// with no moment): every moment of it is stored once with its text, clean text, title
// entry and revision, and nothing an id held before outlives it.
TEST_F(MomentTables, ALargeBatchKeepsEveryRowAndReplacesWhatItsIdsHeld) {
  const auto count = [&](const std::string& sql) { return scalar<std::int64_t>(sql).value_or(-1); };
  store().append(moment(5, 5, "Editor", "old five"), std::string("stale words"), std::nullopt, {"project:old"}, {},
                 std::nullopt);
  store().putCleanText(5, "stale words", true, 0);
  store().putMomentSlices(5, {{0, 0, 1}});
  exec("INSERT INTO moment_clean (id, text, provenance) VALUES (70, 'orphan', 'verbatim')");
  const auto start = count("SELECT rev FROM store_rev");

  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 64; ++id) ids.push_back(id);
  ids.push_back(70);
  ids.push_back(200);
  std::vector<store::EncryptedDataStore::AppendedMoment> batch;
  std::int64_t cleaned = 0;
  for (const auto id : ids) {
    const std::string words = "fresh words " + std::to_string(id);
    std::optional<engine::CleanText> clean;
    if (id % 2 == 0) {
      clean = engine::CleanText{words, true, std::nullopt};
      ++cleaned;
    }
    batch.push_back(appended(moment(id, 10.0 * id, "Editor", "page " + std::to_string(id)), words, clean));
  }
  store().appendBatch(batch);

  const auto n = static_cast<std::int64_t>(ids.size());
  EXPECT_EQ(count("SELECT count(*) FROM moment"), n);
  EXPECT_EQ(count("SELECT count(DISTINCT rev) FROM moment WHERE rev > " + std::to_string(start)), n);
  EXPECT_EQ(count("SELECT rev FROM store_rev"), start + n);
  EXPECT_EQ(count("SELECT count(*) FROM moment_text"), n);
  EXPECT_EQ(count("SELECT count(*) FROM moment_clean"), cleaned);
  EXPECT_EQ(store().recallDocumentCount(engine::RecallTier::title), n);
  EXPECT_EQ(count("SELECT count(*) FROM moment_cut_owed"), n);
  EXPECT_EQ(count("SELECT count(*) FROM moment_clean_owed"), n - cleaned);
  EXPECT_EQ(store().moment(200)->title, "page 200");
  EXPECT_EQ(store().moment(5)->title, "page 5");
  EXPECT_EQ(count("SELECT count(*) FROM moment_text WHERE moment_text MATCH 'stale'"), 0);
  EXPECT_FALSE(store().cleanText(5));
  EXPECT_TRUE(store().momentSlices(5).empty());
  EXPECT_EQ(count("SELECT count(*) FROM moment_entity WHERE moment = 5"), 0);
  EXPECT_EQ(store().cleanText(70)->text, "fresh words 70");
}

// How many times a full-text table has written new words into a segment of its own,
// from the write counter of its structure record.
std::uint64_t segmentWrites(store::EncryptedDataStore& s, const std::string& table) {
  const auto block = s.db().read([&](sql::Connection& c) {
    return c.scalar<engine::Bytes>("SELECT block FROM " + table + "_data WHERE id = 10");
  });
  if (!block) return 0;
  std::size_t i = 4;  // the cookie
  if (block->size() >= 8 && (*block)[4] == 0xff && (*block)[5] == 0 && (*block)[6] == 0 && (*block)[7] == 1) i = 8;
  auto varint = [&] {
    std::uint64_t v = 0;
    for (int n = 0; i < block->size(); ++n) {
      const auto b = (*block)[i++];
      if (n == 8) return (v << 8) | b;
      v = (v << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    return v;
  };
  varint();  // levels
  varint();  // segments
  return varint();
}

TEST_F(MomentTables, BatchAppendWritesEachTextTableOnce) {
  // Each moment of a batch used to leave a segment of its own in every text table,
  // which the merges then had to rewrite again and again.
  std::vector<store::EncryptedDataStore::AppendedMoment> batch;
  for (std::int64_t id = 1; id <= 40; ++id)
    batch.push_back(appended(moment(id, 10.0 * id, "Editor", "page " + std::to_string(id)), "words of " + std::to_string(id)));
  const auto text = segmentWrites(store(), "moment_text");
  const auto titles = segmentWrites(store(), "title_fts");
  store().appendBatch(batch);
  EXPECT_EQ(segmentWrites(store(), "moment_text"), text + 1);
  EXPECT_EQ(segmentWrites(store(), "title_fts"), titles + 1);
}

TEST_F(MomentTables, DeleteDropsTheBankedCubesOfTheMomentsLocalDay) {
  engine::SystemTimeZone::ScopedOverride zone("Europe/Berlin");
  // 2026-06-10 23:30 in Berlin (UTC+2) is 21:30 UTC.
  auto at = engine::WallClock::span("2026-06-10")->start.seconds + 23.5 * 3600;
  store().append(moment(1, at));
  for (const char* day : {"2026-06-07", "2026-06-08", "2026-06-10", "2026-06-12", "2026-06-13"}) {
    for (const char* z : {"Europe/Berlin", "Asia/Tokyo"}) {
      exec("INSERT INTO day_hours (day, zone, moments, max_rev, cube, derived_at) VALUES (?, ?, 0, 0, '[]', 0)",
           {day, z});
    }
  }
  store().deleteMoment(1);
  auto left = store().db().read([](sql::Connection& c) {
    return c.column<std::string>("SELECT day || ' ' || zone FROM day_hours ORDER BY day, zone");
  });
  EXPECT_EQ(left, (std::vector<std::string>{"2026-06-07 Asia/Tokyo", "2026-06-07 Europe/Berlin",
                                            "2026-06-08 Europe/Berlin", "2026-06-12 Europe/Berlin",
                                            "2026-06-13 Asia/Tokyo", "2026-06-13 Europe/Berlin"}));
}

TEST_F(MomentTables, ScreenshotsAreFiledByUtcDayAndShared) {
  Bytes shot(64, 7), thumb(8, 1);
  const double day1 = 1781049600;  // 2026-06-10 00:00 UTC
  store().append(moment(1, day1 + 100));
  store().append(moment(2, day1 + 200));
  store().append(moment(3, day1 + 86400 + 5));
  store().putFrame(1, shot, Instant(day1 + 100));
  store().putFrame(2, shot, Instant(day1 + 200));
  store().putFrame(3, shot, Instant(day1 + 86400 + 5));
  store().putThumbnail(shot, thumb, Instant(day1 + 100));
  EXPECT_EQ(store().frameHash(1), engine::Sha256::hex(std::string(shot.begin(), shot.end())));
  EXPECT_EQ(store().frame(2), std::optional<Bytes>(shot));
  EXPECT_EQ(store().thumbnail(1), std::optional<Bytes>(thumb));
  EXPECT_FALSE(store().thumbnail(3));  // its day file has no thumbnail
  EXPECT_EQ(store().frames().blobCount("2026-06-10"), 1);
  EXPECT_EQ(store().frames().blobCount("2026-06-11"), 1);
  EXPECT_EQ(store().framedMoments({1, 2, 3, 4}), (std::set<std::int64_t>{1, 2, 3}));
  // A removed day file answers absent, not an error.
  store().frames().dropDay("2026-06-11");
  EXPECT_FALSE(store().frame(3));
  EXPECT_FALSE(store().frame(99));
}

TEST_F(MomentTables, BatchReadsChunkLongIdLists) {
  store().db().write([](sql::Connection& c) {
    for (int i = 1; i <= 1200; ++i) {
      c.execute(
          "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
          "VALUES (?, ?, '{\"bundle\":\"b\",\"number\":1}', 'A', 'app', 't', 'raw', 'full', 1, 'focused')",
          {i, static_cast<double>(i)});
    }
  });
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 1300; ++i) ids.push_back(i);
  EXPECT_EQ(store().at(ids).size(), 1200u);
  auto rows = store().rollupRows(ids);
  EXPECT_EQ(rows.size(), 1200u);
  EXPECT_TRUE(rows[600].refs.empty());
}

TEST_F(MomentTables, SessionTailsAndExcerpts) {
  std::string longText(100, 'x');
  longText += "ENDING";
  store().append(moment(1, 10), longText, std::nullopt, {}, {}, std::string("s1"));
  store().append(moment(2, 20), std::string("short"), std::nullopt, {}, {}, std::string("s1"));
  store().append(moment(3, 30), std::nullopt, std::nullopt, {}, {}, std::string("s1"));
  auto tails = store().sessionMoments("s1", 10, 10);
  ASSERT_EQ(tails.size(), 3u);
  EXPECT_EQ(tails[0].id, 3);
  EXPECT_EQ(tails[0].text, "");
  EXPECT_EQ(tails[1].text, "short");
  EXPECT_EQ(tails[2].text, "xxxxENDING");
  EXPECT_TRUE(store().sessionMoments("s1", 0, 10).empty());

  auto meet = moment(4, 1000);
  meet.sequence = engine::Sequence::meeting("zoom", "abc");
  store().append(meet, std::string("nothing relevant"), std::nullopt, {}, {}, std::nullopt);
  store().putReelText("meeting:zoom:abc", "roadmap for the quarter", std::nullopt, Instant(1500));
  store().putReelText("meeting:zoom:abc", "roadmap again late", std::nullopt, Instant(1700));
  engine::Match q{"roadmap", "roadmap", {"roadmap"}};
  EXPECT_EQ(store().matchExcerpt(4, q), std::optional<std::string>("roadmap for the quarter"));
  engine::Match own{"relevant", "relevant", {"relevant"}};
  EXPECT_EQ(store().matchExcerpt(4, own), std::optional<std::string>("nothing relevant"));
  engine::Match late{"late", "late", {"late"}};
  EXPECT_FALSE(store().matchExcerpt(4, late));  // 700 s after the moment
  EXPECT_FALSE(store().matchExcerpt(4, engine::Match{}));
}

TEST_F(MomentTables, WindowsAtCarryMinedTitles) {
  store().append(moment(1, 10, "A", "raw a"));
  store().append(moment(2, 10, "B", "raw b"));
  exec("INSERT INTO mined_title (ref, up_to, title, rearm) VALUES ('m:2', 0, 'Mined B', 0)");
  auto ws = store().windowsAt(1);
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_FALSE(ws[0].minedTitle);
  EXPECT_EQ(ws[1].minedTitle, std::optional<std::string>("Mined B"));
  EXPECT_FALSE(store().moment(2)->minedTitle);
}

TEST_F(MomentTables, SliceTextsFallBackToRawTextAndSkipEmptyRanges) {
  store().append(moment(1, 10), std::string("r0\nr1\nr2"), std::nullopt, {}, {}, std::nullopt);
  store().append(moment(2, 20), std::string("raw"), std::nullopt, {}, {}, std::nullopt);
  store().putCleanText(2, "c1\nc2", false, 1);
  store().putMomentSlices(1, {{0, 1, 1}});  // no clean row: raw lines 1..1, unshifted
  store().putMomentSlices(2, {{0, 5, 6}});  // beyond the last line
  auto texts = store().sliceTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].moment, 1);
  EXPECT_EQ(texts[0].text, "r1");
}

TEST_F(MomentTables, SliceTextsComeAMomentAtATimeEachMomentOnceCleanAndRawAlike) {
  // Moments cut and not, interleaved, over more than one batch of raw moments.
  std::map<std::int64_t, std::vector<std::string>> expected;
  for (std::int64_t id = 1; id <= 600; ++id) {
    store().append(moment(id, static_cast<double>(id)), "a" + std::to_string(id) + "\nb\nc", std::nullopt, {}, {},
                   std::nullopt);
    if (id % 3 == 0) {
      store().putCleanText(id, "k" + std::to_string(id) + "\nl", true, 0);
      store().putMomentSlices(id, {{0, 1, 1}, {1, 2, 2}});
      expected[id] = {"k" + std::to_string(id), "l"};
    } else if (id % 3 == 1) {
      store().putMomentSlices(id, {{0, 0, 0}, {1, 1, 2}});  // raw lines, unshifted
      expected[id] = {"a" + std::to_string(id), "b c"};
    }  // and a third with no slices: never handed on
  }
  std::map<std::int64_t, std::vector<std::string>> seen;
  std::int64_t calls = 0;
  store().eachMomentSliceTexts([&](std::int64_t moment, std::vector<std::string> texts) {
    ++calls;
    EXPECT_TRUE(seen.emplace(moment, std::move(texts)).second) << "moment " << moment << " handed on twice";
  });
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(calls, static_cast<std::int64_t>(expected.size()));
  std::vector<engine::MomentText> flat;
  for (const auto& [moment, texts] : expected) {
    for (const auto& t : texts) flat.push_back({moment, t});
  }
  EXPECT_EQ(store().sliceTexts(), flat);  // the whole read, in moment order, is the same texts
}

TEST_F(MomentTables, TitleTextsPreferNonEmptyMinedTitles) {
  store().append(moment(1, 10, "A", "raw one"));
  store().append(moment(2, 20, "B", "  "));
  store().append(moment(3, 30, "C", "raw three"));
  store().append(moment(4, 40, "D", "\u00a0\u3000"));  // Unicode blanks only
  exec("INSERT INTO mined_title (ref, up_to, title, rearm) VALUES ('m:2', 0, '', 0), ('m:3', 0, 'mined', 0)");
  auto titleTexts = store().momentTitleTexts();
  ASSERT_EQ(titleTexts.size(), 2u);
  EXPECT_EQ(titleTexts[0].text, "raw one");
  EXPECT_EQ(titleTexts[1].text, "mined \u00b7 raw three");  // the window's own title kept beside it
}

TEST_F(MomentTables, CleanTextHeadsAndProvenanceWords) {
  store().putCleanText(1, "abcdef", true, 0);
  exec("INSERT INTO moment_clean (rowid, text, provenance) VALUES (2, 't', 'stripped:x'), (3, 't', 'other')");
  EXPECT_EQ(store().cleanTextHeads({1, 9}, 3), (std::map<std::int64_t, std::string>{{1, "abc"}}));
  EXPECT_TRUE(store().cleanTextHeads({1}, 0).empty());
  EXPECT_EQ(*store().cleanText(2), (engine::CleanText{"t", false, std::nullopt}));
  EXPECT_EQ(*store().cleanText(3), (engine::CleanText{"t", false, std::nullopt}));
  EXPECT_EQ(scalar<std::string>("SELECT provenance FROM moment_clean WHERE rowid = 1"), "verbatim");
}

TEST_F(MomentTables, ChapterDwellFreezesWhenSealed) {
  auto m = moment(1, 10);
  m.dwellAttended = 30;
  store().append(m);
  engine::DistChapter sealed{"ch:1", {1}, engine::ChapterKind::work, Instant(10), Instant(20), true,
                             engine::TitleState::pending(), {}, 999};
  engine::DistChapter live{"ch:2", {1}, engine::ChapterKind::work, Instant(30), Instant(40), false,
                           engine::TitleState::pending(), {}, 999};
  store().reconcileChapters({sealed, live});
  store().close(1, 50, 0, 0, false);
  EXPECT_EQ(store().chapter("ch:1")->dwell, 30);
  EXPECT_EQ(store().chapter("ch:2")->dwell, 50);
  exec("UPDATE chapter SET title_state = 'titled', title = NULL WHERE id = 'ch:2'");
  EXPECT_EQ(store().chapter("ch:2")->titleState, engine::TitleState::titled(""));
  exec("UPDATE chapter SET title_state = 'odd', title = 'x' WHERE id = 'ch:2'");
  EXPECT_EQ(store().chapter("ch:2")->titleState, engine::TitleState::pending());
}

// The list of every chapter (members and links gathered for all at once) reads each
// chapter as its own read does, whatever the order of ids and starts.
TEST_F(MomentTables, EveryChapterReadsAsItsOwnRead) {
  for (std::int64_t id = 1; id <= 6; ++id) store().append(moment(id, 10 * id));
  std::vector<engine::DistChapter> chapters;
  for (const auto& [id, start, members] : std::vector<std::tuple<std::string, double, std::vector<std::int64_t>>>{
           {"ch:10", 10, {3, 1, 2}}, {"ch:2", 40, {4}}, {"ch:3", 25, {}}, {"ch:1", 50, {6, 5}}}) {
    chapters.push_back({id, members, engine::ChapterKind::work, Instant(start), Instant(start + 5), true,
                        engine::TitleState::pending(), {}, 0});
  }
  store().reconcileChapters(chapters);
  store().attachChapterLink("ch:2", "ticket:T-2");
  store().attachChapterLink("ch:2", "project:p");
  store().attachChapterLink("ch:10", "project:q");
  store().titleChapter("ch:3", "Third");
  const auto all = store().chapters();
  ASSERT_EQ(all.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& c : all) {
    ids.push_back(c.id);
    EXPECT_EQ(c, *store().chapter(c.id)) << c.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ch:10", "ch:3", "ch:2", "ch:1"}));
  EXPECT_EQ(all[0].momentIDs, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(all[2].links, (std::vector<std::string>{"project:p", "ticket:T-2"}));
  EXPECT_TRUE(all[1].momentIDs.empty());

  // The titling chore's short list: sealed and untitled, the same heads as the whole
  // list gives (an open chapter and a titled one are left out).
  store().reconcileChapters({{"ch:open", {5}, engine::ChapterKind::work, Instant(60), Instant(65), false,
                              engine::TitleState::pending(), {}, 0}});
  std::vector<std::string> untitled;
  for (const auto& c : store().untitledSealedChapters()) {
    untitled.push_back(c.id);
    const auto whole = *store().chapter(c.id);
    EXPECT_EQ(std::tie(c.start, c.end, c.sealed, c.dwell, c.titleState),
              std::tie(whole.start, whole.end, whole.sealed, whole.dwell, whole.titleState));
  }
  EXPECT_EQ(untitled, (std::vector<std::string>{"ch:10", "ch:2", "ch:1"}));
  std::vector<std::string> byDefault;
  for (const auto& c : store().engine::DataStore::untitledSealedChapters()) byDefault.push_back(c.id);
  EXPECT_EQ(byDefault, untitled);
}

TEST_F(MomentTables, DayReadsUseMinedTitlesAndAgentSubs) {
  auto a = moment(1, 100, "Terminal", "zsh");
  a.sub = engine::Sub::agent("codex", "own-session");
  a.dwellAI = 40;
  auto b = moment(2, 110, "Terminal", "zsh");
  b.sub = engine::Sub::url("https://x.test/");
  auto c = moment(3, 120, "Editor", "raw");
  store().append(a, std::nullopt, std::nullopt, {"session:codex:s1", "parent:claude:p:1"}, {}, std::nullopt);
  store().append(b, std::nullopt, std::nullopt, {"session:codex:s1"}, {}, std::nullopt);
  store().append(c);
  exec("INSERT INTO mined_title (ref, up_to, title, rearm) VALUES ('m:3', 0, 'Mined', 0), ('m:1', 0, NULL, 0)");
  auto agents = store().dayAgentThreads(Instant(0), Instant(1000));
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].tool, "codex");
  EXPECT_EQ(agents[0].session, "s1");
  EXPECT_EQ(agents[0].parentTool, std::optional<std::string>("claude"));
  EXPECT_EQ(agents[0].parentSession, std::optional<std::string>("p:1"));
  EXPECT_EQ(agents[0].ai, 40);
  EXPECT_EQ(agents[0].title, "zsh");
  auto ledger = store().dayLedger(Instant(0), Instant(1000), 0);
  EXPECT_EQ(ledger[2].title, "Mined");
  auto attention = store().attentionSamples(Instant(0), Instant(1000));
  ASSERT_EQ(attention.size(), 3u);
  EXPECT_FALSE(attention[0].url);
  EXPECT_EQ(attention[1].url, std::optional<std::string>("https://x.test/"));
  EXPECT_TRUE(attention[2].focused);
  auto labels = store().attentionByWindowSub();
  ASSERT_EQ(labels.size(), 3u);  // the agent sub folds into its window's no-sub entry
  EXPECT_EQ(labels[0].first.substr(labels[0].first.size() - 5), "|none");
}

TEST(WordTimingsText, EncodesShortestDecimalsAndDecodesOnlyEvenArrays) {
  using store::WordTimings;
  std::vector<engine::WordStamp> two{{Instant(100), Instant(100.4)}, {Instant(100.5), Instant(101.25)}};
  EXPECT_EQ(WordTimings::encode(two), "[100.0,100.4,100.5,101.25]");
  EXPECT_EQ(WordTimings::encode({{Instant(1781049600.125), Instant(1781049601)}}), "[1781049600.125,1781049601.0]");
  EXPECT_EQ(WordTimings::decode(WordTimings::encode(two)), two);
  struct Case {
    const char* text;
    std::size_t words;
  };
  for (const auto& c : {Case{"[]", 0}, Case{"[1.0,2.0,3.0]", 0}, Case{"[1.0,2.0]", 1}, Case{"not json", 0},
                        Case{"{\"a\":1}", 0}, Case{"[1,\"x\"]", 0}, Case{"", 0}}) {
    EXPECT_EQ(WordTimings::decode(c.text).size(), c.words) << c.text;
  }
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

// The moments changed since a revision come in id order and each once, whether a few
// changed (found by the rev index) or many (one walk of the table): ids whose rev moved
// past later ones' included.
TEST_F(MomentTables, MomentsSinceARevisionComeInIdOrderFewOrMany) {
  for (std::int64_t id = 1; id <= 20; ++id) store().append(moment(id, 10.0 * static_cast<double>(id)));
  const auto columns = scalar<std::string>(
      "SELECT group_concat(name) FROM pragma_table_info('moment') WHERE name NOT IN ('id', 'rev')");
  ASSERT_TRUE(columns);
  const std::int64_t last = 100 + store::EncryptedDataStore::momentsSortedAtMost + 300;
  exec("WITH RECURSIVE n(k) AS (SELECT 100 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
       "INSERT INTO moment (id, rev, " + *columns + ") SELECT k, k + 1000, " + *columns +
           " FROM n, moment WHERE moment.id = 1",
       {last});
  exec("UPDATE moment SET rev = 99999 WHERE id IN (3, 7)");
  const auto changed = [&](std::int64_t since) {
    return store().db().read([&](sql::Connection& c) {
      return c.column<std::int64_t>("SELECT id FROM moment WHERE rev > ? ORDER BY id", {since});
    });
  };
  struct Case {
    const char* what;
    std::int64_t since;
  };
  for (const auto& c : {Case{"two, above every later id", 99998}, Case{"a dozen", last + 1000 - 10},
                        Case{"more than are sorted", 1000 + 150}, Case{"every moment", 0}}) {
    std::vector<std::int64_t> streamed;
    store().eachMomentSince(c.since, [&](engine::Moment&& m) { streamed.push_back(m.id); });
    const auto want = changed(c.since);
    EXPECT_EQ(streamed, want) << c.what;
    EXPECT_GE(want.size(), 2u) << c.what;
  }
  EXPECT_GT(changed(1000 + 150).size(), static_cast<std::size_t>(store::EncryptedDataStore::momentsSortedAtMost));
}

// A row an old store holds that no read can use (a window that is not JSON, a dwell
// held as a word, a focus state no build wrote) is left out of each read that needs the
// column, kept by the reads that do not, never thrown out of a read, and counted once.
TEST_F(MomentTables, ARowThatCannotBeReadIsLeftOutOfEveryReadThatNeedsItAndCounted) {
  for (std::int64_t id = 1; id <= 5; ++id) store().append(moment(id, 100.0 * static_cast<double>(id)));
  exec("UPDATE moment SET window = 'not json' WHERE id = 3");
  exec("UPDATE moment SET dwell_attended = 'abc' WHERE id = 4");
  exec("UPDATE moment SET focus_state = 'sideways' WHERE id = 5");
  store::UnreadableRows::forget();
  const auto ids = [](const auto& rows, auto id) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(id(r));
    return out;
  };
  const auto momentID = [](const engine::Moment& m) { return m.id; };
  const std::vector<std::int64_t> whole{1, 2};
  EXPECT_EQ(ids(store().moments(), momentID), whole);
  EXPECT_EQ(ids(store().moments(std::int64_t{0}).rows, momentID), whole);
  EXPECT_EQ(ids(store().moments(0.0, 0), momentID), whole);
  std::vector<std::int64_t> streamed;
  const auto rev = store().eachMomentSince(0, [&](engine::Moment&& m) { streamed.push_back(m.id); });
  EXPECT_EQ(streamed, whole);
  EXPECT_EQ(rev, store().moments(std::int64_t{0}).rev);
  for (std::int64_t id = 1; id <= 5; ++id) EXPECT_EQ(store().moment(id).has_value(), id <= 2) << id;
  // The day reads need only some columns: a row is kept by those it can serve.
  const Instant from(0), to(1000);
  EXPECT_EQ(store().dayLedger(from, to, 0).size(), 4u);  // all but the word dwell
  EXPECT_EQ(store().daySamples(from, to).size(), 3u);    // the dwell and the focus state are read
  EXPECT_EQ(store().attentionSamples(from, to).size(), 5u);  // it reads neither
  std::vector<std::int64_t> rolled;
  for (const auto& [id, row] : store().rollupRows({1, 2, 3, 4, 5})) rolled.push_back(id);
  EXPECT_EQ(rolled, (std::vector<std::int64_t>{1, 2, 3}));
  // Each unreadable row counts once, however many reads met it.
  EXPECT_EQ(store::UnreadableRows::count().rows, 3);
  EXPECT_NE(store::UnreadableRows::sentence().find("3 stored rows could not be read"), std::string::npos)
      << store::UnreadableRows::sentence();
  store::UnreadableRows::forget();
  EXPECT_EQ(store::UnreadableRows::sentence(), "");
}

// Times that are numbers but no date (9.2e18, 1e299, -1e15) or words: the moment or
// note is named in health by the daemon's first look, before any read asks for it, and
// it is left out of the reads; the rows whose times are dates (the epoch itself, a
// year 9998 moment) are neither named nor left out.
TEST_F(MomentTables, MomentsAndNotesWithoutADateAreNamedAtTheFirstLook) {
  struct Case {
    const char* at;  // SQL literal
    bool named;
  };
  const Case cases[] = {{"9.2e18", true},  {"1e299", true}, {"-1e15", true}, {"9223372036854775807", true},
                        {"'noon'", true},  {"-1", true},    {"0", false},    {"253370764800", false},
                        {"1786000000", false}};
  std::int64_t id = 0;
  std::set<std::string> expected;
  for (const auto& c : cases) {
    ++id;
    store().append(moment(id, 1786000000.0 + static_cast<double>(id)));
    exec(std::string("UPDATE moment SET at = ") + c.at + " WHERE id = ?", {id});
    exec(std::string("INSERT INTO note (id, text, why, writer, created_at, kind, path) VALUES (?, 'n', 'why', 'claude', ") +
             c.at + ", 'note', '/')",
         {id});
    if (c.named) {
      expected.insert("moment:" + std::to_string(id));
      expected.insert("note:" + std::to_string(id));
    }
  }
  store::UnreadableRows::forget();
  EXPECT_EQ(store().noteRowsWithoutADate(), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(store::UnreadableRows::count().rows, static_cast<std::int64_t>(expected.size()))
      << store::UnreadableRows::sentence();
  const auto said = store::UnreadableRows::sentence();
  EXPECT_NE(said.find("(moment:1 and 5 more; note:1 and 5 more)"), std::string::npos) << said;
  // The reads leave out the same rows, counted once.
  std::set<std::int64_t> read;
  for (const auto& m : store().moments()) read.insert(m.id);
  std::shared_ptr<engine::NotesStore> notes = store().notesStore();
  std::set<std::int64_t> listed;
  for (const auto& n : notes->notes()) listed.insert(n.id);
  id = 0;
  for (const auto& c : cases) {
    ++id;
    SCOPED_TRACE(c.at);
    EXPECT_EQ(read.count(id), c.named ? 0u : 1u);
    EXPECT_EQ(listed.count(id), c.named ? 0u : 1u);
  }
  EXPECT_EQ(store::UnreadableRows::count().rows, static_cast<std::int64_t>(expected.size()));
  store::UnreadableRows::forget();
}

// The whole-store stream of moment texts skips a moment whose own columns cannot be
// read, with its slices, and hands its neighbours their own texts.
TEST_F(MomentTables, TheMomentTextStreamSkipsAnUnreadableMomentWithItsSlices) {
  for (std::int64_t id = 1; id <= 3; ++id) {
    store().append(moment(id, 100.0 * static_cast<double>(id)));
    const auto n = std::to_string(id);
    store().putCleanText(id, "a" + n + "\nb" + n, true, 0);
    store().putMomentSlices(id, {{0, 1, 1}, {1, 2, 2}});
  }
  exec("UPDATE moment SET at = 'noon' WHERE id = 2");
  store::UnreadableRows::forget();
  std::map<std::int64_t, std::vector<std::string>> got;
  store().eachMomentText([&](std::int64_t id, Instant, std::string_view, std::vector<std::string> slices) {
    got[id] = std::move(slices);
  });
  EXPECT_EQ(got, (std::map<std::int64_t, std::vector<std::string>>{{1, {"a1", "b1"}}, {3, {"a3", "b3"}}}));
  EXPECT_EQ(store::UnreadableRows::count().rows, 1) << store::UnreadableRows::sentence();
  store::UnreadableRows::forget();
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

// Text is UTF-8 at the door: what a moment write stores reads back as characters, the
// bytes of valid text unchanged, a stray Latin-1 byte as its character.
TEST_F(MomentTables, AMomentWriteStoresItsTextsAsUTF8) {
  const std::pair<std::string, std::string> cases[] = {
      {"na\xC3\xAFve \xE4\xBC\x9A\xE8\xAD\xB0", "na\xC3\xAFve \xE4\xBC\x9A\xE8\xAD\xB0"},  // kept as it is
      {"Caf\xE9", "Caf\xC3\xA9"},                                                          // Latin-1 é
      {"Jos\xE9 \xC3\xA9", "Jos\xC3\xA9 \xC3\xA9"},                                        // mixed
      {"\xC3", "\xC3\x83"},                                                                // a cut character
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},                                        // a surrogate
  };
  std::int64_t id = 0;
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(stored);
    ++id;
    auto m = moment(id, 100.0 * static_cast<double>(id), "App " + given, "Title " + given);
    store().append(m, "screen " + given, std::nullopt, {}, {}, std::nullopt);
    EXPECT_EQ(scalar<std::string>("SELECT title FROM moment WHERE id = ?", {id}), "Title " + stored);
    EXPECT_EQ(scalar<std::string>("SELECT app FROM moment WHERE id = ?", {id}), "App " + stored);
    EXPECT_EQ(store().text(id), "screen " + stored);
    ASSERT_TRUE(store().moment(id));
    EXPECT_EQ(store().moment(id)->title, "Title " + stored);
  }
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

// Every table's reads skip a row an old build left that they cannot read, count it, and
// serve the rest: a note, a transcript line, a chapter. Each bad row beside a good one
// of its table, read by every read of that table.
TEST_F(MomentTables, NotesLinesAndChaptersLeaveOutARowTheyCannotReadAndServeTheRest) {
  std::shared_ptr<engine::NotesStore> notes = store().notesStore();
  for (int i = 1; i <= 4; ++i)
    exec("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES (?, 'why', 'claude', ?, 'note', '/')",
         {"note " + std::to_string(i), 1786000000.0 + i});
  exec("UPDATE note SET created_at = 'now' WHERE id = 2");
  exec("UPDATE note SET created_at = X'00' WHERE id = 3");
  exec("UPDATE note SET edited_at = 'later' WHERE id = 4");
  store().putUtterance("meeting:zoom:1", "kept line", "them", std::string("Ana"), Instant(1786000100), 1);
  store().putUtterance("meeting:zoom:1", "lost line", "them", std::string("Ana"), Instant(1786000200), 2);
  exec("UPDATE utterance_text SET text = NULL WHERE text = 'lost line'");
  std::vector<engine::DistChapter> chapters;
  for (int i = 1; i <= 3; ++i) {
    engine::DistChapter ch;
    ch.id = "c" + std::to_string(i);
    ch.start = Instant(1786000000.0 + 1000 * i);
    ch.end = Instant(1786000500.0 + 1000 * i);
    chapters.push_back(ch);
  }
  store().reconcileChapters(chapters);
  exec("UPDATE chapter SET sealed = 'maybe' WHERE id = 'c2'");
  exec("UPDATE chapter SET kind = 'zzz' WHERE id = 'c3'");
  store::UnreadableRows::forget();

  const auto noteIDs = [](const std::vector<engine::Note>& list) {
    std::vector<std::int64_t> out;
    for (const auto& n : list) out.push_back(n.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::int64_t> good{1};
  EXPECT_EQ(noteIDs(notes->notes()), good);
  EXPECT_EQ(noteIDs(notes->notesByKind("note", std::nullopt, std::nullopt)), good);
  EXPECT_EQ(notes->noteTexts().size(), 2u) << "the text rows need no edit time: the edited note is kept";
  for (std::int64_t id = 1; id <= 4; ++id) EXPECT_EQ(notes->note(id).has_value(), id == 1) << id;
  const auto lines = store().utterances("meeting:zoom:1", std::nullopt, 100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "kept line");
  std::vector<std::string> spanned;
  for (const auto& ch : store().chaptersInSpan(Instant(0), Instant(2e9))) spanned.push_back(ch.id);
  EXPECT_EQ(spanned, std::vector<std::string>{"c1"});
  EXPECT_TRUE(store().chapter("c1"));
  EXPECT_FALSE(store().chapter("c2"));
  EXPECT_EQ(store().chapters().size(), 1u);
  EXPECT_EQ(store::UnreadableRows::count().rows, 6) << store::UnreadableRows::sentence();

  // Each is named by what a person finds it by: a note by its id, a chapter by when it
  // starts (its day and clock time) and its id; never a digest.
  const auto named = [](const std::function<void()>& read) {
    store::UnreadableRows::forget();
    read();
    return store::UnreadableRows::count().lastRow;
  };
  EXPECT_EQ(named([&] { notes->note(2); }), "note:2");
  const Instant c3Start(1786003000.0);
  EXPECT_EQ(named([&] { store().chapter("c3"); }),
            "chapter starting " + engine::WallClock::dayString(c3Start) + " " + engine::WallClock::hhmm(c3Start) + " (c3)");
  exec("UPDATE chapter SET start = 'tuesday' WHERE id = 'c1'");
  EXPECT_EQ(named([&] { store().chapter("c1"); }), "chapter starting \"tuesday\" (c1)");
  store::UnreadableRows::forget();
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

// The stamp's count is kept by the moment table's triggers. A table that lost them (a
// migration's rebuild drops the old table's) and was written meanwhile is counted
// afresh at the next open; a store that kept them is not.
TEST_F(MomentTables, TheMomentTallyIsCountedAfreshWhenItsTriggersWereLost) {
  for (std::int64_t id = 1; id <= 4; ++id) store().append(moment(id, 10.0 * static_cast<double>(id)));
  EXPECT_EQ(store().momentStamp().count, 4);
  struct Case {
    std::string what;
    std::string sql;
    std::int64_t countAfterReopen;
  };
  for (const auto& c : {Case{"triggers kept, a row removed", "DELETE FROM moment WHERE id = 4", 3},
                        Case{"triggers dropped, a row removed",
                             "DROP TRIGGER moment_tally_out; DROP TRIGGER moment_tally_in; DELETE FROM moment WHERE id = 3",
                             2}}) {
    exec(c.sql);
    holder.store.reset();
    holder.store = std::make_unique<store::EncryptedDataStore>((dir() / "truth.db").string(), (dir() / "frames").string(),
                                                               std::string("test passphrase"));
    EXPECT_EQ(store().momentStamp().count, c.countAfterReopen) << c.what;
    store().append(moment(9, 90));
    EXPECT_EQ(store().momentStamp().count, c.countAfterReopen + 1) << c.what << ": the triggers count again";
    exec("DELETE FROM moment WHERE id = 9");
  }
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

// Health names every kind of row it left out, not only the last one met: one row of
// each kind, and how many more of it; values stood in for are said apart, never as rows
// left out.
TEST(UnreadableRows, HealthNamesEveryKindOfRowLeftOut) {
  struct Case {
    std::vector<std::string> noted;
    std::string said;
    std::vector<std::string> stoodIn = {};
  } cases[] = {
      {{}, ""},
      {{}, "1 stored value does not read and is shown from what stands in for it (meeting:z:1 attendees)",
       {"meeting:z:1 attendees", "meeting:z:1 attendees"}},
      {{"note:1"},
       "1 stored row could not be read and is left out (note:1); 2 stored values do not read and are shown from what "
       "stands in for them (meeting:z:1 attendees and 1 more)",
       {"meeting:z:2 attendees", "meeting:z:1 attendees"}},
      {{"note:1"}, "1 stored row could not be read and is left out (note:1)"},
      {{"note:1", "chapter:ch:2"}, "2 stored rows could not be read and are left out (chapter:ch:2; note:1)"},
      {{"moment:7", "moment:9", "note:1", "moment:8"},
       "4 stored rows could not be read and are left out (moment:7 and 2 more; note:1)"},
  };
  for (const auto& c : cases) {
    store::UnreadableRows::forget();
    for (const auto& row : c.noted) store::UnreadableRows::note(row, "why");
    for (const auto& value : c.stoodIn) store::UnreadableRows::noteStandIn(value, "why");
    EXPECT_EQ(store::UnreadableRows::sentence(), c.said);
    EXPECT_EQ(store::UnreadableRows::count().rows, static_cast<std::int64_t>(c.noted.size()));
  }
  store::UnreadableRows::forget();
}

}  // namespace
}  // namespace quorvan::testing
