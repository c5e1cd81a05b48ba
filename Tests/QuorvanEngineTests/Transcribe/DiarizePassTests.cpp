#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/DiarizePass.h"

namespace quorvan::engine {
namespace {

const std::string meeting = "meeting:zoom:7";
constexpr double T = 1'700'000'000;

class FakeMeetingDiarizer final : public MeetingDiarizer {
 public:
  DiarizeOutcome answer{0, std::vector<VoiceBucket>{}};
  std::function<void()> during;
  int runs = 0;
  std::vector<std::string> burned;
  DiarizeOutcome diarize(const std::string&, double) override {
    ++runs;
    if (during) during();
    return answer;
  }
  void burnThemAudio(const std::string& m) override { burned.push_back(m); }
};

// Runs bodies inline, marking itself current meanwhile, and queues async work.
class FakeLane final : public SerialLane {
 public:
  std::string label() const override { return "quorvan.test.store"; }
  bool isCurrent() const override { return current_; }
  void sync(const std::function<void()>& body) override {
    const bool was = current_;
    current_ = true;
    try {
      body();
    } catch (...) {
      current_ = was;
      throw;
    }
    current_ = was;
  }
  void async(std::function<void()> work) override { pending.push_back(std::move(work)); }
  std::vector<std::function<void()>> pending;

 private:
  bool current_ = false;
};

class DiarizePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::redirect((dir / "trace.log").string(), (dir / "daemon.log").string());
    Trace::setEnabled(true);
    store.startSegment(meeting, "them", 0, T, 0);
    store.startSegment(meeting, "me", 0, T, 0);
    store.replaceUtterances(meeting, "them", 0,
                            std::vector<TimedUtteranceLine>{
                                {"timed words", std::nullopt, Instant(T + 1),
                                 std::vector<WordStamp>{{Instant(T + 1), Instant(T + 2)}, {Instant(T + 2), Instant(T + 4)}}},
                                {"untimed", std::nullopt, Instant(T + 11), std::nullopt}});
  }
  void TearDown() override { Trace::setEnabled(false); }

  DiarizePass pass(StoreWriteHop hop = StoreWriteHop::inlineHop()) {
    return DiarizePass(store, worker, 600, [this](auto&&... args) { return name(args...); }, std::move(hop));
  }
  std::optional<NamingCounts> name(const std::string&, const std::vector<VoiceBucket>& joined,
                                   const std::vector<ThemBucketRow>& rows,
                                   const std::map<std::int64_t, std::vector<WordStamp>>&,
                                   const std::vector<RowBucket>& rowBucket, bool) {
    ++namings;
    lastJoined = joined;
    lastRowBucket = rowBucket;
    if (!namingSucceeds) return std::nullopt;
    return NamingCounts{3, "glow", std::nullopt, static_cast<std::int64_t>(rows.size()), 1, 0, 1, 0, 0};
  }
  void settleAll() {
    store.setRecordingState(meeting, "them", 0, RecordingState::verified);
    store.setRecordingState(meeting, "me", 0, RecordingState::verified);
  }
  std::string trace() { return quorvan::testing::readFile(dir / "trace.log"); }

  quorvan::testing::TempDir dir;
  InMemoryDataStore store;
  std::shared_ptr<FakeMeetingDiarizer> worker = std::make_shared<FakeMeetingDiarizer>();
  int namings = 0;
  bool namingSucceeds = true;
  std::vector<VoiceBucket> lastJoined;
  std::vector<RowBucket> lastRowBucket;
};

TEST_F(DiarizePassTest, WaitsForEverySegmentThenBucketsNamesMarksAndBurns) {
  worker->answer = {0, std::vector<VoiceBucket>{{"B", {{Instant(T + 10), Instant(T + 12)}}},
                                               {"A", {{Instant(T + 0), Instant(T + 5)}}}}};
  auto p = pass();
  store.setRecordingState(meeting, "them", 0, RecordingState::verified);
  p.diarizeIfComplete(meeting);
  EXPECT_EQ(worker->runs, 0);  // the "me" segment is still recorded
  settleAll();
  p.diarizeIfComplete(meeting);
  EXPECT_EQ(worker->runs, 1);
  ASSERT_EQ(lastRowBucket.size(), 2u);
  EXPECT_EQ(lastRowBucket[0].bucket, "A");  // by its words' span
  EXPECT_EQ(lastRowBucket[1].bucket, "B");  // by its instant alone
  EXPECT_EQ(lastJoined.front().id, "A");
  const auto rows = store.themBucketRows(meeting);
  EXPECT_EQ(rows[0].bucket, "A");
  EXPECT_EQ(rows[1].bucket, "B");
  EXPECT_EQ(store.bucketSpans(meeting).size(), 2u);
  EXPECT_TRUE(store.diarizeDone(meeting));
  EXPECT_EQ(worker->burned, std::vector<std::string>{meeting});
  EXPECT_NE(trace().find("diarize — 2 bucket(s), 3 glow stamp(s) (glow guard stood down) named 2 them-row(s) for " +
                         meeting + " [m:625 hierarchy: 1 by WITNESS, 0 by BADGE DIRECT, 1 by VOTE, 0 by ELIMINATION "
                                   "(m:635), roster 0 name(s)]"),
            std::string::npos);
  p.diarizeIfComplete(meeting);
  EXPECT_EQ(worker->runs, 1);  // done
}

// A far-end line the voices' turns cross is cut there, one line per voice, each with
// its words' timings; a line inside one voice's turn, or crossed too near its end for
// a piece of its own (0.6 s), stays whole, and so does one without timings.
TEST_F(DiarizePassTest, FarLinesAreCutAtTheVoicesTurns) {
  const auto stamps = [](double from, int n) {
    std::vector<WordStamp> out;
    for (int i = 0; i < n; ++i) out.push_back({Instant(T + from + i), Instant(T + from + i + 0.9)});
    return out;
  };
  store.replaceUtterances(meeting, "them", 0,
                          std::vector<TimedUtteranceLine>{
                              {"we meet at nine", std::nullopt, Instant(T + 1), stamps(1, 4)},     // A, then B at 3
                              {"thursday works", std::nullopt, Instant(T + 6), stamps(6, 2)},      // B alone
                              {"fine by me then", std::nullopt, Instant(T + 8), stamps(8, 4)},     // A at 11.6: too near its end
                              {"untimed words here", std::nullopt, Instant(T + 20), std::nullopt}});
  worker->answer = {0, std::vector<VoiceBucket>{{"A", {{Instant(T + 0), Instant(T + 2.9)}, {Instant(T + 11.7), Instant(T + 30)}}},
                                               {"B", {{Instant(T + 3.1), Instant(T + 11.5)}}}}};
  settleAll();
  pass().diarizeIfComplete(meeting);
  std::vector<std::pair<std::string, std::optional<std::string>>> lines;
  for (const auto& r : store.themBucketRows(meeting)) lines.push_back({r.text, r.bucket});
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"we meet", "A"},
                                                                                     {"at nine", "B"},
                                                                                     {"thursday works", "B"},
                                                                                     {"fine by me then", "B"},
                                                                                     {"untimed words here", "A"}}));
  const auto words = store.themWordStamps(meeting);
  const auto rows = store.themBucketRows(meeting);
  ASSERT_EQ(rows.size(), 5u);
  ASSERT_TRUE(words.count(rows[1].rowid));
  EXPECT_EQ(words.at(rows[1].rowid), (std::vector<WordStamp>{{Instant(T + 3), Instant(T + 3.9)}, {Instant(T + 4), Instant(T + 4.9)}}));
  EXPECT_EQ(rows[1].at, Instant(T + 3));
  EXPECT_NE(trace().find("1 far-end line(s) more, cut at the voices' turns in " + meeting), std::string::npos);
}

TEST_F(DiarizePassTest, EmptyFarEndStillNamesMarksAndBurns) {
  settleAll();
  pass().run(meeting);
  EXPECT_EQ(lastRowBucket, (std::vector<RowBucket>{{lastRowBucket[0].rowid, std::nullopt},
                                                   {lastRowBucket[1].rowid, std::nullopt}}));
  EXPECT_EQ(namings, 1);
  EXPECT_TRUE(store.diarizeDone(meeting));
  EXPECT_EQ(worker->burned.size(), 1u);
}

TEST_F(DiarizePassTest, NotReadyCostsNothingAndFiveFailuresGiveUp) {
  settleAll();
  auto p = pass();
  worker->answer = {2, std::nullopt};
  for (int i = 0; i < 7; ++i) p.diarizeIfComplete(meeting);
  EXPECT_FALSE(store.diarizeDone(meeting));
  EXPECT_EQ(p.sweep(), std::vector<std::string>{meeting});
  worker->answer = {0, std::nullopt};  // unreadable report
  for (int i = 1; i <= 4; ++i) {
    p.diarizeIfComplete(meeting);
    EXPECT_NE(trace().find("(attempt " + std::to_string(i) + "/5, diarize helper exit 0)"), std::string::npos);
  }
  worker->answer = {124, std::nullopt};
  p.diarizeIfComplete(meeting);
  EXPECT_NE(trace().find("diarize FAILED PERMANENTLY for " + meeting + " after 5 attempt(s) (diarize helper exit 124)"),
            std::string::npos);
  EXPECT_TRUE(store.diarizeDone(meeting));
  EXPECT_TRUE(worker->burned.empty());
  EXPECT_EQ(namings, 0);
  EXPECT_TRUE(p.sweep().empty());
}

TEST_F(DiarizePassTest, ASecondCallerStandsDownWhileTheClaimIsHeld) {
  settleAll();
  auto p = pass();
  auto other = pass();
  worker->during = [&] {
    worker->during = nullptr;
    other.run(meeting);
  };
  p.run(meeting);
  EXPECT_EQ(worker->runs, 1);
  EXPECT_NE(trace().find("diarize already in flight for " + meeting), std::string::npos);
  EXPECT_TRUE(store.diarizeDone(meeting));
}

TEST_F(DiarizePassTest, FailedNamingLeavesTheMeetingAwaiting) {
  settleAll();
  namingSucceeds = false;
  pass().run(meeting);
  EXPECT_FALSE(store.diarizeDone(meeting));
  EXPECT_TRUE(worker->burned.empty());
}

TEST_F(DiarizePassTest, RefusesToRunOnItsOwnWriteLane) {
  settleAll();
  auto lane = std::make_shared<FakeLane>();
  auto p = pass(StoreWriteHop::sync(lane));
  lane->sync([&] { p.run(meeting); });
  EXPECT_EQ(worker->runs, 0);
  EXPECT_NE(trace().find("diarize REFUSED for " + meeting + " — this pass hops its writes onto 'quorvan.test.store'"),
            std::string::npos);
  p.startBootSweep(lane);
  EXPECT_TRUE(lane->pending.empty());
  EXPECT_NE(trace().find("diarize boot sweep REFUSED"), std::string::npos);

  auto sweepLane = std::make_shared<FakeLane>();
  p.startBootSweep(sweepLane);
  ASSERT_EQ(sweepLane->pending.size(), 1u);
  sweepLane->pending[0]();
  EXPECT_TRUE(store.diarizeDone(meeting));  // writes hopped through the store lane

  // The deferred form hops onto its lane and returns at once.
  auto deferLane = std::make_shared<FakeLane>();
  DeferredDiarizer deferred(std::make_shared<DiarizePass>(p), deferLane);
  deferred.diarizeIfComplete(meeting);
  EXPECT_EQ(deferLane->pending.size(), 1u);
}

}  // namespace
}  // namespace quorvan::engine
