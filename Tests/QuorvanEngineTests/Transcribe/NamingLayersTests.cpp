#include <gtest/gtest.h>

#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"
#include "QuorvanEngine/Transcribe/BucketAttachment.h"
#include "QuorvanEngine/Transcribe/MeetingNames.h"
#include "QuorvanEngine/Transcribe/NameCensus.h"
#include "QuorvanEngine/Transcribe/PairElimination.h"
#include "QuorvanEngine/Transcribe/RosterDictionary.h"
#include "QuorvanEngine/Transcribe/WitnessNaming.h"

namespace quorvan::engine {
namespace {

using Names = std::vector<NamedRow>;
GlowStamp st(double t, std::string n) { return {Instant(t), std::move(n)}; }

TEST(NameCensus, CleansLabelsIntoNamesOrRejectsThemWhole) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Ada Lane", "Ada Lane"},
      {"Ada  Lane,", "Ada Lane"},
      {"\tÉmile Zola ", "Émile Zola"},
      {"Ada lane", std::nullopt},
      {"ada", std::nullopt},
      {"Ada Lane (Host)", std::nullopt},
      {"2 Ada", std::nullopt},
      {"Mute", std::nullopt},
      {"Ada You", std::nullopt},
      {"Youssef", "Youssef"},
      {"A", std::nullopt},
      {"", std::nullopt},
      {"A" + std::string(59, 'b'), "A" + std::string(59, 'b')},
      {"A" + std::string(60, 'b'), std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NameCensus::glowName(in), want) << in;
  EXPECT_EQ(NameCensus::normKey("  Ada  O'Neil-Lane 2 "), "ada oneillane");
  EXPECT_EQ(NameCensus::levenshtein("", "abc"), 3);
  EXPECT_EQ(NameCensus::levenshtein("kitten", "sitting"), 3);
}

TEST(GlowGeometry, PicksTheNearestCleanLabelWithinReach) {
  const GlowRect weak{0, 0, 100, 100, 249};
  const GlowRect glow{0, 0, 100, 100, 250};
  auto box = [](std::string t, int x, int bottom) { return GlowNameBox{std::move(t), x, bottom - 10, 50, 10, 0.9}; };
  EXPECT_EQ(GlowGeometry::nameInGlow(weak, {box("Ada", 0, 100)}), std::nullopt);
  EXPECT_EQ(GlowGeometry::nameInGlow(glow, {box("Ada", 140, 100)}), "Ada");
  EXPECT_EQ(GlowGeometry::nameInGlow(glow, {box("Ada", 141, 100)}), std::nullopt);
  EXPECT_EQ(GlowGeometry::nameInGlow(glow, {box("Ben", 5, 100), box("Ada", 0, 105)}), "Ben");  // tie: first
  EXPECT_EQ(GlowGeometry::nameInGlow(glow, {box("mute", 0, 100), box("Ada", 30, 100)}), "Ada");
}

TEST(BucketAttachment, DecidesByClearMajorityUnlessARealRivalMakesItImpure) {
  struct Case {
    std::map<std::string, std::int64_t> votes;
    bool rivalTopsAnother;
    std::optional<std::string> name;
    bool impure;
  };
  const std::vector<Case> cases{
      {{{"A", 3}, {"B", 3}}, true, std::nullopt, true},
      {{{"A", 3}, {"B", 3}}, false, std::nullopt, false},
      {{{"A", 4}, {"B", 1}}, true, "A", false},
      {{{"A", 6}, {"B", 2}}, true, std::nullopt, true},
      {{{"A", 6}, {"B", 2}}, false, "A", false},
      {{{"A", 8}, {"B", 2}}, true, std::nullopt, true},  // the fifth is inclusive
      {{{"A", 9}, {"B", 2}}, true, "A", false},
      {{{"A", 1}}, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    BucketAttachment::Tally tally{{"x", c.votes}};
    if (c.rivalTopsAnother) tally["y"] = {{"B", 5}};
    const auto d = BucketAttachment::decide(tally, {"x", "y", "empty"});
    EXPECT_EQ(d[0].name, c.name);
    EXPECT_EQ(d[0].impure, c.impure);
    EXPECT_EQ(d[0].votes, c.votes);
    EXPECT_TRUE(d[2].votes.empty());
    EXPECT_EQ(d[2].name, std::nullopt);
  }
}

TEST(BucketAttachment, AStampVotesForTheFirstBucketSpeakingAtItsInstant) {
  const std::vector<VoiceBucket> buckets{{"b1", {{Instant(10), Instant(20)}}}, {"b2", {{Instant(0), Instant(30)}}}};
  const auto t = BucketAttachment::tally({st(10, "A"), st(20, "A"), st(19.9, "B"), st(40, "C")}, buckets);
  EXPECT_EQ(t.at("b1"), (std::map<std::string, std::int64_t>{{"A", 1}, {"B", 1}}));
  EXPECT_EQ(t.at("b2"), (std::map<std::string, std::int64_t>{{"A", 1}}));  // the span's end is outside it
  const std::vector<BucketAttachment::Decision> decisions{{"b1", "Ana", false, {}}, {"b2", std::nullopt, true, {}}};
  const auto named = BucketAttachment::nameRows(
      {{1, "b1", std::nullopt}, {2, "b1", "Kept"}, {3, std::nullopt, std::nullopt}, {4, "b2", std::nullopt}}, decisions);
  EXPECT_EQ(named, (Names{{1, "Ana"}}));
}

TEST(WitnessNaming, MergesStampsIntoRuns) {
  using R = WitnessNaming::GlowRun;
  EXPECT_EQ(WitnessNaming::runs({st(0, "A"), st(1, "A"), st(2, "A"), st(3, "A")}),
            (std::vector<R>{{"A", Instant(0), Instant(5)}}));
  EXPECT_EQ(WitnessNaming::runs({st(5, "A"), st(0, "A")}),
            (std::vector<R>{{"A", Instant(0), Instant(2)}, {"A", Instant(5), Instant(7)}}));
  EXPECT_EQ(WitnessNaming::runs({st(0, "A"), st(1, "B")}),
            (std::vector<R>{{"A", Instant(0), Instant(1)}, {"B", Instant(1), Instant(3)}}));
  EXPECT_EQ(WitnessNaming::runs({st(4, "B"), st(4, "A")}), (std::vector<R>{{"B", Instant(4), Instant(6)}}));
}

TEST(WitnessNaming, NamesAPieceOnlyWithOneClearWitness) {
  struct Case {
    double start, end;
    std::vector<GlowStamp> stamps;
    std::optional<std::string> name;
    bool contested;
  };
  // Stamps every second make continuous runs; a cut-off stamp of Z ends a run.
  auto run = [](std::string n, double from, double to) {
    std::vector<GlowStamp> out;
    for (double t = from; t < to - 1e-9; t += 1) out.push_back(st(t, n));
    if (!out.empty()) out.push_back(st(to, "Z"));
    return out;
  };
  auto join = [](std::vector<GlowStamp> a, const std::vector<GlowStamp>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases{
      {0, 2, {st(0, "A"), st(0.9, "Z")}, std::nullopt, false},  // 0.9 s: under the one-second floor
      {0, 10, run("A", 0, 4), "A", false},                    // exactly 40 %
      {0, 10, {st(0, "A"), st(1, "A"), st(2, "A"), st(3, "A"), st(3.9, "Z")}, std::nullopt, false},
      {0, 10, join(run("A", 0, 4), run("B", 5, 9)), std::nullopt, true},
      {3, 3, run("A", 0, 10), std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto v = WitnessNaming::witness({{7, Instant(c.start), Instant(c.end)}}, c.stamps, {"A", "B"});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].name, c.name) << c.start << "-" << c.end;
    EXPECT_EQ(v[0].contested, c.contested);
  }
  // A name outside the eligible set names nothing but cuts the evidence before it.
  EXPECT_TRUE(WitnessNaming::nameRows({{1, Instant(0), Instant(2), std::nullopt}}, {st(0, "A"), st(0.5, "Q")}, {"A"})
                  .empty());
  EXPECT_TRUE(WitnessNaming::nameRows({{1, Instant(0), Instant(2), std::nullopt}}, {st(0, "A")}, {}).empty());
  EXPECT_TRUE(WitnessNaming::nameRows({{1, Instant(0), Instant(2), "Set"}}, {st(0, "A")}, {"A"}).empty());
}

TEST(ActiveSpeakerBadge, HoldsExpansionAndCadence) {
  using H = ActiveSpeakerBadge::Hold;
  EXPECT_EQ(ActiveSpeakerBadge::holds({st(0, "A"), st(5, "B"), st(9, "")}),
            (std::vector<H>{{Instant(0), Instant(5), "A", false}, {Instant(5), Instant(9), "B", false}}));
  EXPECT_EQ(ActiveSpeakerBadge::expand({st(0, "A"), st(4, "A")}),
            (std::vector<NameStamp>{st(0, "A"), st(1, "A"), st(2, "A"), st(3, "A"), st(4, "A")}));
  EXPECT_EQ(ActiveSpeakerBadge::holds({st(100, "A"), st(5000, "A")})[0].end, Instant(3700));
  EXPECT_EQ(ActiveSpeakerBadge::holds({st(7, "B"), st(7, ""), st(9, "")})[0], (H{Instant(7), Instant(9), "B", false}));

  auto every = [](double step, int n) {
    std::vector<NameStamp> out;
    for (int i = 0; i < n; ++i) out.push_back(st(i * step + (i % 2 ? 1.2 : -1.2), "A"));
    return out;
  };
  using C = ActiveSpeakerBadge::Cadence;
  EXPECT_EQ(ActiveSpeakerBadge::cadence(every(10, 4)), C::indeterminate);
  EXPECT_EQ(ActiveSpeakerBadge::cadence({st(0, "A"), st(10, "A"), st(20, ""), st(30, "B"), st(41, "A"), st(50, "A")}),
            C::coarse);
  EXPECT_EQ(ActiveSpeakerBadge::cadence({st(0, "A"), st(3, "B"), st(6, "A"), st(9, "B"), st(12, "A")}), C::fine);
  EXPECT_FALSE(ActiveSpeakerBadge::onCoarseGrid(4));
  EXPECT_TRUE(ActiveSpeakerBadge::onCoarseGrid(8.5));
  const std::vector<NameStamp> dense{st(0, "A"), st(3, "B"), st(6, "A"), st(9, "B"), st(12, "A")};
  EXPECT_TRUE(ActiveSpeakerBadge::isFine(std::nullopt, dense));
  EXPECT_FALSE(ActiveSpeakerBadge::isFine(std::string("erased"), dense));
  EXPECT_TRUE(ActiveSpeakerBadge::isFine(std::string("fine"), {}));
}

TEST(ActiveSpeakerBadge, TransitionBookWritesOnlyTransitions) {
  ActiveSpeakerBadge::TransitionBook book;
  const std::set<std::string> selves{"me"};
  EXPECT_EQ(book.observe(Instant(1), std::string("Me"), selves), std::nullopt);  // nobody open
  EXPECT_EQ(book.observe(Instant(2), std::string("Ana"), selves), st(2, "Ana"));
  EXPECT_EQ(book.observe(Instant(3), std::string("Ana"), selves), std::nullopt);
  EXPECT_EQ(book.observe(Instant(4), std::string("ana"), selves), st(4, "ana"));
  EXPECT_EQ(book.observe(Instant(5), std::string("ME"), selves), st(5, ""));
  EXPECT_EQ(book.close(Instant(6)), std::nullopt);
  book.observe(Instant(7), std::string("Ben"), selves);
  EXPECT_EQ(book.close(Instant(8)), st(8, ""));
}

TEST(BadgeDirect, SpansMajorityHoldsAndDisagreements) {
  const auto spans = BadgeDirect::spans({{1, Instant(50), Instant(50), Instant(50), std::nullopt},
                                         {2, Instant(50), Instant(51), Instant(52), std::nullopt},
                                         {3, Instant(95), Instant(95), Instant(95), std::nullopt}});
  EXPECT_EQ(spans[0].end, Instant(80));   // capped: only a strictly later row ends it
  EXPECT_EQ(spans[1].start, Instant(51));  // timed rows keep their words' span
  EXPECT_EQ(spans[2].end, Instant(103));
  EXPECT_EQ(BadgeDirect::spans({{1, Instant(50), Instant(50), Instant(50), std::nullopt}})[0].end, Instant(58));

  const auto holds = ActiveSpeakerBadge::holds({st(0, "A"), st(5, "B"), st(20, "Me"), st(30, "Gone"), st(40, "")});
  EXPECT_EQ(BadgeDirect::majorityHold(Instant(0), Instant(10), holds), std::nullopt);  // exactly half
  EXPECT_EQ(BadgeDirect::majorityHold(Instant(4), Instant(5), holds)->name, "A");
  EXPECT_EQ(BadgeDirect::majorityHold(Instant(7), Instant(7), holds)->name, "B");
  const auto named = BadgeDirect::nameRows({{1, Instant(5), Instant(15), std::nullopt},
                                            {2, Instant(5), Instant(15), "Kept"},
                                            {3, Instant(21), Instant(25), std::nullopt},
                                            {4, Instant(31), Instant(35), std::nullopt}},
                                           holds, {"me"}, {"Gone"});
  EXPECT_EQ(named, (Names{{1, "B"}}));
  EXPECT_EQ(BadgeDirect::disagreements({{5, "A"}, {2, "B"}, {3, "C"}}, {{2, "X"}, {3, "C"}, {5, "Y"}}),
            (std::vector<std::int64_t>{2, 5}));
}

TEST(PairElimination, FarSideIsArithmeticOverTwoDistinctNames) {
  struct Case {
    std::vector<std::string> roster;
    std::set<std::string> selves;
    std::optional<std::string> far;
  };
  const std::vector<Case> cases{
      {{"Ana", "Ben"}, {"ben"}, "Ana"},   {{"Ana", "Ben"}, {}, std::nullopt},
      {{"Ana", "Ana", "Ben"}, {"ben"}, "Ana"}, {{"Ana", "ana"}, {"ana"}, std::nullopt},
      {{"Ana", "Ben", "Cy"}, {"ben", "cy"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PairElimination::farSide(c.roster, c.selves), c.far);
  const std::vector<SpeakerRow> rows{{1, std::nullopt}, {2, "Set"}, {3, std::nullopt}};
  EXPECT_EQ(PairElimination::nameRows(rows, {3}, std::string("Ana")), (Names{{1, "Ana"}}));
  EXPECT_TRUE(PairElimination::nameRows(rows, {}, std::nullopt).empty());
}

TEST(SelfNameGap, StructuralRosterAndTheGap) {
  using S = NameSightingSource;
  const std::vector<RosterEntry> entries{{"Glow Only", 3, {S::glow, S::frame}, Instant(0), Instant(1)},
                                         {"Tile Once", 1, {S::tile}, Instant(0), Instant(0)},
                                         {"Panel", 2, {S::glow, S::panel}, Instant(0), Instant(1)}};
  EXPECT_EQ(SelfNameGap::structural(entries), (std::vector<std::string>{"Tile Once", "Panel"}));
  EXPECT_FALSE(SelfNameGap::asks({"Ben"}, {"BEN"}));
  EXPECT_FALSE(SelfNameGap::asks({}, {"ben"}));
  EXPECT_TRUE(SelfNameGap::asks({"Ana"}, {"ben"}));
}

TEST(RosterDictionary, SnapsNamesToTheRosterSpelling) {
  auto r = [](std::vector<std::pair<std::string, int>> v) {
    std::vector<RosterName> out;
    for (auto& [n, s] : v) out.push_back({n, s, {}});
    return out;
  };
  EXPECT_EQ(RosterDictionary::editBudget("Ana", "Bob Smit"), 2);
  EXPECT_EQ(RosterDictionary::editBudget("Abcdefg", "Ab"), 1);
  struct Case {
    std::string in;
    std::vector<RosterName> roster;
    std::string out;
  };
  const std::vector<Case> cases{
      {"jon smith", r({{"Jon Smith", 1}}), "Jon Smith"},
      {"Jon Smyth", r({{"Jon Smith", 1}}), "Jon Smith"},
      {"Ana", r({{"Ann", 1}, {"Ava", 1}}), "Ana"},
      {"Ana", r({{"Anna", 1}, {"Ava", 1}, {"Ana B", 9}}), "Ana"},
      {"Abcdefgh", r({{"Abcdefxx", 3}, {"Abcdefyy", 2}, {"Abcdefgx", 1}}), "Abcdefgx"},
      {"Bob", r({{"Robert", 1}}), "Bob"},
      {"Bob", {}, "Bob"},
  };
  for (const auto& c : cases) EXPECT_EQ(RosterDictionary::correct(c.in, c.roster), c.out) << c.in;
  EXPECT_EQ(RosterDictionary::correctAll({{9, "jon smith"}, {3, "Zed"}}, r({{"Jon Smith", 1}})),
            (Names{{9, "Jon Smith"}, {3, "Zed"}}));
  EXPECT_EQ(RosterDictionary::displayCandidate(r({{"Ana", 5}, {"Ben", 5}}), {}), std::nullopt);
  EXPECT_EQ(RosterDictionary::displayCandidate(r({{"Ana", 6}, {"Ben", 5}}), {}), "Ana");
  EXPECT_EQ(RosterDictionary::displayCandidate(r({{"Ana", 5}, {"Ben", 5}}), {"Ana"}), "Ben");
  EXPECT_TRUE(EmptyRosterSource().roster("meeting:zoom:1").empty());
}

TEST(MeetingNames, RosterFoldsSightingsByExactName) {
  using S = NameSightingSource;
  const auto roster = MeetingNames::roster(
      {{Instant(10), "Ana", S::tile}, {Instant(5), "Ana", S::glow}, {Instant(7), "ana", S::frame}});
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[0], (RosterEntry{"Ana", 2, {S::glow, S::tile}, Instant(5), Instant(10)}));
  EXPECT_EQ(roster[1].name, "ana");
}

TEST(MeetingNames, BookLearnsFirstSpellingsUpToItsCap) {
  MeetingNameBook book;
  book.learn("m", "  Ada Lane ");
  book.learn("m", "ADA LANE");
  book.learn("m", "mute");
  EXPECT_EQ(book.known("m"), std::vector<std::string>{"Ada Lane"});
  for (int i = 0; i < 200; ++i) {
    std::string name = "Person ";
    for (int k = i; k >= 0; k = k / 26 - 1) name += static_cast<char>('A' + k % 26);
    book.learn("m", name);
  }
  EXPECT_EQ(book.known("m").size(), MeetingNames::bookCap);
  book.learn("other", "Ben Ode");
  EXPECT_EQ(book.known("other"), std::vector<std::string>{"Ben Ode"});
  book.forget("never");
  book.forget("m");
  EXPECT_TRUE(book.known("m").empty());
}

TEST(MeetingNames, FindsKnownNamesOnFrameLines) {
  const std::vector<std::string> known{"Ada Lane", "ADA LANE", "Ben Ode", "12"};
  EXPECT_EQ(MeetingNames::onFrame({"  Ben Ode", "ada lane", "Ada Lane", "Ada Lane", "1 Ben Ode"}, known),
            (std::vector<std::string>{"Ada Lane", "Ben Ode"}));
  EXPECT_TRUE(MeetingNames::onFrame({"ada lane", "   "}, known).empty());
  EXPECT_EQ(MeetingNames::onFrameText("x\r\n\r\nBen Ode\n", known), std::vector<std::string>{"Ben Ode"});
  EXPECT_TRUE(MeetingNames::onFrame({"Ben Ode"}, {}).empty());
}

}  // namespace
}  // namespace quorvan::engine
