// Derived reads of the in-memory store: agent threads and attention samples of a day,
// slice texts and the recall row of a moment, and which moments wait for a mined title.
#include <gtest/gtest.h>

#include "QuorvanEngine/Data/DataStoreError.h"
#include "QuorvanEngineTests/InMemory/InMemoryFixtures.h"

namespace quorvan::testing::inmem {
namespace {

using engine::FocusState;
using engine::InMemoryDataStore;
using engine::Instant;

TEST(InMemoryDayCards, AgentThreadsGroupBySessionParentAndTitle) {
  InMemoryDataStore s;
  auto agent = [](std::int64_t id, double at, std::int64_t attended, std::int64_t ai) {
    engine::Moment m = moment(id, at, "Terminal", "fix tests");
    m.sub = engine::Sub::agent("codex", "s1");
    m.dwellAttended = attended;
    m.dwellAI = ai;
    return m;
  };
  s.append(agent(1, 10, 0, 50), std::nullopt, std::nullopt, {"parent:", "parent::claude:p1:x"}, {}, std::nullopt);
  s.append(agent(2, 20, 30, 10), std::nullopt, std::nullopt, {"parent:claude:p1:x"}, {}, std::nullopt);
  s.append(agent(3, 30, 40, 0));  // no parent: a group of its own
  s.append(agent(4, 40, 0, 0));   // no dwell at all: left out
  auto rows = s.dayAgentThreads(Instant(0), Instant(100));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].parentTool, std::optional<std::string>("claude"));
  EXPECT_EQ(rows[0].parentSession, std::optional<std::string>("p1:x"));
  EXPECT_EQ(rows[0].ai, 60);
  EXPECT_EQ(rows[0].dwell, 30);
  EXPECT_EQ(rows[0].touches, 2);
  EXPECT_FALSE(rows[1].parentTool);
  EXPECT_TRUE(s.dayThreads(Instant(0), Instant(100), 0).empty());
  EXPECT_EQ(s.dayThreads(Instant(0), Instant(100), 5).size(), 1u);  // the AI-only moment is not counted

  engine::Moment web = moment(5, 50, "Browser", "docs", FocusState::live);
  web.sub = engine::Sub::url("https://example.com/a");
  web.dwellActive = 4;
  s.append(web);
  auto att = s.attentionSamples(Instant(50), Instant(50));
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(att[0].url, std::optional<std::string>("https://example.com/a"));
  EXPECT_EQ(att[0].seconds, 4);
  EXPECT_FALSE(att[0].focused) << "a live moment is not focused";

  auto hours = s.dayHoursByApp(Instant(0), Instant(100));
  ASSERT_FALSE(hours.empty());
  EXPECT_EQ(hours[0].app, "Terminal");
  // Attended (20, 50) and (30, 70) overlap and count once; the AI's stretches after the
  // attended parts, (10, 60) and (50, 60), are the unattended time.
  EXPECT_EQ(hours[0].attended, 50);
  EXPECT_EQ(hours[0].unattended, 50);
}

TEST(InMemorySlices, TextsAreCutFromCleanOrRawLines) {
  InMemoryDataStore s;
  s.append(moment(1, 10), std::string("r0\nr1\nr2"), std::nullopt, {}, {}, std::nullopt);
  s.append(moment(2, 20), std::string("raw"), std::nullopt, {}, {}, std::nullopt);
  s.putCleanText(2, "c1\n  \nc3", false, 0);
  s.putMomentSlices(1, {{0, 1, 2}, {1, 9, 9}});  // raw lines count from 0; the second lies past the end
  s.putMomentSlices(2, {{2, 3, 99}, {0, 2, 2}, {1, 1, 1}});  // clean lines count from 1; line 2 is blank
  EXPECT_EQ(s.sliceTexts(), (std::vector<engine::MomentText>{{1, "r1 r2"}, {2, "c1"}, {2, "c3"}}));
  auto row = s.momentTextRow(2);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->slices, (std::vector<engine::SliceText>{{0, "c1"}, {1, "c3"}}));
  EXPECT_FALSE(s.momentTextRow(3));
  EXPECT_THROW(s.putMomentSlices(3, {{0, 0, 0}}), engine::DataStoreError);
  s.putMomentSlices(3, {});
  EXPECT_TRUE(s.uncutMomentIds(10).empty());
  s.putRecleanedText(1, "new", 0);
  EXPECT_EQ(s.uncutMomentIds(10).size(), 1u);
}

TEST(InMemoryCaches, MiningCandidatesFollowFloorDelegatesHorizonAndRearm) {
  InMemoryDataStore s;
  const double day = 86400;
  auto withText = [&](engine::Moment m) { s.append(m, std::string("text"), std::nullopt, {}, {}, std::nullopt); };
  engine::Moment low = moment(1, 20 * day, "Slack", "chat");
  low.dwellAttended = 3;
  withText(low);
  engine::Moment old = moment(2, 12 * day, "Editor", "old");
  old.dwellAttended = 60;
  withText(old);
  engine::Moment fresh = moment(3, 19 * day, "Editor", "fresh");
  fresh.dwellAttended = 60;
  withText(fresh);
  withText(moment(4, 20 * day, "Editor", "open", FocusState::live));

  engine::DelegateList none;
  auto ids = [](const std::vector<engine::Moment>& ms) {
    std::vector<std::int64_t> out;
    for (const auto& m : ms) out.push_back(m.id);
    return out;
  };
  EXPECT_EQ(ids(s.unminedLowSignal(10, none, 10)), std::vector<std::int64_t>{3});
  engine::DelegateList slack{{}, {"slack"}};
  EXPECT_EQ(ids(s.unminedLowSignal(10, slack, 10)), (std::vector<std::int64_t>{1, 3}));

  s.putMinedTitle("m:2", 1, std::nullopt);
  EXPECT_TRUE(s.minedTitle(2).isAbstained());
  s.rearmMinedTitle("m:2");  // rearmed: a candidate whatever its age
  EXPECT_EQ(ids(s.unminedLowSignal(10, none, 10)), (std::vector<std::int64_t>{3, 2}));
  s.putMinedTitle("m:2", 2, std::string("Old work"));
  EXPECT_EQ(ids(s.unminedLowSignal(10, none, 10)), std::vector<std::int64_t>{3});
  EXPECT_EQ(s.recentAppTexts("Editor", 10), std::vector<std::string>{"text"}) << "not live, inside seven days";
}

TEST(InMemoryMeetings, AFirstTitleNeedsALineAndTitledMeetingsLeaveTheWorkList) {
  InMemoryDataStore s;
  const std::string m = "meeting:zoom:7";
  s.putMeetingRollup(m, engine::MeetingRollup::Rollup{Instant(0), Instant(400), 6, 2, {"Ann", "Bob"}, 1, 2},
                     Instant(500));
  s.putMeetingTitle(m, "Weekly", engine::MeetingTitleSource::model, Instant(9));
  EXPECT_FALSE(s.meetingTitle(m)) << "a roll-up alone is no reason to keep a title";
  auto row = s.meetingRollup(m);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->titled);
  for (auto [key, at] : std::vector<std::pair<std::string, double>>{{"meeting:a:1", 100}, {"meeting:b:2", 300},
                                                                     {"meeting:c:3", 200}, {m, 50}})
    s.putUtterance(key, "hi", "me", std::nullopt, Instant(at), 0);
  EXPECT_EQ(s.meetingsAwaitingTitle(2), (std::vector<std::string>{"meeting:b:2", "meeting:c:3"}));
  s.putMeetingTitle(m, " Weekly ", engine::MeetingTitleSource::model, Instant(9));
  EXPECT_EQ(s.meetingTitle(m)->title, " Weekly ");
  EXPECT_TRUE(s.meetingRollup(m)->titled);
  EXPECT_EQ(s.meetingsAwaitingTitle(10).size(), 3u);
}

}  // namespace
}  // namespace quorvan::testing::inmem
