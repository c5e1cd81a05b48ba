// Candidates, windows, query classes, the six signals and the ranker, checked against
// hand-computed values.
#include <gtest/gtest.h>

#include <cmath>

#include "QuorvanEngine/Recall/Ranker.h"
#include "QuorvanEngineTests/Recall/ScriptedReader.h"

namespace quorvan::testing::recall {
namespace {

Candidate cand(std::string id, CandidateKind kind, double text = 0, std::optional<double> at = std::nullopt) {
  return Candidate{std::move(id), kind, text, at ? std::optional<Instant>(Instant(*at)) : std::nullopt, std::nullopt};
}

TEST(RecallValues, WindowsAnchorsClassesAndCandidates) {
  const auto open = TimeWindow::unbounded();
  EXPECT_TRUE(open.isUnbounded());
  EXPECT_TRUE(open.contains(Instant(-1e12)));
  const TimeWindow from100(Instant(100), std::nullopt);
  EXPECT_FALSE(from100.isUnbounded());
  EXPECT_TRUE(from100.contains(Instant(100)));
  EXPECT_TRUE(from100.contains(Instant(1e12)));
  EXPECT_FALSE(from100.contains(Instant(99.999)));
  EXPECT_TRUE(from100.overlaps(Instant(50), Instant(100)));
  EXPECT_FALSE(from100.overlaps(Instant(50), Instant(99)));
  EXPECT_FALSE(TimeWindow(std::nullopt, Instant(10)).overlaps(Instant(11), Instant(20)));

  EXPECT_EQ(Anchor::span(Instant(1), Instant(2)), Anchor::span(Instant(1), Instant(2)));
  EXPECT_NE(Anchor::span(Instant(1), Instant(2)), Anchor::span(Instant(1), Instant(3)));
  EXPECT_EQ(Anchor::none(), Anchor::none());
  EXPECT_NE(Anchor::none(), Anchor::entity(""));

  EXPECT_EQ(QueryClasses::fromRawValue("balanced"), QueryClass::balanced);
  EXPECT_EQ(QueryClasses::fromRawValue("Balanced"), std::nullopt);
  EXPECT_EQ(QueryClasses::allCases.size(), 7u);
  for (auto c : QueryClasses::allCases) EXPECT_EQ(QueryClasses::fromRawValue(QueryClasses::rawValue(c)), c);

  auto a = cand("1", CandidateKind::moment);
  auto b = a;
  b.excerptMoment = 0;
  EXPECT_NE(a, b);
}

TEST(RecallSignals, Clamp01) {
  EXPECT_EQ(clamp01(-0.1), 0);
  EXPECT_EQ(clamp01(std::nan("")), 0);
  EXPECT_EQ(clamp01(0.5), 0.5);
  EXPECT_EQ(clamp01(1), 1);
  EXPECT_EQ(clamp01(7), 1);
}

struct SignalCase {
  const char* name;
  std::size_t signal;  // index in Tuning::signals()
  Candidate candidate;
  Anchor anchor;
  double expected;
};

TEST(RecallSignals, HandComputedValues) {
  ScriptedReader r;
  r.chapterDwellOf["project:a"] = 3600;                  // own dwell 0: chapters count
  r.dwellOf["ticket:t"] = 59;                            // ln 60 / ln 3601
  r.chapters["ch:1"] = DistChapter{};
  r.chapters["ch:1"].dwell = 3600;
  r.chapters["ch:1"].end = Instant(1000 - 86400);
  r.lastAtOf["project:a"] = Instant(1000 - 172800);
  r.neighbourhood["project:x"] = {Neighbour{"ticket:t", EdgeRole::closes, 1}, Neighbour{"person:p", EdgeRole::member, 2}};
  r.affinityOf[{"project:x", "ticket:t"}] = 12;
  r.affinityOf[{"ticket:t", "project:x"}] = 8;
  r.inDegreeOf["company:c"] = 25;
  r.visitsOf["person:p"] = 2;
  r.dwellOf["person:p"] = 5;
  r.inDegreeOf["person:p"] = 1;
  const auto x = Anchor::entity("project:x");
  const auto now = Instant(1000);
  const std::vector<SignalCase> cases{
      {"dwell from chapters", 0, cand("project:a", CandidateKind::entity), Anchor::none(), 1.0},
      {"dwell own", 0, cand("ticket:t", CandidateKind::entity), Anchor::none(), std::log(60.0) / std::log(3601.0)},
      {"dwell chapter", 0, cand("ch:1", CandidateKind::chapter), Anchor::none(), 1.0},
      {"dwell missing chapter", 0, cand("ch:9", CandidateKind::chapter), Anchor::none(), 0.0},
      {"recency now", 1, cand("5", CandidateKind::moment, 0, 1000), Anchor::none(), 1.0},
      {"recency half-life", 1, cand("5", CandidateKind::moment, 0, 1000 - 86400), Anchor::none(), 0.5},
      {"recency two half-lives", 1, cand("m:5", CandidateKind::note, 0, 1000 - 172800), Anchor::none(), 0.25},
      {"recency future", 1, cand("5", CandidateKind::moment, 0, 5000), Anchor::none(), 1.0},
      {"recency undated", 1, cand("5", CandidateKind::moment), Anchor::none(), 0.0},
      {"recency entity", 1, cand("project:a", CandidateKind::entity), Anchor::none(), 0.25},
      {"recency chapter", 1, cand("ch:1", CandidateKind::chapter), Anchor::none(), 0.5},
      {"linkage closes 1 hop", 2, cand("ticket:t", CandidateKind::entity), x, 0.5},
      {"linkage member 2 hops", 2, cand("person:p", CandidateKind::entity), x, 0.15},
      {"linkage not a neighbour", 2, cand("company:c", CandidateKind::entity), x, 0.0},
      {"linkage no anchor", 2, cand("ticket:t", CandidateKind::entity), Anchor::none(), 0.0},
      {"linkage span anchor", 2, cand("ticket:t", CandidateKind::entity), Anchor::span(Instant(0), Instant(1)), 0.0},
      {"linkage the anchor itself", 2, cand("project:x", CandidateKind::entity), x, 0.0},
      {"transition both ways", 3, cand("ticket:t", CandidateKind::entity), x, std::log(21.0) / std::log(21.0)},
      {"transition none", 3, cand("person:p", CandidateKind::entity), x, 0.0},
      {"gravity in-degree only", 4, cand("company:c", CandidateKind::entity), Anchor::none(), 1.0},
      {"gravity mixed", 4, cand("person:p", CandidateKind::entity), Anchor::none(),
       (std::log(3.0) + std::log(6.0) + 1) / 10},
      {"gravity nothing", 4, cand("project:q", CandidateKind::entity), Anchor::none(), 0.0},
      {"text above 1", 5, cand("1", CandidateKind::moment, 1.7), Anchor::none(), 1.0},
      {"text below 0", 5, cand("1", CandidateKind::moment, -0.2), Anchor::none(), 0.0},
  };
  const auto signals = Tuning().signals();
  for (const auto& c : cases) {
    EXPECT_NEAR(signals[c.signal]->score(c.candidate, c.anchor, now, r), c.expected, 1e-12) << c.name;
  }
}

TEST(RecallSignals, OrderWeightsAndMomentsReadNothing) {
  const auto signals = Tuning().signals();
  std::vector<std::string> ids;
  for (const auto& s : signals) ids.push_back(s->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"dwell", "recency", "linkage", "transition", "gravity", "text"}));
  auto a = Tuning::weights(QueryClass::a);
  EXPECT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.contains("recency") && a.contains("dwell") && a.contains("text"));
  for (auto c : QueryClasses::allCases) {
    double sum = 0;
    for (const auto& [k, w] : Tuning::weights(c)) sum += w;
    EXPECT_NEAR(sum, 1, 1e-9);
  }
  ScriptedReader r;
  const auto m = cand("7", CandidateKind::moment, 0.5, 10);
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(signals[i]->score(m, Anchor::entity("project:x"), Instant(10), r), 0);
  EXPECT_TRUE(r.calls.empty());
  r.failing = "visits";
  EXPECT_THROW(signals[4]->score(cand("person:p", CandidateKind::entity), Anchor::none(), Instant(0), r),
               std::runtime_error);
}

// Class e weighs text 0.5: an undated moment scores exactly half its text strength.
std::vector<Candidate> momentsScoring(const std::vector<double>& scores) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < scores.size(); ++i) out.push_back(cand("c" + std::to_string(i), CandidateKind::moment, scores[i] * 2));
  return out;
}

TEST(Ranker, FloorsGapsCapsAndTies) {
  struct Case {
    const char* name;
    std::vector<double> scores;
    std::size_t kept;
  };
  const std::vector<Case> cases{
      {"gap of 30% after the second", {0.45, 0.4, 0.25, 0.225}, 2},
      {"a drop equal to 30% cuts", {0.5, 0.35}, 1},
      {"no gap: seven at most", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 7},
      {"exactly the floor stays", {0.1}, 1},
      {"under the floor goes", {0.0999}, 0},
      {"all zero", {0, 0}, 0},
  };
  ScriptedReader r;
  Ranker ranker{Tuning()};
  for (const auto& c : cases) {
    auto cards = ranker.rank(momentsScoring(c.scores), Anchor::none(), QueryClass::e, Instant(0), r);
    EXPECT_EQ(cards.size(), c.kept) << c.name;
    for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_NEAR(cards[i].score, c.scores[i], 1e-12) << c.name;
  }
  auto ties = ranker.rank(momentsScoring(std::vector<double>(10, 0.5)), Anchor::none(), QueryClass::e, Instant(0), r);
  ASSERT_EQ(ties.size(), 7u);
  EXPECT_EQ(ties[0].id, "c0");
  EXPECT_EQ(ties[1].id, "c1");
  EXPECT_EQ(ties[2].id, "c2");  // "c0" < "c1" < ... by id
}

TEST(Ranker, WhyAndFormula) {
  ScriptedReader r;
  Ranker ranker{Tuning()};
  auto cards = ranker.rank({cand("5", CandidateKind::moment, 0.8, 100)}, Anchor::none(), QueryClass::e, Instant(100), r);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NEAR(cards[0].score, 0.5 * 0.8 + 0.2 * 1, 1e-12);
  EXPECT_EQ(cards[0].why, (std::vector<std::string>{"text", "recency"}));
  EXPECT_EQ(r.count("dwell"), 0u);  // moments never read dwell

  // Equal contributions order by id: dwell 0.2 * 1 and recency 0.2 * 1 under balanced.
  r.dwellOf["project:a"] = 3600;
  r.lastAtOf["project:a"] = Instant(100);
  cards = ranker.rank({cand("project:a", CandidateKind::entity)}, Anchor::none(), QueryClass::balanced, Instant(100), r);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].why[0], "dwell");
  EXPECT_EQ(cards[0].why[1], "recency");

  // Class a never reads the entity graph.
  r.calls.clear();
  ranker.rank({cand("project:a", CandidateKind::entity)}, Anchor::entity("project:b"), QueryClass::a, Instant(100), r);
  EXPECT_EQ(r.count("neighbours"), 0u);
  EXPECT_EQ(r.count("affinity"), 0u);
  EXPECT_EQ(r.count("visits"), 0u);

  r.failing = "lastAt";
  EXPECT_THROW(ranker.rank({cand("project:a", CandidateKind::entity)}, Anchor::none(), QueryClass::a, Instant(0), r),
               std::runtime_error);
  EXPECT_TRUE(ranker.rank({}, Anchor::none(), QueryClass::a, Instant(0), r).empty());
}

}  // namespace
}  // namespace quorvan::testing::recall
