#include <gtest/gtest.h>

#include "QuorvanEngine/Distil/Chapters/ChapterPipeline.h"
#include "QuorvanEngine/Distil/Chapters/Distiller.h"
#include "QuorvanEngine/Distil/Chapters/TopicSplitter.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {
namespace {

Moment mk(std::int64_t id, double at, std::int64_t dwell = 10, std::string app = "Editor") {
  Moment m;
  m.id = id;
  m.at = Instant(at);
  m.app = std::move(app);
  m.window = WindowID{"org.example." + m.app, 1};
  m.dwellAttended = dwell;
  return m;
}
Moment meetingMoment(std::int64_t id, double at, std::string key) {
  auto m = mk(id, at);
  m.sequence = Sequence::meeting("zoom.us", std::move(key));
  return m;
}
Moment transcript(std::int64_t id, double at) {
  auto m = mk(id, at, 0);
  m.bundleID = TranscriptIdentity::pseudoBundle("claude");
  return m;
}
std::vector<std::vector<std::int64_t>> members(const std::vector<Chapter>& cs) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& c : cs) out.push_back(c.momentIDs);
  return out;
}

TEST(ChapterCutter, GapsMeetingsAndTranscripts) {
  using V = std::vector<std::vector<std::int64_t>>;
  struct Case {
    const char* name;
    std::vector<Moment> moments;
    V expected;
  };
  Moment uncounted = mk(2, 300, 0);
  std::vector<Case> cases{
      {"empty", {}, {}},
      {"exactly the gap stays", {mk(1, 0), mk(2, 600)}, {{1, 2}}},
      {"one second more cuts", {mk(1, 0), mk(2, 601)}, {{1}, {2}}},
      {"uncounted joins and does not restart the clock", {mk(1, 0), uncounted, mk(3, 700)}, {{1, 2}, {3}}},
      {"long dwell does not bridge the gap", {mk(1, 0, 5000), mk(2, 700)}, {{1}, {2}}},
      {"leading transcripts form their own chapter", {transcript(1, 0), mk(2, 10)}, {{1}, {2}}},
      {"transcript inside a run joins it", {mk(1, 0), transcript(2, 5000), mk(3, 10)}, {{1, 3, 2}}},
      {"meeting boundaries cut without gap checks",
       {mk(1, 0), meetingMoment(2, 10, "a"), meetingMoment(3, 20, "a"), meetingMoment(4, 30, "b"), mk(5, 40)},
       {{1}, {2, 3}, {4}, {5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(members(ChapterCutter::cut(c.moments, 600, Instant(9999))), c.expected) << c.name;
}

TEST(ChapterCutter, SpansKindsAndSealing) {
  auto cs = ChapterCutter::cut({transcript(1, 0), meetingMoment(2, 100, "a"), transcript(3, 200), mk(4, 300), mk(5, 350)}, 600,
                               Instant(1000));
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].kind, ChapterKind::work);  // transcripts alone
  EXPECT_EQ(cs[1].kind, ChapterKind::meeting);
  EXPECT_EQ(cs[1].momentIDs, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(cs[1].end, Instant(100));  // last non-transcript member
  EXPECT_TRUE(cs[1].sealed);
  EXPECT_EQ(cs[2].start, Instant(300));
  EXPECT_EQ(cs[2].end, Instant(1000));  // the open chapter ends at now
  EXPECT_FALSE(cs[2].sealed);
  auto one = ChapterCutter::cut({mk(7, 50)}, 600, Instant(80));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].start, Instant(50));
  EXPECT_FALSE(one[0].sealed);
}

TEST(TopicSplitter, FloorRules) {
  struct Run {
    std::optional<std::string> subject;
    std::int64_t dwell;
  };
  auto split = [](std::vector<Run> runs, std::int64_t floor) {
    std::vector<Moment> ms;
    std::map<std::int64_t, std::optional<std::string>> subj;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ms.push_back(mk(static_cast<std::int64_t>(i + 1), static_cast<double>(i), runs[i].dwell));
      subj[static_cast<std::int64_t>(i + 1)] = runs[i].subject;
    }
    return TopicSplitter::split(ms, [&](const Moment& m) { return subj[m.id]; }, floor);
  };
  using V = std::vector<std::vector<std::int64_t>>;
  EXPECT_EQ(split({}, 120), V{});
  EXPECT_EQ(split({{std::nullopt, 5}, {std::nullopt, 500}}, 120), (V{{1, 2}}));
  EXPECT_EQ(split({{"A", 300}, {"B", 60}, {"A", 200}}, 120), (V{{1, 2, 3}}));
  EXPECT_EQ(split({{"A", 300}, {"B", 200}}, 120), (V{{1}, {2}}));
  EXPECT_EQ(split({{"A", 100}, {"B", 300}, {"C", 200}}, 120), (V{{1, 2}, {3}}));
  EXPECT_EQ(split({{"B", 130}, {"A", 130}, {"C", 200}}, 120), (V{{1}, {2}, {3}}));
  // A and B tied at 130 s: A is the top subject, so B's run splits from it.
  EXPECT_EQ(split({{"B", 100}, {"A", 100}, {"B", 30}, {"A", 30}, {"B", 200}}, 120), (V{{1, 2, 3, 4}, {5}}));
  // Moments without subject belong to the run before them.
  EXPECT_EQ(split({{"A", 300}, {std::nullopt, 500}, {"B", 200}}, 120), (V{{1, 2}, {3}}));
  // Floor 0: every change splits, and a subject-less group is closed by the first subject.
  EXPECT_EQ(split({{std::nullopt, 1}, {"A", 0}, {"B", 0}}, 0), (V{{1}, {2}, {3}}));
}

TEST(ChapterPipeline, SubjectRuleAndSplitting) {
  auto m = mk(1, 0);
  m.sub = Sub::cwd("/w/app");
  EXPECT_EQ(ChapterPipeline::subjectOf(m, {"cwd:/w", "ticket:x:A-1", "project:p"}, {}), "ticket:x:A-1");
  EXPECT_EQ(ChapterPipeline::subjectOf(m, {"session:claude:s1"}, {}), "cwd:/w/app");
  EXPECT_EQ(ChapterPipeline::subjectOf(m, {"session:claude:s1"}, {"artifact:claude/s1"}), "artifact:claude/s1");
  m.sub = Sub::agent("claude", "s1");
  EXPECT_EQ(ChapterPipeline::subjectOf(m, {}, {}), "app:Editor");
  m.app.clear();
  EXPECT_EQ(ChapterPipeline::subjectOf(m, {}, {}), std::nullopt);

  MomentStore store;
  store.append(mk(1, 0, 300), std::nullopt, std::nullopt, {"project:a"});
  store.append(mk(2, 300, 200), std::nullopt, std::nullopt, {"project:b"});
  store.append(meetingMoment(3, 400, "m"), std::nullopt, std::nullopt, {"project:c"});
  store.append(mk(4, 500, 300), std::nullopt, std::nullopt, {"project:a"});
  store.append(mk(5, 800, 300), std::nullopt, std::nullopt, {"project:b"});
  auto cs = ChapterPipeline::chapters(store, Instant(2000), 600, 120);
  ASSERT_EQ(members(cs), (std::vector<std::vector<std::int64_t>>{{1}, {2}, {3}, {4}, {5}}));
  EXPECT_TRUE(cs[3].sealed);
  EXPECT_EQ(cs[3].end, Instant(500));
  EXPECT_FALSE(cs[4].sealed);  // only the last group of the last chapter is open
  EXPECT_EQ(cs[4].end, Instant(2000));
}

TEST(Distiller, MintsKeepsLiveIDAndSealsWhenIdle) {
  Distiller d;
  d.ingest({mk(1, 0, 300)}, {{1, {"project:a"}}});
  auto out = d.distil(Instant(10));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, "ch:0");
  EXPECT_FALSE(out[0].sealed);
  d.ingest({mk(2, 400, 300)}, {{2, {"project:b"}}});
  out = d.distil(Instant(410));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "ch:0");  // sealed under the live id
  EXPECT_TRUE(out[0].sealed);
  EXPECT_EQ(out[1].id, "ch:1");
  EXPECT_EQ(d.sealLine().id, 1);
  EXPECT_FALSE(d.isPending(1));

  d.ingest({mk(1, 0, 999)}, {});  // at or before the bookmark: ignored
  EXPECT_FALSE(d.isPending(1));

  d.sealLiveIfIdle(Instant(1000), 600);  // exactly the gap: nothing
  EXPECT_TRUE(d.isPending(2));
  d.sealLiveIfIdle(Instant(1001), 600);
  EXPECT_FALSE(d.isPending(2));
  out = d.distil(Instant(1002));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[1].sealed);
  EXPECT_EQ(out[1].id, "ch:1");
  EXPECT_EQ(out[1].dwell, 0);
  EXPECT_FALSE(d.snapshot().liveID);
  // Asked from a sealed chapter on: the ones sealed from there, none past the end.
  EXPECT_EQ(d.sealedCount(), 2u);
  for (std::size_t from : {1u, 2u, 7u}) {
    std::vector<std::string> ids;
    for (const auto& c : d.distil(Instant(1003), from)) ids.push_back(c.id);
    EXPECT_EQ(ids, from == 1 ? std::vector<std::string>{"ch:1"} : std::vector<std::string>{}) << from;
  }
}

TEST(Distiller, LinksAndSeq) {
  Distiller d;
  d.attach("project:b", "ch:0");
  d.attach("project:a", "ch:0");
  d.attach("project:a", "ch:0");
  EXPECT_EQ(d.links("ch:0"), (std::vector<std::string>{"project:a", "project:b"}));
  EXPECT_EQ(d.consumeDirtyLinks(), (std::set<std::string>{"ch:0"}));
  EXPECT_TRUE(d.consumeDirtyLinks().empty());
  d.attach("project:a", "ch:0");
  EXPECT_TRUE(d.consumeDirtyLinks().empty());

  Distiller s;
  s.restore(Distiller::Snapshot{-1, -1, {}, {}, {}, 3, {}});
  s.seedSeq({"ch:7", "ch:x", "m:12"});
  EXPECT_EQ(s.snapshot().seq, 8);
  s.seedSeq({"ch:"});
  EXPECT_EQ(s.snapshot().seq, 8);
}

TEST(ChapterJson, ExactFormsAndRoundTrips) {
  DistChapter c{"ch:4", {3, 5}, ChapterKind::meeting, Instant(10), Instant(20.5), true,
                TitleState::titled("Standup"), {"project:a"}, 42};
  auto j = json::encode(c);
  EXPECT_EQ(j.dump(),
            R"({"id":"ch:4","momentIDs":[3,5],"kind":"meeting","start":{"seconds":10},"end":{"seconds":20.5},)"
            R"("sealed":true,"titleState":{"titled":{"_0":"Standup"}},"links":["project:a"],"dwell":42})");
  EXPECT_EQ(JsonIn(j).as<DistChapter>(), c);
  EXPECT_EQ(json::encode(TitleState::pending()).dump(), R"({"pending":{}})");
  EXPECT_EQ(JsonIn(Json::parse(R"({"pending":{},"other":1})")).as<TitleState>(), TitleState::pending());
  try {
    JsonIn(Json::parse(R"({"pending":{},"titled":{"_0":"x"}})")).as<TitleState>();
    FAIL() << "two cases must be refused";
  } catch (const json::DecodeError& e) {
    EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
  }
  auto missing = json::encode(c);
  missing.erase("dwell");
  EXPECT_THROW(JsonIn(missing).as<DistChapter>(), json::DecodeError);

  Distiller::Snapshot s{5.5, 3, {c}, std::nullopt, std::nullopt, 5, {{"ch:4", {"project:a"}}}};
  auto sj = json::encode(s);
  EXPECT_FALSE(sj.contains("liveID"));
  EXPECT_FALSE(sj.contains("liveLastMoment"));
  EXPECT_EQ(JsonIn(sj).as<Distiller::Snapshot>(), s);
  s.liveID = "ch:5";
  s.liveLastMoment = 9;
  EXPECT_EQ(JsonIn(json::encode(s)).as<Distiller::Snapshot>(), s);
}

}  // namespace
}  // namespace quorvan::engine
