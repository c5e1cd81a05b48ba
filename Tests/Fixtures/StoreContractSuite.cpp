#include "Fixtures/StoreContractSuite.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "QuorvanEngine/Data/AppSwitches.h"
#include "QuorvanEngine/Data/DataStoreError.h"
#include "QuorvanEngine/Data/MeetingPresence.h"
#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::testing {

using namespace engine;

namespace {

Moment mk(std::int64_t id, double at, std::string app = "Editor", std::string title = "notes.md",
          FocusState focus = FocusState::focused) {
  Moment m;
  m.id = id;
  m.at = Instant(at);
  m.window = WindowID{"com.example." + app, id};
  m.app = std::move(app);
  m.title = std::move(title);
  m.focusState = focus;
  m.dwellAttended = 10;
  return m;
}

std::vector<std::int64_t> ids(const std::vector<Moment>& ms) {
  std::vector<std::int64_t> out;
  for (const auto& m : ms) out.push_back(m.id);
  return out;
}

const std::string kMeeting = "meeting:zoom:abc";

// The value of an optional the case needs; an absent one fails the case (as an
// exception gtest reports) instead of dereferencing nothing.
template <class T>
T must(const std::optional<T>& o, const char* what = "value") {
  if (!o) throw std::runtime_error(std::string("expected a stored ") + what + ", got none");
  return *o;
}

std::vector<StoreContractCase> buildCases() {
  std::vector<StoreContractCase> cs;

  // ---- moments --------------------------------------------------------------------------
  cs.push_back({"AppendRoundTripsEveryField", [](DataStore& s, DataReader&) {
                  Moment m = mk(1, 1000.5, "Browser", "Docs");
                  m.sub = Sub::url("https://example.com/a/b");
                  m.bundleID = "org.example.browser";
                  m.kind = Moment::Kind::browser;
                  m.titleSource = TitleSource::ocr;
                  m.sequence = Sequence::meeting("zoom", "abc");
                  m.route = Route::titleOnly;
                  m.dwellAI = 3;
                  m.dwellActive = 7;
                  m.aiProc = true;
                  m.rect = Rect{1, 2, 300, 400};
                  s.append(m);
                  auto back = s.moment(1);
                  ASSERT_TRUE(back);
                  EXPECT_EQ(*back, m);
                  EXPECT_FALSE(s.moment(2));
                }});
  cs.push_back({"LongIdListsAnswerLikeShortOnes", [](DataStore& s, DataReader& r) {
                  // Far more ids than the SQL engine takes variables in one statement.
                  s.append(mk(7, 100), std::string("seven"), {"file:/a/b"}, {});
                  s.append(mk(90000, 200));
                  s.putCleanText(7, "clean seven", false, 0);
                  std::vector<std::int64_t> many;
                  for (std::int64_t i = 1; i <= 100000; ++i) many.push_back(i);
                  EXPECT_EQ(r.momentTimes(many), (std::map<std::int64_t, Instant>{{7, Instant(100)}, {90000, Instant(200)}}));
                  EXPECT_EQ(s.at(many).size(), 2u);
                  EXPECT_EQ(s.rollupRows(many).size(), 2u);
                  EXPECT_EQ(r.momentWindowBundles(many).size(), 2u);
                  EXPECT_EQ(r.momentFiles(many), (std::map<std::int64_t, std::vector<std::string>>{{7, {"/a/b"}}}));
                  EXPECT_TRUE(r.framedMoments(many).empty());
                  EXPECT_TRUE(r.momentAgentTools(many).empty());
                  EXPECT_TRUE(r.chapterOfMoments(many).empty());
                  EXPECT_EQ(r.cleanTextHeads(many, 5), (std::map<std::int64_t, std::string>{{7, "clean"}}));
                }});
  cs.push_back({"SessionFactsUpsertFillAndRename", [](DataStore& s, DataReader& r) {
                  s.putSessionFacts("cursor", "s1", {std::string("/first"), std::string("Title"), std::string("loc1")},
                                    std::nullopt, Instant(100));
                  // The first folder stays; a later locator wins; the parent is recorded.
                  s.putSessionFacts("cursor", "s1", {std::string("/second"), std::nullopt, std::string("loc2")},
                                    std::string("p1"), Instant(50));
                  EXPECT_EQ(s.sessionFacts({"session:cursor:s1"}).at("session:cursor:s1"),
                            (AgentSessionFacts{std::string("/first"), std::string("Title"), std::string("loc2")}));
                  EXPECT_EQ(r.cursorParent("s1"), "p1");
                  s.putSessionFacts("cursor", "s1", {std::nullopt, std::string(""), std::nullopt}, std::nullopt,
                                    Instant(200));
                  EXPECT_EQ(s.sessionFacts({"session:cursor:s1"}).at("session:cursor:s1").title, "");
                  s.fillSessionTitle("cursor", "s1", "filled");  // a title is stored, even empty: unchanged
                  s.fillSessionTitle("cursor", "nobody", "x");
                  s.renameSessionTitle("cursor", "nobody", "x");
                  EXPECT_EQ(s.sessionFacts({"session:cursor:s1"}).at("session:cursor:s1").title, "");
                  s.renameSessionTitle("cursor", "s1", "renamed");
                  EXPECT_EQ(s.sessionFacts({"session:cursor:nobody", "session:cursor:s1", "not a ref"}),
                            (std::map<std::string, AgentSessionFacts>{
                                {"session:cursor:s1",
                                 AgentSessionFacts{std::string("/first"), std::string("renamed"), std::string("loc2")}}}));
                  s.putSessionFacts("claude", "s2", {}, std::string("p"), Instant(1));
                  EXPECT_EQ(r.cursorParent("s2"), std::nullopt);  // another tool
                  s.putSessionFacts("cursor", "s3", {}, std::nullopt, Instant(1));
                  s.fillSessionTitle("cursor", "s3", "filled");
                  EXPECT_EQ(s.sessionFacts({"session:cursor:s3"}).at("session:cursor:s3").title, "filled");
                }});
  cs.push_back({"TextBoxesRefsAndSightings", [](DataStore& s, DataReader& r) {
                  std::vector<TextLine> boxes{{"a", 0.1, 0.2, 0.3, 0.04}};
                  s.append(mk(1, 10), std::string("hello"), boxes, {"project:b", "file:/x", "project:a"},
                           {{"Zed", std::nullopt, "from"}, {"Ann", std::string("ann@x"), "to"}}, std::nullopt);
                  EXPECT_EQ(s.text(1), std::optional<std::string>("hello"));
                  EXPECT_TRUE(s.lineBoxes(1));
                  EXPECT_EQ(s.entities(1), (std::vector<std::string>{"file:/x", "project:a", "project:b"}));
                  EXPECT_EQ(r.entities(1), s.entities(1));
                  auto sightings = s.sightings(1);
                  ASSERT_EQ(sightings.size(), 2u);
                  EXPECT_EQ(sightings[0].name, "Zed");
                  EXPECT_EQ(sightings[1].strongID, std::optional<std::string>("ann@x"));
                  // Line boxes without text are not kept.
                  s.append(mk(2, 11), std::nullopt, boxes, {}, {}, std::nullopt);
                  EXPECT_FALSE(s.text(2));
                  EXPECT_FALSE(s.lineBoxes(2));
                }});
  cs.push_back({"SessionRefWinsOverArgument", [](DataStore& s, DataReader& r) {
                  s.append(mk(1, 10), std::nullopt, std::nullopt, {"session:codex:abc"}, {}, std::string("xyz"));
                  s.append(mk(2, 11), std::nullopt, std::nullopt, {}, {}, std::string("xyz"));
                  EXPECT_EQ(r.momentSessionID(1), std::optional<std::string>("abc"));
                  EXPECT_EQ(r.momentSessionID(2), std::optional<std::string>("xyz"));
                }});
  cs.push_back({"AppendingAnExistingIdReplacesIt", [](DataStore& s, DataReader&) {
                  s.append(mk(1, 10), std::string("old"), std::nullopt, {"project:old"}, {}, std::nullopt);
                  s.putCleanText(1, "old clean", true, 0);
                  s.append(mk(1, 10, "Editor", "new"), std::nullopt, std::nullopt, {"project:new"}, {}, std::nullopt);
                  EXPECT_EQ(must(s.moment(1)).title, "new");
                  EXPECT_FALSE(s.text(1));
                  EXPECT_EQ(s.entities(1), std::vector<std::string>{"project:new"});
                }});
  cs.push_back({"SecondLiveMomentFailsAndKeepsTheFirst", [](DataStore& s, DataReader&) {
                  s.append(mk(1, 10, "A", "a", FocusState::live));
                  EXPECT_ANY_THROW(s.append(mk(2, 20, "B", "b", FocusState::live)));
                  EXPECT_FALSE(s.moment(2));
                  EXPECT_EQ(must(s.moment(1)).focusState, FocusState::live);
                  // The same id again while live is a replacement, not a second live moment.
                  EXPECT_NO_THROW(s.append(mk(1, 10, "A", "a2", FocusState::live)));
                }});
  cs.push_back({"CloseStampAndLingeringLive", [](DataStore& s, DataReader&) {
                  s.append(mk(1, 10, "A", "a", FocusState::live));
                  s.stampDwell(1, 5, 1, 2, false);
                  EXPECT_EQ(must(s.moment(1)).focusState, FocusState::live);
                  EXPECT_EQ(must(s.moment(1)).dwellAttended, 5);
                  s.close(1, 9, 2, 3, true);
                  auto m = s.moment(1);
                  ASSERT_TRUE(m);
                  EXPECT_EQ(m->focusState, FocusState::focused);
                  EXPECT_EQ(m->dwellAttended, 9);
                  EXPECT_EQ(m->dwellActive, 3);
                  EXPECT_TRUE(m->aiProc);
                  s.append(mk(2, 20, "B", "b", FocusState::background));
                  s.close(2, 1, 0, 0, false);
                  EXPECT_EQ(must(s.moment(2)).focusState, FocusState::focused);
                  s.append(mk(3, 30, "C", "c", FocusState::live));
                  s.closeLingeringLive();
                  EXPECT_EQ(must(s.moment(3)).focusState, FocusState::focused);
                  EXPECT_NO_THROW(s.close(99, 1, 0, 0, false));
                  EXPECT_NO_THROW(s.stampDwell(99, 1, 0, 0, false));
                }});
  cs.push_back({"MomentStampAndRevisions", [](DataStore& s, DataReader&) {
                  EXPECT_EQ(s.momentStamp(), (MomentStamp{0, -1, false}));
                  s.append(mk(4, 10, "A", "a", FocusState::live));
                  s.append(mk(2, 5));
                  EXPECT_EQ(s.momentStamp(), (MomentStamp{2, 4, true}));
                  auto first = s.moments(std::int64_t{0});
                  EXPECT_EQ(ids(first.rows), (std::vector<std::int64_t>{2, 4}));
                  auto again = s.moments(first.rev);
                  EXPECT_TRUE(again.rows.empty());
                  EXPECT_EQ(again.rev, first.rev);
                  s.close(4, 3, 0, 0, false);
                  auto after = s.moments(first.rev);
                  EXPECT_EQ(ids(after.rows), std::vector<std::int64_t>{4});
                  EXPECT_GT(after.rev, first.rev);
                  EXPECT_EQ(ids(s.moments()), (std::vector<std::int64_t>{2, 4}));
                  // A moment that goes, newest or not, changes the stamp; one that comes back too.
                  s.deleteMoment(2);
                  EXPECT_EQ(s.momentStamp(), (MomentStamp{1, 4, false}));
                  s.append(mk(2, 5));
                  s.deleteMoment(4);
                  EXPECT_EQ(s.momentStamp(), (MomentStamp{1, 2, false}));
                  s.deleteMoment(4);  // not there: nothing changes
                  s.deleteMoment(2);
                  EXPECT_EQ(s.momentStamp(), (MomentStamp{0, -1, false}));
                }});
  cs.push_back({"KeysetPagesAfterACursor", [](DataStore& s, DataReader&) {
                  s.append(mk(1, 10));
                  s.append(mk(2, 20));
                  s.append(mk(3, 20));
                  s.append(mk(4, 30));
                  EXPECT_EQ(ids(s.moments(20.0, 2)), (std::vector<std::int64_t>{3, 4}));
                  EXPECT_EQ(ids(s.moments(20.0, 3)), (std::vector<std::int64_t>{4}));
                  EXPECT_TRUE(s.moments(30.0, 4).empty());
                }});
  cs.push_back({"RefLookupsAndRawRefs", [](DataStore& s, DataReader& r) {
                  s.append(mk(1, 10), std::nullopt, std::nullopt, {"cwd:/w", "project:p", "session:codex:s1"}, {},
                           std::nullopt);
                  s.append(mk(2, 20), std::nullopt, std::nullopt, {"project:p", "file:/a.txt", "file:rel"}, {},
                           std::nullopt);
                  EXPECT_EQ(s.momentIDs("project:p"), (std::vector<std::int64_t>{1, 2}));
                  EXPECT_TRUE(s.momentIDs("project:none").empty());
                  EXPECT_EQ(s.rawRefs(),
                            (std::vector<std::string>{"cwd:/w", "file:/a.txt", "file:rel", "session:codex:s1"}));
                  auto files = r.momentFiles({1, 2, 3});
                  EXPECT_EQ(files.size(), 1u);
                  EXPECT_EQ(files[2], std::vector<std::string>{"/a.txt"});
                  auto rows = s.rollupRows({1, 2, 77});
                  EXPECT_EQ(rows.size(), 2u);
                  EXPECT_EQ(rows[2].refs, (std::vector<std::string>{"file:/a.txt", "file:rel", "project:p"}));
                  EXPECT_EQ(s.at({2, 77}).size(), 1u);
                  EXPECT_TRUE(s.at({}).empty());
                }});
  cs.push_back({"DeleteRemovesTheMomentAndItsRows", [](DataStore& s, DataReader&) {
                  s.append(mk(1, 10), std::string("t"), std::nullopt, {"project:p"}, {}, std::nullopt);
                  s.putCleanText(1, "t", true, 0);
                  s.deleteMoment(1);
                  EXPECT_FALSE(s.moment(1));
                  EXPECT_FALSE(s.text(1));
                  EXPECT_FALSE(s.cleanText(1));
                  EXPECT_TRUE(s.entities(1).empty());
                  EXPECT_NO_THROW(s.deleteMoment(42));
                }});
  cs.push_back({"ThumbnailMustBeSmallerThanItsFrame", [](DataStore& s, DataReader&) {
                  Bytes frame(10, 1), same(10, 2);
                  try {
                    s.putThumbnail(frame, same, Instant(10));
                    ADD_FAILURE() << "an equal-sized thumbnail was stored";
                  } catch (const DataStoreError& e) {
                    EXPECT_EQ(e, DataStoreError::thumbnailNotSmallerThanFrame(10, 10));
                  }
                }});
  cs.push_back({"MomentsInSpanAndWindowsAt", [](DataStore& s, DataReader& r) {
                  s.append(mk(1, 10));
                  s.append(mk(3, 20));
                  s.append(mk(2, 20));
                  s.append(mk(4, 30));
                  auto span = r.momentsInSpan(Instant(10), Instant(20), 10);
                  ASSERT_EQ(span.size(), 3u);
                  EXPECT_EQ(span[0].id, "2");  // newest first, ties by ascending id
                  EXPECT_EQ(span[1].id, "3");
                  EXPECT_EQ(span[2].id, "1");
                  EXPECT_EQ(span[0].at, std::optional<Instant>(Instant(20)));
                  EXPECT_TRUE(r.momentsInSpan(Instant(10), Instant(20), 0).empty());
                  EXPECT_EQ(ids(r.windowsAt(3)), (std::vector<std::int64_t>{2, 3}));
                  EXPECT_TRUE(r.windowsAt(99).empty());
                }});

  // ---- clean text and slices ------------------------------------------------------------
  cs.push_back({"CleanTextProvenance", [](DataStore& s, DataReader& r) {
                  s.append(mk(1, 10), std::string("raw"), std::nullopt, {}, {}, std::nullopt);
                  s.putCleanText(1, "kept", true, 5);
                  auto c = r.cleanText(1);
                  ASSERT_TRUE(c);
                  EXPECT_EQ(*c, (CleanText{"kept", true, std::nullopt}));
                  s.putCleanText(1, "stripped", false, 0);
                  EXPECT_EQ(must(s.cleanText(1)), (CleanText{"stripped", false, 0}));
                  EXPECT_FALSE(s.cleanText(2));
                }});
  cs.push_back({"UncleanedMomentsSkipLiveTextlessAndCleaned", [](DataStore& s, DataReader&) {
                  s.append(mk(1, 10), std::string("a"), std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(2, 20), std::string("b"), std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(3, 30), std::nullopt, std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(4, 40, "A", "a", FocusState::live), std::string("d"), std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(5, 50), std::string("e"), std::nullopt, {}, {}, std::nullopt);
                  s.putCleanText(5, "e", true, 0);
                  EXPECT_EQ(ids(s.uncleanedMoments(10)), (std::vector<std::int64_t>{2, 1}));
                  EXPECT_EQ(ids(s.uncleanedMoments(1)), (std::vector<std::int64_t>{2}));
                  EXPECT_TRUE(s.uncleanedMoments(0).empty());
                  EXPECT_EQ(s.verbatimApps(), std::vector<std::string>{"Editor"});
                  EXPECT_EQ(s.verbatimMoments("Editor", 10), std::vector<std::int64_t>{5});
                }});
  // Every moment in id order, a mined title first and the window's beside it, a blank
  // title as none,
  // the same as the time and title lists the stream stands for.
  cs.push_back({"MomentTimesAndTitlesStreamInIdOrder", [](DataStore& s, DataReader& r) {
                  s.append(mk(3, 30, "Editor", "third"), std::nullopt, std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(1, 10, "Editor", "first"), std::nullopt, std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(2, 20, "Editor", "   "), std::nullopt, std::nullopt, {}, {}, std::nullopt);
                  s.putMinedTitle("m:3", 3, std::string("mined third"));
                  std::vector<std::tuple<std::int64_t, double, std::string>> got;
                  r.eachMomentTimeAndTitle([&](std::int64_t id, Instant at, std::string_view title) {
                    got.emplace_back(id, at.seconds, std::string(title));
                  });
                  EXPECT_EQ(got, (std::vector<std::tuple<std::int64_t, double, std::string>>{
                                     {1, 10, "first"}, {2, 20, ""}, {3, 30, "mined third \u00b7 third"}}));
                  std::vector<std::tuple<std::int64_t, double, std::string>> lists;
                  const auto titles = r.momentTitleTexts();
                  for (const auto& [id, at] : r.allMomentTimes()) {
                    std::string title;
                    for (const auto& t : titles)
                      if (t.moment == id) title = t.text;
                    lists.emplace_back(id, at.seconds, title);
                  }
                  std::sort(lists.begin(), lists.end());
                  EXPECT_EQ(got, lists);
                }});
  // The whole-store stream of moment texts hands each moment as momentTextRow() reads
  // it (clean slices, slices cut from raw text before the clean text lands, a mined
  // title), once, and leaves out what has neither title nor slice text.
  cs.push_back({"MomentTextsStreamAsEachMomentReads", [](DataStore& s, DataReader& r) {
                  s.append(mk(1, 10, "Editor", "first"), std::string("l1\nl2\nl3"), std::nullopt, {}, {}, std::nullopt);
                  s.putCleanText(1, "c1\nc2\nc3", true, 0);
                  s.putMomentSlices(1, {{0, 1, 1}, {1, 3, 3}});
                  s.append(mk(2, 20, "Editor", "   "), std::string("r1\nr2"), std::nullopt, {}, {}, std::nullopt);
                  s.putMomentSlices(2, {{0, 0, 0}, {1, 1, 1}});
                  s.append(mk(3, 30, "Editor", "   "), std::string("unsliced"), std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(4, 40, "Editor", "title only"), std::nullopt, std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(5, 50, "Editor", "raw"), std::string("x"), std::nullopt, {}, {}, std::nullopt);
                  s.putMinedTitle("m:5", 5, std::string("mined five"));
                  using Got = std::tuple<double, std::string, std::vector<std::string>>;
                  std::map<std::int64_t, Got> got;
                  std::size_t handed = 0;
                  r.eachMomentText([&](std::int64_t id, Instant at, std::string_view title, std::vector<std::string> slices) {
                    ++handed;
                    got[id] = Got(at.seconds, std::string(title), std::move(slices));
                  });
                  EXPECT_EQ(handed, got.size()) << "a moment handed twice";
                  std::map<std::int64_t, Got> read;
                  for (std::int64_t id = 1; id <= 5; ++id) {
                    auto row = r.momentTextRow(id);
                    if (!row) continue;
                    std::vector<std::string> slices;
                    for (auto& sl : row->slices) slices.push_back(sl.text);
                    const bool blank = row->title.find_first_not_of(" ") == std::string::npos;
                    if (blank && slices.empty()) continue;
                    read[id] = Got(row->at.seconds, blank ? "" : row->title, slices);
                  }
                  if (!read.empty()) {  // a store that reads moments' texts one at a time
                    EXPECT_EQ(got, read);
                  }
                  EXPECT_EQ(got, (std::map<std::int64_t, Got>{
                                     {1, Got(10, "first", {"c1", "c3"})},
                                     {2, Got(20, "", {"r1", "r2"})},
                                     {4, Got(40, "title only", {})},
                                     {5, Got(50, "mined five \u00b7 raw", {})}}));
                }});
  cs.push_back({"SlicesAndRecleaning", [](DataStore& s, DataReader& r) {
                  s.append(mk(1, 10), std::string("l1\nl2\nl3\nl4"), std::nullopt, {}, {}, std::nullopt);
                  s.append(mk(2, 20), std::string("x"), std::nullopt, {}, {}, std::nullopt);
                  s.putCleanText(1, "l1\nl2\nl3\nl4", true, 0);
                  s.putMomentSlices(1, {{0, 1, 2}, {1, 3, 4}});
                  EXPECT_EQ(s.momentSlices(1), (std::vector<MomentSlice>{{0, 1, 2}, {1, 3, 4}}));
                  EXPECT_EQ(s.uncutMomentIds(10), std::vector<std::int64_t>{2});
                  auto texts = r.sliceTexts();
                  ASSERT_EQ(texts.size(), 2u);
                  EXPECT_EQ(texts[0].text, "l1 l2");
                  EXPECT_EQ(texts[1].text, "l3 l4");
                  s.putCleanText(1, "again", true, 0);
                  EXPECT_EQ(s.momentSlices(1).size(), 2u);  // a plain rewrite keeps the slices
                  s.putRecleanedText(1, "l1", 3);
                  EXPECT_TRUE(s.momentSlices(1).empty());
                  EXPECT_EQ(must(s.cleanText(1)), (CleanText{"l1", false, 3}));
                  EXPECT_ANY_THROW(s.putMomentSlices(99, {{0, 1, 1}}));
                  EXPECT_NO_THROW(s.putMomentSlices(98, {}));
                }});

  // ---- chapters ---------------------------------------------------------------------------
  cs.push_back({"ReconcileReplacesOnlyUnsealedChapters", [](DataStore& s, DataReader& r) {
                  s.append(mk(1, 10));
                  s.append(mk(2, 20));
                  DistChapter sealed{"ch:1", {1}, ChapterKind::work, Instant(10), Instant(15), true,
                                     TitleState::titled("Sealed"), {"project:p"}, 0};
                  DistChapter live{"ch:2", {1, 2}, ChapterKind::meeting, Instant(20), Instant(30), false,
                                   TitleState::pending(), {}, 0};
                  s.reconcileChapters({sealed, live});
                  s.attachChapterLink("ch:2", "ticket:T-1");
                  live.momentIDs = {2};
                  s.reconcileChapters({live});
                  auto all = s.chapters();
                  ASSERT_EQ(all.size(), 2u);
                  EXPECT_EQ(all[0].id, "ch:1");
                  EXPECT_EQ(all[0].dwell, 10);
                  EXPECT_EQ(all[0].links, std::vector<std::string>{"project:p"});
                  EXPECT_EQ(all[1].momentIDs, std::vector<std::int64_t>{2});
                  EXPECT_EQ(all[1].links, std::vector<std::string>{"ticket:T-1"});
                  EXPECT_EQ(all[1].kind, ChapterKind::meeting);
                  // A sealed id given again fails and changes nothing.
                  EXPECT_ANY_THROW(s.reconcileChapters({sealed}));
                  EXPECT_EQ(s.chapters().size(), 2u);
                  s.reconcileChapters({});
                  EXPECT_EQ(s.chapters().size(), 1u);
                  EXPECT_EQ(r.chapterTitleOf(1), std::optional<std::string>("Sealed"));
                }});
  cs.push_back({"ChapterReadsTitlesAndSubjects", [](DataStore& s, DataReader& r) {
                  for (int i = 1; i <= 3; ++i) {
                    s.reconcileChapters({});
                  }
                  std::vector<DistChapter> chs;
                  for (int i = 1; i <= 3; ++i) {
                    chs.push_back({"ch:" + std::to_string(i), {}, ChapterKind::work, Instant(i == 3 ? 20.0 : 10.0 * i),
                                   Instant(100), true, TitleState::pending(), {"project:p"}, 0});
                  }
                  s.reconcileChapters(chs);
                  auto linking = r.chaptersLinking("project:p", 2);
                  ASSERT_EQ(linking.size(), 2u);
                  EXPECT_EQ(linking[0].id, "ch:2");  // start 20, ties by id
                  EXPECT_EQ(linking[1].id, "ch:3");
                  auto span = r.chaptersInSpan(Instant(10), Instant(20));
                  EXPECT_EQ(span.size(), 3u);
                  EXPECT_TRUE(r.chaptersInSpan(Instant(11), Instant(19)).empty());
                  s.titleChapter("ch:1", "One");
                  s.titleChapter("ch:2", "Two", "key2");
                  EXPECT_EQ(must(s.chapter("ch:1")).titleState, TitleState::titled("One"));
                  EXPECT_EQ(s.chapterTitleKeys(), (std::map<std::string, std::string>{{"ch:2", "key2"}}));
                  EXPECT_NO_THROW(s.titleChapter("ch:404", "none"));
                  s.putChapterSubjects("ch:1", {{"b", 5}, {"a", 5}, {"c", 9}});
                  EXPECT_EQ(s.chapterSubjects("ch:1"),
                            (std::vector<ChapterSubject>{{"c", 9}, {"a", 5}, {"b", 5}}));
                  EXPECT_EQ(r.chapterDwell("a"), 5);
                  EXPECT_EQ(r.chapterDwell("nothing"), 0);
                  EXPECT_FALSE(s.chapter("ch:404"));
                }});

  // ---- day cards --------------------------------------------------------------------------
  cs.push_back({"DayLedgerThreadsAndTotals", [](DataStore& s, DataReader& r) {
                  auto a = mk(1, 100, "Editor", "plan.md");
                  a.dwellAttended = 0;
                  auto b = mk(2, 200, "Editor", "plan.md");
                  b.dwellAttended = 90;
                  auto c = mk(3, 300, "Terminal", "Terminal");  // titled only by its app
                  c.dwellAttended = 60;
                  auto d = mk(4, 400, "Editor", "");
                  d.dwellAttended = 30;
                  for (auto& m : {a, b, c, d}) s.append(m);
                  EXPECT_EQ(r.dayLedger(Instant(100), Instant(400), 0).size(), 4u);
                  auto floor60 = r.dayLedger(Instant(100), Instant(400), 60);
                  ASSERT_EQ(floor60.size(), 2u);
                  EXPECT_EQ(floor60[0].at, Instant(200));
                  auto threads = r.dayThreads(Instant(0), Instant(1000), 10);
                  ASSERT_EQ(threads.size(), 1u);
                  EXPECT_EQ(threads[0], (ThreadRow{"plan.md", "Editor", 90, 1}));
                  auto totals = r.dayAppTotals(Instant(0), Instant(1000));
                  EXPECT_EQ(totals, (std::vector<AppDwell>{{"Editor", 120}, {"Terminal", 60}}));
                  EXPECT_TRUE(r.dayLedger(Instant(101), Instant(199), 0).empty());
                }});
  cs.push_back({"DaySamplesCarryTheMeeting", [](DataStore& s, DataReader& r) {
                  auto a = mk(1, 100);
                  a.sequence = Sequence::meeting("zoom", "abc");
                  auto b = mk(2, 200);
                  b.sequence = Sequence::run("codex", "s");
                  s.append(a);
                  s.append(b);
                  auto samples = r.daySamples(Instant(100), Instant(200));
                  ASSERT_EQ(samples.size(), 2u);
                  EXPECT_EQ(samples[0].meeting, std::optional<std::string>(kMeeting));
                  EXPECT_FALSE(samples[1].meeting);
                }});

  cs.push_back({"AFixtureDayMatchesItsHandComputedCard", [](DataStore& s, DataReader& r) {
                  SystemTimeZone::ScopedOverride utc("UTC");
                  const double d = WallClock::span("2026-06-10")->start.seconds;
                  const double h9 = d + 9 * 3600;
                  auto add = [&](std::int64_t id, double at, std::string app, std::optional<std::string> bundle,
                                 FocusState focus, std::int64_t attended, std::int64_t active, std::int64_t ai = 0) {
                    Moment m = mk(id, at, std::move(app), "t", focus);
                    m.bundleID = std::move(bundle);
                    m.dwellAttended = attended;
                    m.dwellActive = active;
                    m.dwellAI = ai;
                    return m;
                  };
                  s.append(add(1, h9, "Editor", "org.editor", FocusState::focused, 1500, 1200));
                  s.append(add(2, h9 + 1200, "Editor", "org.editor", FocusState::focused, 900, 900));  // overlaps
                  Moment feed = add(3, h9 + 2400, "Firefox", std::nullopt, FocusState::focused, 300, 300);
                  feed.sub = Sub::url("https://www.reddit.com/r/cpp");
                  s.append(feed);
                  s.append(add(4, h9 + 3000, "Mail", "org.mail", FocusState::background, 0, 0));
                  s.append(add(5, h9 + 3090, "Mail", "org.mail", FocusState::background, 0, 0));
                  Moment agent = add(6, h9 + 3600, "Terminal", "gnome-terminal", FocusState::focused, 600, 600, 300);
                  agent.aiProc = true;
                  s.append(agent);
                  s.append(add(7, d + 86400 - 600, "Editor", "org.editor", FocusState::focused, 1200, 1200));  // crosses midnight
                  s.append(add(8, d + 86400 + 600, "Editor", "org.editor", FocusState::focused, 600, 600));   // tomorrow

                  auto span = *WallClock::span("2026-06-10");
                  struct Row {
                    std::string app;
                    std::int64_t attended, unattended, active;
                    bool operator==(const Row&) const = default;
                  };
                  std::vector<Row> rows;
                  auto presence = r.dayHoursByApp(span.start, span.end);
                  for (const auto& p : presence) rows.push_back({p.app, p.attended, p.unattended, p.active});
                  EXPECT_TRUE((rows == std::vector<Row>{{"Editor", 2700, 0, 2700},
                                                         {"Terminal", 600, 300, 600},
                                                         {"Firefox", 300, 0, 300},
                                                         {"Mail", 0, 150, 0}}));

                  auto cube = r.settledDayCube("2026-06-10", "UTC");
                  EXPECT_EQ(r.settledDayCube("2026-06-10", "UTC"), cube);
                  ASSERT_EQ(cube.size(), 4u);
                  auto hours = [](const HourSplit& split) {
                    std::map<int, std::int64_t> out;
                    for (int h = 0; h < 24; ++h)
                      if (split.byHour[static_cast<std::size_t>(h)]) out[h] = split.byHour[static_cast<std::size_t>(h)];
                    return out;
                  };
                  using Hours = std::map<int, std::int64_t>;
                  EXPECT_EQ(cube[0].id, "org.editor");
                  EXPECT_EQ(hours(cube[0].attended), (Hours{{9, 2100}, {23, 600}}));
                  EXPECT_EQ(hours(cube[1].attended), (Hours{{10, 600}}));
                  EXPECT_EQ(hours(cube[1].unattended), (Hours{{10, 300}}));
                  EXPECT_EQ(cube[2].id, "Firefox");
                  EXPECT_EQ(hours(cube[2].attended), (Hours{{9, 300}}));
                  EXPECT_EQ(hours(cube[3].unattended), (Hours{{9, 150}}));

                  auto st = r.dayStretches(span.start, span.end);
                  EXPECT_EQ(st.runCount, 4);
                  std::vector<std::pair<double, std::int64_t>> runs;
                  for (const auto& f : st.focus) runs.emplace_back(f.start.seconds - d, f.seconds);
                  EXPECT_EQ(runs, (std::vector<std::pair<double, std::int64_t>>{
                                      {9 * 3600, 2100}, {10 * 3600, 600}, {86400 - 600, 600}, {9 * 3600 + 2400, 300}}));
                  ASSERT_TRUE(st.sitting);
                  EXPECT_EQ(st.sitting->seconds, 2700);
                  EXPECT_EQ(st.sitting->startedAt, Instant(h9));
                  EXPECT_EQ(st.sitting->apps, (std::vector<AppSeconds>{{"Editor", 2400}, {"Firefox", 300}}));

                  EXPECT_EQ(r.dayAttention(span.start, span.end), (AttentionLedger{600, 0, 300, 1}));
                  EXPECT_EQ(r.dayWeb(span.start, span.end), (WebLedger{300, {{"reddit.com", 300}}}));

                  auto switches = AppSwitches::switches(presence);
                  EXPECT_EQ(switches.total, 3);
                  EXPECT_EQ(switches.byHour[9], 1);
                  EXPECT_EQ(switches.byHour[10], 1);
                  EXPECT_EQ(switches.byHour[23], 1);
                }});

  // ---- spoken lines -------------------------------------------------------------------------
  cs.push_back({"UnknownStreamIsRefused", [](DataStore& s, DataReader& r) {
                  try {
                    s.putUtterance(kMeeting, "hi", "mic", std::nullopt, Instant(1), 0);
                    ADD_FAILURE() << "stored a line of an unknown stream";
                  } catch (const TranscriptWriteError& e) {
                    EXPECT_EQ(e, TranscriptWriteError::invalidStream("mic"));
                  }
                  EXPECT_THROW(s.replaceUtterances(kMeeting, "mic", 0, std::vector<UtteranceLine>{}),
                               TranscriptWriteError);
                  EXPECT_THROW(s.startSegment(kMeeting, "mic", 0, 1, 1), TranscriptWriteError);
                  EXPECT_TRUE(r.meetingLines(kMeeting).empty());
                }});
  cs.push_back({"ReplaceSegmentKeepsOtherStreamsAndSegments", [](DataStore& s, DataReader& r) {
                  s.replaceUtterances(kMeeting, "them", 0, std::vector<UtteranceLine>{{"a", std::nullopt, Instant(1)}});
                  s.replaceUtterances(kMeeting, "me", 0, std::vector<UtteranceLine>{{"b", std::nullopt, Instant(2)}});
                  s.replaceUtterances(kMeeting, "them", 1, std::vector<UtteranceLine>{{"c", std::nullopt, Instant(61)}});
                  auto firstRow = r.meetingLines(kMeeting)[0].rowid;
                  s.replaceUtterances(kMeeting, "them", 0,
                                      std::vector<UtteranceLine>{{"a2", std::nullopt, Instant(1.5)}});
                  auto lines = r.meetingLines(kMeeting);
                  ASSERT_EQ(lines.size(), 3u);
                  EXPECT_EQ(lines[0].stream, "them");
                  EXPECT_EQ(lines[0].at, Instant(1.5));
                  EXPECT_NE(lines[0].rowid, firstRow);
                  EXPECT_EQ(lines[1].stream, "me");
                  s.replaceUtterances(kMeeting, "them", 0, std::vector<UtteranceLine>{});
                  EXPECT_EQ(r.meetingLines(kMeeting).size(), 2u);
                  EXPECT_EQ(r.lastSpokenAt(kMeeting), std::optional<Instant>(Instant(61)));
                  EXPECT_FALSE(r.lastSpokenAt("meeting:zoom:none"));
                  EXPECT_EQ(r.corpusMeetings(), std::vector<std::string>{kMeeting});
                }});
  cs.push_back({"PagesNeverSkipLinesSharingAnInstant", [](DataStore& s, DataReader& r) {
                  for (const char* t : {"one", "two", "three"}) {
                    s.putUtterance(kMeeting, t, "them", std::nullopt, Instant(5), 0);
                  }
                  auto page1 = r.utterances(kMeeting, std::nullopt, 2);
                  ASSERT_EQ(page1.size(), 2u);
                  EXPECT_EQ(page1[0].text, "one");
                  EXPECT_EQ(page1[1].text, "two");
                  auto page2 = r.utterances(kMeeting, UtteranceCursor{page1[1].at, page1[1].rowid}, 2);
                  ASSERT_EQ(page2.size(), 1u);
                  EXPECT_EQ(page2[0].text, "three");
                  EXPECT_TRUE(r.utterances(kMeeting, std::nullopt, 0).empty());
                }});
  cs.push_back({"SearchFindsLinesWithinBounds", [](DataStore& s, DataReader& r) {
                  s.putUtterance(kMeeting, "budget review today", "them", std::string("Ann"), Instant(10), 0);
                  s.putUtterance(kMeeting, "the budget", "me", std::nullopt, Instant(20), 0);
                  s.putUtterance("meeting:meet:x", "lunch", "them", std::nullopt, Instant(30), 0);
                  Match q{"budget", "budget", {"budget"}};
                  EXPECT_EQ(r.utteranceSearch(q, std::nullopt, std::nullopt, std::nullopt, 10).size(), 2u);
                  EXPECT_EQ(r.utteranceSearch(q, std::string("Ann"), std::nullopt, std::nullopt, 10).size(), 1u);
                  EXPECT_EQ(r.utteranceSearch(q, std::nullopt, Instant(20), std::nullopt, 10).size(), 1u);
                  EXPECT_TRUE(r.utteranceSearch(Match{}, std::nullopt, std::nullopt, std::nullopt, 10).empty());
                }});
  cs.push_back({"ForgottenSpeakersNeverReachALine", [](DataStore& s, DataReader& r) {
                  s.addNeverTrack("Bob");
                  s.putUtterance(kMeeting, "hidden", "them", std::string("Bob"), Instant(1), 0);
                  s.replaceUtterances(kMeeting, "them", 1,
                                      std::vector<UtteranceLine>{{"x", std::string("Ann"), Instant(60)},
                                                                 {"y", std::string("Bob"), Instant(61)},
                                                                 {"z", std::nullopt, Instant(62)}});
                  auto lines = r.meetingLines(kMeeting);
                  ASSERT_EQ(lines.size(), 2u);
                  EXPECT_EQ(lines[0].speaker, std::optional<std::string>("Ann"));
                  EXPECT_FALSE(lines[1].speaker);
                  s.putUtterance(kMeeting, "bob again", "them", std::string("bob"), Instant(70), 2);
                  EXPECT_EQ(r.meetingLines(kMeeting).size(), 3u);  // the check is exact
                }});

  // ---- speakers and buckets ---------------------------------------------------------------------
  cs.push_back({"SpeakersAndBucketsOnFarEndLines", [](DataStore& s, DataReader& r) {
                  s.putUtterance(kMeeting, "me line", "me", std::nullopt, Instant(1), 0);
                  s.putUtterance(kMeeting, "me line 2", "me", std::nullopt, Instant(2), 0);
                  s.putUtterance(kMeeting, "far", "them", std::nullopt, Instant(3), 0);
                  auto lines = r.meetingLines(kMeeting);
                  auto meRow = lines[0].rowid;
                  auto farRow = lines[2].rowid;
                  EXPECT_EQ(s.setUtteranceSpeakers(kMeeting, {{meRow, std::string("X")}}), 0);
                  EXPECT_EQ(s.setUtteranceSpeakers(kMeeting, {{farRow, std::string("Ann")}}), 1);
                  EXPECT_EQ(r.meetingLines(kMeeting)[2].speaker, std::optional<std::string>("Ann"));
                  EXPECT_EQ(s.setSelfSpeaker(kMeeting, "Me"), 2);
                  EXPECT_EQ(s.setSelfSpeaker(kMeeting, "Me"), 0);
                  EXPECT_EQ(s.setUtteranceBuckets(kMeeting, {{farRow, "b1"}, {meRow, "b2"}}), 1);
                  auto rows = s.themBucketRows(kMeeting);
                  ASSERT_EQ(rows.size(), 1u);
                  EXPECT_EQ(rows[0].bucket, std::optional<std::string>("b1"));
                  EXPECT_EQ(s.setUtteranceBuckets(kMeeting, {}), 0);
                }});
  cs.push_back({"BucketSpansGroupByFirstStart", [](DataStore& s, DataReader&) {
                  VoiceBucket b{"b", {{Instant(10), Instant(20)}, {Instant(30), Instant(40)}}};
                  VoiceBucket a{"a", {{Instant(10), Instant(15)}}};
                  EXPECT_EQ(s.setUtteranceBuckets(kMeeting, {}, std::vector<VoiceBucket>{b, a}), 0);
                  auto spans = s.bucketSpans(kMeeting);
                  ASSERT_EQ(spans.size(), 2u);
                  EXPECT_EQ(spans[0], a);
                  EXPECT_EQ(spans[1], b);
                  s.setUtteranceBuckets(kMeeting, {{1, "x"}});  // rows only: spans stay
                  EXPECT_EQ(s.bucketSpans(kMeeting).size(), 2u);
                  s.setUtteranceBuckets(kMeeting, {}, std::vector<VoiceBucket>{});
                  EXPECT_TRUE(s.bucketSpans(kMeeting).empty());
                }});

  // ---- meeting rows --------------------------------------------------------------------------------
  cs.push_back({"RollupAndTitleHalves", [](DataStore& s, DataReader& r) {
                  MeetingRollup::Rollup roll{Instant(0), Instant(400), 6, 2, {"Ann", "Bob"}, 1, 2};
                  s.putMeetingRollup(kMeeting, roll, Instant(500));
                  auto row = r.meetingRollup(kMeeting);
                  ASSERT_TRUE(row);
                  EXPECT_FALSE(row->titled);
                  EXPECT_EQ(row->rollup, std::optional<MeetingRollup::Rollup>(roll));
                  EXPECT_EQ(row->derivedAt, std::optional<Instant>(Instant(500)));
                  EXPECT_EQ(r.meetingCount(), 1);
                  auto briefs = r.meetings(Instant(0), Instant(0));
                  ASSERT_EQ(briefs.size(), 1u);
                  EXPECT_EQ(briefs[0].speakers, (std::vector<std::string>{"Ann", "Bob"}));
                  EXPECT_TRUE(r.meetings(Instant(1), std::nullopt).empty());
                  // A title needs lines or an existing row; blanks are ignored.
                  s.putMeetingTitle(kMeeting, " \n ", MeetingTitleSource::model, Instant(9));
                  EXPECT_FALSE(r.meetingTitle(kMeeting));
                  s.putMeetingTitle(kMeeting, " Weekly ", MeetingTitleSource::model, Instant(9));
                  EXPECT_EQ(must(r.meetingTitle(kMeeting)).title, " Weekly ");
                  s.putMeetingTitle("meeting:zoom:nolines", "T", MeetingTitleSource::derived, Instant(9));
                  EXPECT_FALSE(r.meetingTitle("meeting:zoom:nolines"));
                  auto titles = r.meetingTitles({kMeeting, "meeting:zoom:nolines"});
                  EXPECT_EQ(titles.size(), 1u);
                  EXPECT_TRUE(r.meetingTitles({}).empty());
                }});
  cs.push_back({"RealMeetingFloors", [](DataStore& s, DataReader& r) {
                  struct Case {
                    const char* key;
                    double seconds;
                    std::int64_t speakers, unnamedFar, me;
                    bool real;
                  };
                  const Case cases[] = {{"meeting:z:short", 299, 3, 0, 0, false},
                                        {"meeting:z:long", 300, 3, 0, 0, true},
                                        {"meeting:z:solo5", 400, 1, 5, 1, true},
                                        {"meeting:z:solo4", 400, 1, 4, 1, false}};
                  for (const auto& c : cases) {
                    s.putMeetingRollup(c.key,
                                       MeetingRollup::Rollup{Instant(0), Instant(c.seconds), 10, c.speakers, {},
                                                             c.unnamedFar, c.me},
                                       Instant(1));
                  }
                  EXPECT_EQ(r.meetingCount(), 2);
                  auto briefs = r.meetings(std::nullopt, std::nullopt);
                  ASSERT_EQ(briefs.size(), 2u);
                  EXPECT_EQ(briefs[0].meeting, "meeting:z:long");
                  EXPECT_EQ(briefs[1].meeting, "meeting:z:solo5");
                }});
  cs.push_back({"ACallCountsAsTimeWithHumansOnEachDayItRanIn", [](DataStore& s, DataReader& r) {
                  // Meetings are listed by the day they began; a call over midnight is
                  // time with humans on both days, each its own part, and one that ended
                  // before a day began is none of it.
                  const double d = WallClock::span("2026-06-10")->start.seconds;
                  const double day = 86400;
                  struct Call {
                    const char* key;
                    double from, to;
                  };
                  const Call calls[] = {{"meeting:z:long-before", d - 2 * day + 23 * 3600, d - 2 * day + 23 * 3600 + 600},
                                        {"meeting:z:evening-before", d - day + 20 * 3600, d - day + 20 * 3600 + 600},
                                        {"meeting:z:into-the-day", d - 180, d + 180},
                                        {"meeting:z:inside", d + 10 * 3600, d + 10 * 3600 + 360},
                                        {"meeting:z:out-of-the-day", d + day - 120, d + day + 240}};
                  for (const auto& c : calls)
                    s.putMeetingRollup(c.key, MeetingRollup::Rollup{Instant(c.from), Instant(c.to), 10, 2, {}, 0, 2},
                                       Instant(c.to));
                  struct Case {
                    const char* day;
                    std::int64_t humans;
                  };
                  const Case cases[] = {{"2026-06-09", 600 + 180}, {"2026-06-10", 180 + 360 + 120}, {"2026-06-11", 240},
                                        {"2026-06-12", 0}};
                  for (const auto& c : cases) {
                    const auto span = *WallClock::span(c.day);
                    EXPECT_EQ(r.dayAttention(span.start, span.end).humansSeconds, c.humans) << c.day;
                  }
                  // The same calls fold into the day's presence, each cut to the day.
                  const auto span = *WallClock::span("2026-06-10");
                  EXPECT_EQ(MeetingPresence::callsIn(r, span.start, span.end),
                            (std::vector<std::pair<Instant, Instant>>{{Instant(d), Instant(d + 180)},
                                                                       {Instant(d + 10 * 3600), Instant(d + 10 * 3600 + 360)},
                                                                       {Instant(d + day - 120), span.end}}));
                }});
  cs.push_back({"MeetingsAwaitingTitleNewestFirst", [](DataStore& s, DataReader&) {
                  s.putUtterance("meeting:z:a", "x", "me", std::nullopt, Instant(10), 0);
                  s.putUtterance("meeting:z:b", "x", "me", std::nullopt, Instant(20), 0);
                  EXPECT_EQ(s.meetingsAwaitingTitle(10), (std::vector<std::string>{"meeting:z:b", "meeting:z:a"}));
                  s.putMeetingTitle("meeting:z:b", "B", MeetingTitleSource::model, Instant(30));
                  EXPECT_EQ(s.meetingsAwaitingTitle(10), std::vector<std::string>{"meeting:z:a"});
                }});

  // ---- recordings -----------------------------------------------------------------------------------
  cs.push_back({"SegmentLifecycle", [](DataStore& s, DataReader& r) {
                  s.startSegment(kMeeting, "them", 0, 100, 1);
                  s.startSegment(kMeeting, "them", 0, 999, 9);
                  EXPECT_EQ(s.recording(kMeeting, "them", 0), (RecordingRow{RecordingState::recorded, 100, 1, 0}));
                  s.putPenAudio(kMeeting, "them", 0, Bytes{1, 2, 3});
                  for (int i = 1; i <= 5; ++i) {
                    s.markSegmentFailed(kMeeting, "them", 0);
                    auto row = must(s.recording(kMeeting, "them", 0));
                    EXPECT_EQ(row.attempts, i);
                    EXPECT_EQ(row.state, i < 5 ? RecordingState::failed : RecordingState::failedPermanent);
                    EXPECT_EQ(r.pendingRecordings(10).size(), i < 5 ? 1u : 0u);
                  }
                  EXPECT_EQ(r.failedPermanentRecordingCount(), 1);
                  EXPECT_EQ(s.penAudio(kMeeting, "them", 0), std::optional<Bytes>(Bytes{1, 2, 3}));
                  EXPECT_NO_THROW(s.markSegmentFailed(kMeeting, "them", 42));
                  EXPECT_FALSE(s.lastSegment("meeting:z:none"));
                }});
  cs.push_back({"VerifiedMicDropsBothMicAudios", [](DataStore& s, DataReader&) {
                  for (const char* st : {"me", "mic-cleaned", "them"}) {
                    s.startSegment(kMeeting, st, 3, 10, 1);
                    s.putPenAudio(kMeeting, st, 3, Bytes{9});
                  }
                  s.markSegmentVerified(kMeeting, "me", 3);
                  EXPECT_FALSE(s.penAudio(kMeeting, "me", 3));
                  EXPECT_FALSE(s.penAudio(kMeeting, "mic-cleaned", 3));
                  EXPECT_TRUE(s.penAudio(kMeeting, "them", 3));
                  EXPECT_EQ(s.lastSegment(kMeeting), std::optional<std::int64_t>(3));
                }});
  cs.push_back({"PendingOldestFirstAndRecovery", [](DataStore& s, DataReader& r) {
                  s.startSegment(kMeeting, "me", 0, 30, 1);
                  s.startSegment(kMeeting, "me", 1, 10, 1);
                  s.startSegment(kMeeting, "me", 2, 20, 1);
                  auto two = r.pendingRecordings(2);
                  ASSERT_EQ(two.size(), 2u);
                  EXPECT_EQ(two[0].segment, 1);
                  EXPECT_EQ(two[1].segment, 2);
                  s.setRecordingState(kMeeting, "me", 1, RecordingState::transcribing);
                  s.markSegmentFailed(kMeeting, "me", 2);
                  s.setRecordingState(kMeeting, "me", 2, RecordingState::transcribing);
                  s.recoverInterruptedRecordings();
                  EXPECT_EQ(must(s.recording(kMeeting, "me", 1)).state, RecordingState::recorded);
                  EXPECT_EQ(must(s.recording(kMeeting, "me", 2)).attempts, 1);
                }});
  cs.push_back({"EndedRecordingWritesTheRollup", [](DataStore& s, DataReader& r) {
                  s.startSegment(kMeeting, "me", 0, 0, 0);
                  s.startSegment(kMeeting, "them", 0, 0, 0);
                  s.putUtterance(kMeeting, "hi", "me", std::nullopt, Instant(5), 0);
                  s.setRecordingState(kMeeting, "me", 0, RecordingState::verified);
                  EXPECT_FALSE(r.meetingRollup(kMeeting));
                  s.setRecordingState(kMeeting, "them", 0, RecordingState::failedPermanent);
                  auto row = r.meetingRollup(kMeeting);
                  ASSERT_TRUE(row && row->rollup);
                  EXPECT_EQ(row->rollup->utterances, 1);
                  EXPECT_EQ(row->rollup->meLines, 1);
                }});

  // ---- naming evidence ---------------------------------------------------------------------------------
  cs.push_back({"ForgottenNamesInEvidence", [](DataStore& s, DataReader&) {
                  s.addNeverTrack("Eve");
                  s.appendGlowStamp(kMeeting, Instant(1), "Eve");
                  s.appendGlowStamp(kMeeting, Instant(2), "eve");
                  EXPECT_EQ(s.glowStamps(kMeeting), (std::vector<NameStamp>{{Instant(2), "eve"}}));
                  s.addGlowRosterName(kMeeting, "Eve");
                  s.addGlowRosterName(kMeeting, "Zoe");
                  s.addGlowRosterName(kMeeting, "Zoe");
                  EXPECT_EQ(s.glowRoster(kMeeting), std::vector<std::string>{"Zoe"});
                  s.appendBadgeStamps(kMeeting, {{Instant(3), "Ann"}, {Instant(4), "Eve"}, {Instant(5), ""}});
                  EXPECT_EQ(s.badgeStamps(kMeeting),
                            (std::vector<NameStamp>{{Instant(3), "Ann"}, {Instant(4), ""}, {Instant(5), ""}}));
                  EXPECT_FALSE(s.namingQuarantined(kMeeting));
                  std::vector<NameSighting> sightings{{Instant(6), "Eve", NameSightingSource::tile},
                                                      {Instant(7), "Eve", NameSightingSource::panel},
                                                      {Instant(8), "Ann", NameSightingSource::panel}};
                  s.appendNameSightings(kMeeting, sightings);
                  s.appendNameSightings(kMeeting, sightings);
                  EXPECT_EQ(s.nameSightings(kMeeting), (std::vector<NameSighting>{sightings[2]}));
                  EXPECT_TRUE(s.namingQuarantined(kMeeting));
                }});
  cs.push_back({"RosterLaneModeAndDiarization", [](DataStore& s, DataReader&) {
                  s.appendNameSighting(kMeeting, "Ann", Instant(5), NameSightingSource::panel);
                  s.appendNameSighting(kMeeting, "Ann", Instant(9), NameSightingSource::panel);
                  s.appendNameSighting(kMeeting, "Ann", Instant(7), NameSightingSource::glow);
                  auto roster = s.nameRoster(kMeeting);
                  ASSERT_EQ(roster.size(), 1u);
                  EXPECT_EQ(roster[0], (RosterEntry{"Ann", 3, {NameSightingSource::glow, NameSightingSource::panel},
                                                    Instant(5), Instant(9)}));
                  EXPECT_FALSE(s.badgeLaneMode(kMeeting));
                  s.setBadgeLaneMode(kMeeting, "fine");
                  s.setBadgeLaneMode(kMeeting, "erased");
                  EXPECT_EQ(s.badgeLaneMode(kMeeting), std::optional<std::string>("erased"));
                  EXPECT_EQ(s.bumpDiarizeAttempt(kMeeting), 1);
                  EXPECT_EQ(s.bumpDiarizeAttempt(kMeeting), 2);
                  s.startSegment("meeting:z:dead", "them", 0, 1, 1);
                  for (int i = 0; i < 5; ++i) s.markSegmentFailed("meeting:z:dead", "them", 0);
                  s.startSegment(kMeeting, "them", 0, 1, 1);
                  EXPECT_EQ(s.meetingsAwaitingDiarize(), std::vector<std::string>{kMeeting});
                  EXPECT_FALSE(s.diarizeDone(kMeeting));
                  s.markDiarizeDone(kMeeting);
                  EXPECT_TRUE(s.diarizeDone(kMeeting));
                  EXPECT_TRUE(s.meetingsAwaitingDiarize().empty());
                }});

  // ---- cutting and deleting lines ---------------------------------------------------------------------------
  cs.push_back({"CutRemovesTheSpanEverywhere", [](DataStore& s, DataReader& r) {
                  s.putUtterance(kMeeting, "before", "them", std::nullopt, Instant(50), 0);
                  s.putUtterance(kMeeting, "inside", "them", std::nullopt, Instant(150), 0);
                  s.putUtterance(kMeeting, "edge", "them", std::nullopt, Instant(200), 0);
                  s.appendBadgeStamps(kMeeting, {{Instant(50), "A"}, {Instant(150), "B"}});
                  s.setUtteranceBuckets(kMeeting, {},
                                        std::vector<VoiceBucket>{{"x", {{Instant(50), Instant(300)},
                                                                        {Instant(120), Instant(180)},
                                                                        {Instant(200), Instant(250)}}}});
                  s.appendNameSighting(kMeeting, "Ann", Instant(120), NameSightingSource::tile);
                  s.cutUtterances(Instant(100), Instant(200));
                  auto lines = r.meetingLines(kMeeting);
                  ASSERT_EQ(lines.size(), 1u);
                  EXPECT_EQ(lines[0].at, Instant(50));
                  EXPECT_EQ(s.badgeStamps(kMeeting), (std::vector<NameStamp>{{Instant(50), "A"}, {Instant(100), ""}}));
                  auto spans = s.bucketSpans(kMeeting);
                  ASSERT_EQ(spans.size(), 1u);
                  EXPECT_EQ(spans[0].spans, (std::vector<VoiceBucket::Span>{{Instant(50), Instant(100)},
                                                                            {Instant(200), Instant(250)},
                                                                            {Instant(200), Instant(300)}}));
                  EXPECT_TRUE(s.nameSightings(kMeeting).empty());
                  EXPECT_TRUE(s.namingQuarantined(kMeeting));
                }});
  cs.push_back({"LongOpenHoldIsClearedOneSecondIn", [](DataStore& s, DataReader&) {
                  s.appendBadgeStamps(kMeeting, {{Instant(0), "A"}, {Instant(5000), "B"}});
                  s.cutUtterances(Instant(4000), Instant(6000));
                  EXPECT_EQ(s.badgeStamps(kMeeting), (std::vector<NameStamp>{{Instant(0), "A"}, {Instant(1), ""}}));
                }});
  cs.push_back({"DeleteOneLineUnderItsWitness", [](DataStore& s, DataReader& r) {
                  s.putUtterance(kMeeting, "keep", "them", std::nullopt, Instant(10), 0);
                  s.putUtterance(kMeeting, "drop", "them", std::nullopt, Instant(20), 0);
                  s.putUtterance(kMeeting, "next", "them", std::nullopt, Instant(60), 0);
                  s.appendGlowStamp(kMeeting, Instant(30), "Ann");
                  s.appendGlowStamp(kMeeting, Instant(60), "Bob");
                  auto rowid = r.meetingLines(kMeeting)[1].rowid;
                  EXPECT_EQ(s.deleteUtterance(kMeeting, rowid, UtteranceWitness::of("other")),
                            UtteranceDeleteResult::staleWitness);
                  EXPECT_EQ(s.deleteUtterance("meeting:z:other", rowid, UtteranceWitness::of("drop")),
                            UtteranceDeleteResult::notFound);
                  EXPECT_EQ(r.meetingLines(kMeeting).size(), 3u);
                  EXPECT_EQ(s.deleteUtterance(kMeeting, rowid, UtteranceWitness::of("drop")),
                            UtteranceDeleteResult::deleted);
                  EXPECT_EQ(r.meetingLines(kMeeting).size(), 2u);
                  // The untimed line covered [20, 60): the glow at 30 goes, the one at 60 stays.
                  EXPECT_EQ(s.glowStamps(kMeeting), (std::vector<NameStamp>{{Instant(60), "Bob"}}));
                  EXPECT_EQ(s.deleteUtterance(kMeeting, rowid, UtteranceWitness::of("drop")),
                            UtteranceDeleteResult::notFound);
                }});
  cs.push_back({"DeletingTheLastLineDropsTheMeetingRow", [](DataStore& s, DataReader& r) {
                  s.putUtterance(kMeeting, "only", "me", std::nullopt, Instant(10), 0);
                  s.startSegment(kMeeting, "me", 0, 0, 0);
                  s.setRecordingState(kMeeting, "me", 0, RecordingState::verified);
                  ASSERT_TRUE(r.meetingRollup(kMeeting));
                  auto rowid = r.meetingLines(kMeeting)[0].rowid;
                  EXPECT_EQ(s.deleteUtterance(kMeeting, rowid, UtteranceWitness::of("only")),
                            UtteranceDeleteResult::deleted);
                  EXPECT_FALSE(r.meetingRollup(kMeeting));
                }});

  // ---- transcript read positions ---------------------------------------------------------------------------
  cs.push_back({"TranscriptPositionsAreUpsertedDroppedAndStoredWithTheirMoment", [](DataStore& s, DataReader& r) {
                  using P = TranscriptPosition;
                  EXPECT_TRUE(s.transcriptPositions().empty());
                  s.putTranscriptPositions({P{"/a.jsonl", "10@1", 0}, P{"sqlite:opencode:s", "5 x y", 2}}, {});
                  s.putTranscriptPositions({P{"/a.jsonl", "20@1", 1}}, {"sqlite:opencode:s", "/never.jsonl"});
                  EXPECT_EQ(s.transcriptPositions(), (std::vector<P>{P{"/a.jsonl", "20@1", 1}}));
                  auto m = mk(1, 100);
                  s.appendWithPosition(m, std::string("User: hi"), {"session:claude:a"}, P{"/a.jsonl", "30@1", 0}, {});
                  EXPECT_EQ(r.text(1), std::optional<std::string>("User: hi"));
                  EXPECT_EQ(s.transcriptPositions(), (std::vector<P>{P{"/a.jsonl", "30@1", 0}}));
                  // A moment that cannot be stored takes its position down with it.
                  s.append(mk(2, 200, "Editor", "live", FocusState::live));
                  EXPECT_ANY_THROW(s.appendWithPosition(mk(3, 300, "Editor", "also live", FocusState::live), std::nullopt, {},
                                                        P{"/a.jsonl", "40@1", 0}, {"claude:lost"}));
                  EXPECT_EQ(s.transcriptPositions(), (std::vector<P>{P{"/a.jsonl", "30@1", 0}}));
                  EXPECT_FALSE(s.moment(3));
                  EXPECT_TRUE(s.transcriptLinesStoredElsewhere({"claude:lost"}, "/b.jsonl").empty());
                }});
  cs.push_back({"TranscriptLineIdsAreCopiesOnlyForAnotherFile", [](DataStore& s, DataReader&) {
                  using P = TranscriptPosition;
                  s.appendWithPosition(mk(1, 100), std::string("User: a\nAssistant: b"), {}, P{"/a.jsonl", "10@1", 0},
                                       {"claude:u1", "claude:u2"});
                  // A later file storing an id already stored never takes it over.
                  s.appendWithPosition(mk(2, 300), std::string("Assistant: b\nUser: c"), {}, P{"/b.jsonl", "20@2", 0},
                                       {"claude:u2", "claude:u3"});
                  const std::vector<std::string> asked{"claude:u1", "claude:u2", "claude:u3", "claude:u4", "codex:u1"};
                  struct Case {
                    const char* file;
                    std::set<std::string> copies;
                  };
                  for (const Case& c : {Case{"/b.jsonl", {"claude:u1", "claude:u2"}},  // the first file's, not its own u3
                                        Case{"/a.jsonl", {"claude:u3"}},               // its own two are not copies
                                        Case{"/c.jsonl", {"claude:u1", "claude:u2", "claude:u3"}}})  // u4: new; codex:u1: another tool
                    EXPECT_EQ(s.transcriptLinesStoredElsewhere(asked, c.file), c.copies) << c.file;
                  // Pruned with the moments they came with.
                  s.prune(Instant(200), LedgerInvalidation::noLedgerExists());
                  EXPECT_EQ(s.transcriptLinesStoredElsewhere(asked, "/c.jsonl"), (std::set<std::string>{"claude:u3"}));
                }});

  // ---- reel -----------------------------------------------------------------------------------------------
  cs.push_back({"ReelTextAndFrames", [](DataStore& s, DataReader&) {
                  s.putReelText(kMeeting, "slide two", std::nullopt, Instant(20));
                  s.putReelText(kMeeting, "slide one", std::string("Ann"), Instant(10));
                  auto texts = s.reelTexts(kMeeting);
                  ASSERT_EQ(texts.size(), 2u);
                  EXPECT_EQ(texts[0], (ReelText{Instant(10), "slide one", std::string("Ann")}));
                  EXPECT_FALSE(texts[1].speaker);
                  s.putReelFrame(kMeeting, Bytes{1}, Instant(10));
                  s.putReelFrame(kMeeting, Bytes{2}, Instant(10));
                  s.putReelFrame(kMeeting, Bytes{3}, Instant(12));
                  EXPECT_EQ(s.reelFrameInstants(kMeeting), (std::vector<Instant>{Instant(10), Instant(12)}));
                  s.deleteReelFrames(kMeeting, {Instant(10)});
                  EXPECT_EQ(s.reelFrameInstants(kMeeting), std::vector<Instant>{Instant(12)});
                }});
  cs.push_back({"ReelSearchMapsHitsToMeetingMoments", [](DataStore& s, DataReader& r) {
                  auto m1 = mk(1, 100);
                  m1.sequence = Sequence::meeting("zoom", "abc");
                  auto m2 = mk(2, 200);
                  m2.sequence = Sequence::meeting("zoom", "abc");
                  s.append(m1);
                  s.append(m2);
                  s.putReelText(kMeeting, "quarterly roadmap", std::nullopt, Instant(50));
                  s.putReelText(kMeeting, "roadmap roadmap roadmap", std::nullopt, Instant(150));
                  s.putReelText(kMeeting, "roadmap", std::nullopt, Instant(250));
                  s.putReelText("meeting:zoom:empty", "roadmap", std::nullopt, Instant(150));
                  Match q{"roadmap", "roadmap", {"roadmap"}};
                  auto hits = r.reelTextSearch(q, std::nullopt, std::nullopt, 10);
                  ASSERT_EQ(hits.size(), 2u);
                  std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.id < b.id; });
                  EXPECT_EQ(hits[0].id, "1");
                  EXPECT_EQ(hits[1].id, "2");
                  EXPECT_EQ(hits[0].kind, CandidateKind::moment);
                  EXPECT_TRUE(r.reelTextSearch(Match{}, std::nullopt, std::nullopt, 10).empty());
                  EXPECT_EQ(r.momentAt(kMeeting, Instant(150)), std::optional<std::int64_t>(1));
                  EXPECT_EQ(r.momentAt(kMeeting, Instant(10)), std::optional<std::int64_t>(1));
                  EXPECT_FALSE(r.momentAt("meeting:zoom", Instant(10)));
                }});
  return cs;
}

}  // namespace

const std::vector<StoreContractCase>& storeContractCases() {
  static const std::vector<StoreContractCase> cases = buildCases();
  return cases;
}

std::vector<std::size_t> storeContractCaseIndexes() {
  std::vector<std::size_t> out(storeContractCases().size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

void runStoreContractCase(std::size_t index, const StoreFactory& factory) {
  const auto& c = storeContractCases().at(index);
  auto sut = factory();
  ASSERT_NE(sut.store, nullptr);
  ASSERT_NE(sut.reader, nullptr);
  c.run(*sut.store, *sut.reader);
}

}  // namespace quorvan::testing
