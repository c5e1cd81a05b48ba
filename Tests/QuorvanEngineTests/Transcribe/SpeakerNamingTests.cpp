#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineTests/Data/FakeStore.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/DiarizeClaim.h"
#include "QuorvanEngine/Transcribe/DiarizePass.h"
#include "QuorvanEngine/Transcribe/SpeakerNamingHierarchy.h"
#include "QuorvanEngine/Transcribe/VoiceRecut.h"

namespace quorvan::engine {
namespace {

constexpr double NamingT0 = 1'700'000'000;
using SightingFrom = NameSightingSource;
using Opt = std::optional<std::string>;

class StubDiarizer final : public MeetingDiarizer {
 public:
  DiarizeOutcome answer{0, std::vector<VoiceBucket>{}};
  DiarizeOutcome diarize(const std::string&, double) override { return answer; }
  void burnThemAudio(const std::string&) override {}
};

class FixedRoster final : public MeetingRosterSource {
 public:
  std::vector<RosterName> names;
  std::vector<RosterName> roster(const std::string&) const override { return names; }
};

VoiceBucket bucket(std::string id, double from, double to) { return {std::move(id), {{Instant(NamingT0 + from), Instant(NamingT0 + to)}}}; }

// One far-end row with its words spanning [from, to) of the meeting; to == from makes it untimed.
TimedUtteranceLine line(double from, double to, Opt speaker = std::nullopt) {
  if (to <= from) return {"untimed", std::move(speaker), Instant(NamingT0 + from), std::nullopt};
  return {"words", std::move(speaker), Instant(NamingT0 + from),
          std::vector<WordStamp>{{Instant(NamingT0 + from), Instant(NamingT0 + (from + to) / 2)},
                                 {Instant(NamingT0 + (from + to) / 2), Instant(NamingT0 + to)}}};
}

class SpeakerNamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::redirect((dir / "trace.log").string(), (dir / "daemon.log").string());
    Trace::setEnabled(true);
    store.startSegment(meeting, "them", 0, NamingT0, 0);
    store.startSegment(meeting, "me", 0, NamingT0, 0);
  }
  void TearDown() override { Trace::setEnabled(false); }

  void them(const std::vector<TimedUtteranceLine>& lines) { store.replaceUtterances(meeting, "them", 0, lines); }
  void me(const std::vector<std::string>& texts) {
    std::vector<UtteranceLine> lines;
    for (std::size_t i = 0; i < texts.size(); ++i) lines.push_back({texts[i], std::nullopt, Instant(NamingT0 + 1 + double(i))});
    store.replaceUtterances(meeting, "me", 0, lines);
  }
  void tiles(const std::vector<std::string>& names, SightingFrom source = SightingFrom::tile) {
    for (const auto& n : names) store.appendNameSighting(meeting, n, Instant(NamingT0), source);
  }
  void glow(const std::string& name, double from, double to) {
    for (double t = from; t <= to; t += 1) store.appendGlowStamp(meeting, Instant(NamingT0 + t), name);
  }
  // Runs the hierarchy the way the pass does, with the buckets as the diarization left them.
  std::optional<NamingCounts> name(const std::vector<VoiceBucket>& buckets, bool reName = false) {
    const auto rows = store.themBucketRows(meeting);
    const auto words = store.themWordStamps(meeting);
    std::vector<RowBucket> rowBucket;
    for (const auto& r : rows) {
      const auto it = words.find(r.rowid);
      const bool timed = it != words.end() && !it->second.empty();
      rowBucket.push_back({r.rowid, VoiceRecut::majorityBucket(timed ? it->second.front().start : r.at,
                                                               timed ? it->second.back().end : r.at, buckets)});
    }
    return SpeakerNamingHierarchy(store, roster, StoreWriteHop::inlineHop())(meeting, buckets, rows, words, rowBucket,
                                                                            reName);
  }
  std::vector<Opt> speakers(const std::string& stream = "them") {
    std::vector<Opt> out;
    for (const auto& u : store.utterances(meeting, std::nullopt, 1000))
      if (u.stream == stream) out.push_back(u.speaker);
    return out;
  }
  std::string trace() { return quorvan::testing::readFile(dir / "trace.log"); }
  bool traced(const std::string& s) { return trace().find(s) != std::string::npos; }

  quorvan::testing::TempDir dir;
  InMemoryDataStore store;
  std::shared_ptr<FixedRoster> roster = std::make_shared<FixedRoster>();
  std::string meeting = "meeting:zoom:42";
};

// A four-person meeting run end to end through the diarization pass with the real
// naming: roster tiles, far-end voices, glow sightings, the user's own lines.
TEST_F(SpeakerNamingTest, AWholeMeetingGetsTheExpectedNameOnEveryLine) {
  store.addSelfName("Me Self");
  tiles({"Me Self", "Ana Ruiz", "Ben Ode", "Cy Park"});
  tiles({"Dee Stray"}, SightingFrom::glow);  // seen only under the glow: no structural name
  // Glow stamps lag the voice by half a second; the hierarchy moves them back.
  glow("Ana Ruiz", 1.5, 18.5);
  glow("Ben Ode", 30.5, 38.5);     // Ben's first line is before his highlight: only the vote names it
  glow("Cy Park", 42.5, 46.5);
  glow("Ana Ruiz", 50.5, 54.5);    // Ana and Cy share one voice bucket, which no vote can name
  glow("Cy Park", 70.5, 78.5);
  glow("Dee Stray", 81.5, 88.5);   // a name no tile held: dropped by the glow guard
  glow("Ben Ode", 90.5, 90.5);     // a name seen only once
  them({line(2, 8),      // Ana, witnessed
        line(22, 28),    // Ben, by the vote of his bucket
        line(42, 46),    // Cy, witnessed inside the mixed bucket
        line(44, 54),    // Cy 4 s and Ana 4 s: cannot be told apart
        line(50, 56),    // Ana, witnessed inside the mixed bucket
        line(62, 68),    // Cy, by the vote
        line(82, 88),    // Dee's voice: no name
        line(90, 90.5)});  // too short for the single Ben stamp to witness
  me({"hello", "thanks"});
  for (const auto& stream : {"them", "me"}) store.setRecordingState(meeting, stream, 0, RecordingState::verified);

  auto worker = std::make_shared<StubDiarizer>();
  worker->answer = {0, std::vector<VoiceBucket>{bucket("S1", 0, 20), bucket("S2", 20, 40), bucket("S3", 40, 60),
                                                bucket("S5", 60, 80), bucket("S4", 80, 89), bucket("S6", 89, 95)}};
  DiarizePass pass(store, worker, 600, std::shared_ptr<const MeetingRosterSource>(roster), StoreWriteHop::inlineHop());
  pass.diarizeIfComplete(meeting);

  EXPECT_EQ(speakers(), (std::vector<Opt>{"Ana Ruiz", "Ben Ode", "Cy Park", std::nullopt, "Ana Ruiz", "Cy Park",
                                          std::nullopt, std::nullopt}));
  EXPECT_EQ(speakers("me"), (std::vector<Opt>{"Me Self", "Me Self"}));
  EXPECT_TRUE(store.diarizeDone(meeting));
  EXPECT_TRUE(traced("glow guard (m:1547) — dropped 8 of "));
  EXPECT_TRUE(traced("by WITNESS, 0 by BADGE DIRECT, 2 by VOTE, 0 by ELIMINATION (m:635), roster 4 name(s)]"))
      << trace();
}

TEST_F(SpeakerNamingTest, StampSourceAndGlowGuard) {
  const std::vector<VoiceBucket> buckets{bucket("A", 0, 10)};
  them({line(1, 2), line(8, 9)});
  // Cleared badges only: the glow record is used, shifted, and (no structural roster) unguarded.
  store.appendBadgeStamps(meeting, {{Instant(NamingT0), ""}, {Instant(NamingT0 + 5), ""}});
  glow("ana", 0.5, 0.5);
  glow("ana", 3.5, 3.5);
  auto counts = name(buckets);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->stampSource, "glow");
  EXPECT_EQ(counts->stampsDropped, std::nullopt);
  EXPECT_EQ(speakers(), (std::vector<Opt>{"ana", "ana"}));

  // With a structural roster, a key match takes the roster's spelling; others are dropped.
  store.setUtteranceSpeakers(meeting, {{1, std::nullopt}, {2, std::nullopt}});
  tiles({"Ana"});
  glow("Zed Q", 6.5, 6.5);
  counts = name(buckets);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->stampsDropped, 1);
  EXPECT_EQ(counts->stamps, 2);
  EXPECT_EQ(speakers(), (std::vector<Opt>{"Ana", "Ana"}));

  // A badge record with names wins over the glow and is never guarded.
  store.setUtteranceSpeakers(meeting, {{1, std::nullopt}, {2, std::nullopt}});
  store.appendBadgeStamps(meeting, {{Instant(NamingT0 + 0.2), "Badge Ben"}, {Instant(NamingT0 + 9.5), ""}});
  counts = name(buckets);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->stampSource, "badge");
  EXPECT_EQ(counts->stampsDropped, std::nullopt);
  EXPECT_EQ(speakers(), (std::vector<Opt>{"Badge Ben", "Badge Ben"}));
}

TEST_F(SpeakerNamingTest, PairEliminationAndTheSelfLine) {
  struct Case {
    std::vector<std::string> tiles;
    bool quarantine;
    Opt them;
    Opt me;
  };
  const std::vector<Case> cases{
      {{"Ana", "ME SELF"}, false, "Ana", "ME SELF"},        // the far side by arithmetic
      {{"Ana", "ME SELF"}, true, std::nullopt, "ME SELF"},  // an erasure thinned the roster: no guess
      {{"Ana", "Ben", "Me Self"}, false, std::nullopt, "Me Self"},
      {{"Me Self", "me self"}, false, std::nullopt, std::nullopt},  // two own names: no self line
  };
  store.addSelfName("me self");
  int n = 0;
  for (const auto& c : cases) {
    meeting = "meeting:zoom:pair" + std::to_string(++n);
    store.startSegment(meeting, "them", 0, NamingT0, 0);
    store.startSegment(meeting, "me", 0, NamingT0, 0);
    them({line(1, 3)});
    me({"hi"});
    tiles(c.tiles);
    if (c.quarantine) {
      store.addNeverTrack("Gone Person");
      store.appendNameSighting(meeting, "Gone Person", Instant(NamingT0), SightingFrom::tile);
    }
    const auto counts = name({bucket("A", 0, 10)});
    ASSERT_TRUE(counts);
    EXPECT_EQ(speakers(), std::vector<Opt>{c.them}) << c.tiles.size();
    EXPECT_EQ(speakers("me"), std::vector<Opt>{c.me});
    EXPECT_EQ(counts->eliminated, c.them ? 1 : 0);
  }
}

TEST_F(SpeakerNamingTest, DirectBadgeNamingOnlyFromFineRecordsAndNeverOverTheVote) {
  // Bucket V carries a clear Ana majority; the badge says Ben over row 2 (a
  // disagreement the vote wins) and over row 3, which has no bucket.
  const std::vector<VoiceBucket> buckets{bucket("V", 0, 20)};
  them({line(1, 5), line(7, 10), line(30, 34), line(40, 49)});
  store.appendBadgeStamps(meeting, {{Instant(NamingT0), "Ana"},
                                    {Instant(NamingT0 + 6.5), "Ben"},
                                    {Instant(NamingT0 + 11), ""},
                                    {Instant(NamingT0 + 29), "Ben"},
                                    {Instant(NamingT0 + 35), ""},
                                    {Instant(NamingT0 + 40), "Cy"},  // held one second of a nine-second row
                                    {Instant(NamingT0 + 41), ""}});
  store.setBadgeLaneMode(meeting, "fine");
  auto counts = name(buckets);
  ASSERT_TRUE(counts);
  EXPECT_EQ(speakers(), (std::vector<Opt>{"Ana", "Ana", "Ben", std::nullopt}));
  EXPECT_EQ(counts->badgeNamed, 1);
  EXPECT_TRUE(traced("badge-direct consistency — 1 disagreement(s) with the bucket vote for " + meeting));

  // An erased record is not fine-grained: the badge names nothing directly.
  store.setUtteranceSpeakers(meeting, {{3, std::nullopt}});
  store.setBadgeLaneMode(meeting, "erased");
  counts = name(buckets);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->badgeNamed, 0);
  EXPECT_EQ(speakers()[2], std::nullopt);
  EXPECT_TRUE(traced("badge-direct stood down for " + meeting + " — lane marker 'erased'"));
}

TEST_F(SpeakerNamingTest, NameAgainFillsOnlyUnnamedRowsAndStandsDownOnAClaim) {
  them({line(1, 5), line(6, 9)});
  tiles({"Ana"});
  glow("Ana", 0.5, 9.5);
  store.setUtteranceBuckets(meeting, {{1, "A"}, {2, "A"}}, std::vector<VoiceBucket>{bucket("A", 0, 10)});
  store.setUtteranceSpeakers(meeting, {{1, "Kept Name"}});
  DiarizePass pass(store, std::make_shared<StubDiarizer>(), 600, std::shared_ptr<const MeetingRosterSource>(roster),
                   StoreWriteHop::inlineHop());

  ASSERT_TRUE(DiarizeClaim::take(&store, meeting));
  pass.nameAgain(meeting);
  EXPECT_EQ(speakers(), (std::vector<Opt>{"Kept Name", std::nullopt}));
  EXPECT_TRUE(traced("name again stood down for " + meeting + " — a diarize holds the claim"));
  DiarizeClaim::release(&store, meeting);

  pass.nameAgain(meeting);
  EXPECT_EQ(speakers(), (std::vector<Opt>{"Kept Name", "Ana"}));
  pass.nameAgain(meeting);
  EXPECT_TRUE(traced("named 0 them-row(s) for " + meeting));
  EXPECT_TRUE(traced("no helper, no audio, no burn, done marker untouched"));
  EXPECT_FALSE(store.diarizeDone(meeting));
}

TEST_F(SpeakerNamingTest, ScrapNameRepairRunsOnceAndRenamesFromTheRoster) {
  DiarizePass pass(store, std::make_shared<StubDiarizer>(), 600, std::shared_ptr<const MeetingRosterSource>(roster),
                   StoreWriteHop::inlineHop());
  pass.repairScrapNames(store);  // no meetings yet: no marker
  EXPECT_TRUE(traced("stood down — the corpus answered NO meetings"));
  EXPECT_EQ(store.setting(std::string(DiarizePass::scrapRepairMarker)), std::nullopt);

  them({line(1, 5), line(6, 9), line(20, 24)});
  tiles({"Ana O'Neil", "Ben"});
  glow("Ana O'Neil", 0.5, 9.5);
  store.setUtteranceBuckets(meeting, {{1, "A"}, {2, "A"}, {3, "B"}},
                            std::vector<VoiceBucket>{bucket("A", 0, 10), bucket("B", 19, 25)});
  store.setUtteranceSpeakers(meeting, {{1, "ana oneil"}, {2, "Scrap Txt"}, {3, "Old Junk"}});
  store.markDiarizeDone(meeting);

  pass.repairScrapNames(store);
  // Row 1 matches by key and keeps its spelling; row 2 is re-named from the glow; row 3
  // has no evidence and stays blank.
  EXPECT_EQ(speakers(), (std::vector<Opt>{"ana oneil", "Ana O'Neil", std::nullopt}));
  EXPECT_EQ(store.setting(std::string(DiarizePass::scrapRepairMarker)), "1");
  EXPECT_TRUE(traced("scrap-name repair — blanked 2 them-row(s) of 3 for " + meeting));

  // Marker laid: a second walk changes nothing even after new scrap appears.
  store.setUtteranceSpeakers(meeting, {{3, "More Junk"}});
  pass.repairScrapNames(store);
  EXPECT_EQ(speakers()[2], "More Junk");
}

// Runs bodies inline, marking itself current meanwhile, and keeps async work.
class InlineLane final : public SerialLane {
 public:
  std::string label() const override { return "quorvan.test.store"; }
  bool isCurrent() const override { return current_; }
  void sync(const std::function<void()>& body) override {
    current_ = true;
    body();
    current_ = false;
  }
  void async(std::function<void()> work) override { pending.push_back(std::move(work)); }
  std::vector<std::function<void()>> pending;

 private:
  bool current_ = false;
};

TEST_F(SpeakerNamingTest, ReNamingAndRepairRefuseTheHopsOwnLane) {
  auto lane = std::make_shared<InlineLane>();
  auto other = std::make_shared<InlineLane>();
  them({line(1, 5)});
  store.setUtteranceSpeakers(meeting, {{1, "Scrap"}});
  tiles({"Ana"});
  store.markDiarizeDone(meeting);
  DiarizePass pass(store, std::make_shared<StubDiarizer>(), 600, std::shared_ptr<const MeetingRosterSource>(),
                   StoreWriteHop::sync(lane));
  pass.startScrapNameRepair(lane, store);
  EXPECT_TRUE(lane->pending.empty());
  EXPECT_TRUE(traced("scrap-name repair REFUSED — it was handed 'quorvan.test.store'"));
  lane->sync([&] {
    pass.nameAgain(meeting);
    pass.repairScrapNames(store);
  });
  EXPECT_TRUE(traced("name again REFUSED for " + meeting));
  EXPECT_TRUE(traced("Nothing was written and the marker was NOT laid"));
  EXPECT_EQ(speakers(), std::vector<Opt>{"Scrap"});

  pass.startScrapNameRepair(other, store);  // its own lane: runs there, writes hop
  ASSERT_EQ(other->pending.size(), 1u);
  other->pending.front()();
  EXPECT_EQ(speakers(), std::vector<Opt>{std::nullopt});
  EXPECT_EQ(store.setting(std::string(DiarizePass::scrapRepairMarker)), "1");
}

// A store whose chosen operation refuses; counts the failed diarization attempts.
class RefusingNamesStore final : public engine::testing::FakeDataStore {
 public:
  std::string refuse;
  int attempts = 0;
  void check(const std::string& op) {
    if (op == refuse) throw std::runtime_error("disk gone");
  }
  std::vector<RosterEntry> nameRoster(const std::string&) override {
    check("nameRoster");
    return {};
  }
  std::vector<NameStamp> badgeStamps(const std::string&) override {
    check("badgeStamps");
    return {};
  }
  std::vector<NameStamp> glowStamps(const std::string&) override {
    check("glowStamps");
    return {};
  }
  std::vector<std::string> selfNames() override {
    check("selfNames");
    return {};
  }
  bool namingQuarantined(const std::string&) override {
    check("namingQuarantined");
    return false;
  }
  std::int64_t setUtteranceSpeakers(const std::string&, const std::vector<SpeakerAssignment>&) override {
    check("setUtteranceSpeakers");
    return 0;
  }
  std::int64_t bumpDiarizeAttempt(const std::string&) override { return ++attempts; }
};

TEST_F(SpeakerNamingTest, AStoreRefusalFailsTheNamingAsItsCallerReportsIt) {
  const std::vector<ThemBucketRow> rows{{1, Instant(NamingT0), std::nullopt, std::nullopt, "x"}};
  for (const std::string op : {"badgeStamps", "glowStamps", "selfNames", "setUtteranceSpeakers"}) {
    RefusingNamesStore failing;
    failing.refuse = op;
    SpeakerNamingHierarchy naming(failing, nullptr, StoreWriteHop::inlineHop());
    EXPECT_EQ(naming(meeting, {}, rows, {}, {{1, std::nullopt}}, true), std::nullopt);
    EXPECT_EQ(failing.attempts, 0);
    EXPECT_TRUE(traced("name again — the store refused the naming half for " + meeting + " (" + op + ": disk gone)"));
    EXPECT_EQ(naming(meeting, {}, rows, {}, {{1, std::nullopt}}, false), std::nullopt);
    EXPECT_EQ(failing.attempts, 1) << op;
    EXPECT_TRUE(traced("(attempt 1/5, " + op + ": disk gone)"));
  }
  // Unreadable roster and quarantine only take evidence away.
  for (const std::string op : {"nameRoster", "namingQuarantined"}) {
    RefusingNamesStore failing;
    failing.refuse = op;
    EXPECT_TRUE(SpeakerNamingHierarchy(failing, nullptr, StoreWriteHop::inlineHop())(meeting, {}, rows, {}, {}, false));
  }
}

}  // namespace
}  // namespace quorvan::engine
