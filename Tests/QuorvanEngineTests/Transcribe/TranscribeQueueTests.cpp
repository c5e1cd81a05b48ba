#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcribe/IdleTranscribeDrain.h"
#include "QuorvanEngine/Transcribe/TranscribeWorkLane.h"

namespace quorvan::engine {
namespace {

const SegmentKey a{"meeting:zoom:1", "me", 0};
const SegmentKey b{"meeting:zoom:1", "them", 0};

class FakeSensor final : public MachineSensor {
 public:
  std::optional<double> idle;
  bool locked = false;
  bool power = true;
  ThermalLevel heat = ThermalLevel::nominal;
  std::optional<double> secondsIdle() const override { return idle; }
  bool screenLockedOrAsleep() const override { return locked; }
  bool onACPower() const override { return power; }
  ThermalLevel thermal() const override { return heat; }
};

TEST(TranscribeQueue, ReadinessGatingAndReplacement) {
  TranscribeQueue q(30, 10);
  q.enqueue(a, 100);
  EXPECT_EQ(q.next(109.9, true), std::nullopt);
  EXPECT_EQ(q.next(110, false), a);  // ready exactly at readyAt
  EXPECT_EQ(q.count(), 0);

  struct Case {
    std::int64_t attempts;
    double delay;
    bool gated;
  } cases[] = {{0, 30, true}, {1, 30, true}, {2, 60, false}, {3, 120, false}, {7, 120, false}, {1000, 120, false}};
  for (const auto& c : cases) {
    q.reenqueueFailed(a, 0, c.attempts);
    EXPECT_EQ(q.next(c.delay - 0.01, true), std::nullopt) << c.attempts;
    EXPECT_EQ(q.next(c.delay, false).has_value(), !c.gated) << c.attempts;
    if (c.gated) {
      EXPECT_EQ(q.next(c.delay, true), a) << c.attempts;
    }
    EXPECT_EQ(q.count(), 0);
  }
  // A fresh enqueue replaces a gated retry with a prompt, ungated entry.
  q.reenqueueFailed(a, 0, 1);
  q.enqueue(a, 0);
  EXPECT_EQ(q.count(), 1);
  EXPECT_EQ(q.next(10, false), a);
}

// The far end's segments go first: a user's segment is checked against their words.
TEST(TranscribeQueue, TheFarEndGoesFirstWhenBothAreReady) {
  TranscribeQueue q(30, 0);
  const SegmentKey me{"meeting:zoom:1", "me", 3}, them{"meeting:zoom:1", "them", 3}, later{"meeting:zoom:1", "them", 4};
  q.enqueue(me, 0);
  q.enqueue(later, 50);  // not ready yet: it holds nothing back
  EXPECT_EQ(q.next(10, true), me);
  q.enqueue(me, 0);
  q.enqueue(them, 0);
  EXPECT_EQ(q.next(10, true), them);
  EXPECT_EQ(q.next(10, true), me);
  EXPECT_EQ(q.next(60, true), later);
}

TEST(TranscribeQueue, MoodTable) {
  auto sensor = std::make_shared<FakeSensor>();
  const MachineMood mood{sensor};
  struct Case {
    std::optional<double> idle;
    bool locked, power;
    ThermalLevel heat;
    DrainPace pace;
  } cases[] = {
      {std::nullopt, true, false, ThermalLevel::nominal, DrainPace::trickle},
      {std::nullopt, true, true, ThermalLevel::nominal, DrainPace::sprint},
      {300, false, true, ThermalLevel::fair, DrainPace::sprint},
      {299.9, false, true, ThermalLevel::nominal, DrainPace::trickle},
      {300, false, true, ThermalLevel::serious, DrainPace::trickle},
      {300, false, true, ThermalLevel::critical, DrainPace::trickle},
      {std::nullopt, false, true, ThermalLevel::nominal, DrainPace::trickle},
  };
  for (const auto& c : cases) {
    sensor->idle = c.idle;
    sensor->locked = c.locked;
    sensor->power = c.power;
    sensor->heat = c.heat;
    EXPECT_EQ(mood.pace(), c.pace);
  }
}

TEST(TranscribeQueue, DrainRunsEachSegmentOnceAndRequeuesAsTheResultAsks) {
  auto sensor = std::make_shared<FakeSensor>();
  TranscribeQueue q(30, 10);
  double now = 0;
  int willRun = 0;
  std::vector<SegmentKey> ran;
  std::vector<PassResult> answers;
  IdleTranscribeDrain drain(
      q,
      [&](const SegmentKey& k) {
        ran.push_back(k);
        auto r = answers.front();
        answers.erase(answers.begin());
        return r;
      },
      MachineMood{sensor}, [&] { return now; }, [&] { ++willRun; });

  EXPECT_EQ(drain.tick(), std::nullopt);  // empty queue: no hook, no pass
  EXPECT_EQ(willRun, 0);
  q.enqueue(a, 0);
  q.enqueue(b, 0);
  now = 10;
  answers = {PassResult::verified(), PassResult::failed(1)};
  drain.tick();
  drain.tick();
  EXPECT_EQ(drain.tick(), std::nullopt);
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_NE(ran[0], ran[1]);  // never the same segment twice
  const SegmentKey failed = ran[1];
  EXPECT_EQ(q.count(), 1);    // the failure waits 30 s and an idle machine
  now = 40;
  EXPECT_EQ(drain.tick(), std::nullopt);
  sensor->locked = true;
  answers = {PassResult::retryNoOp()};
  EXPECT_EQ(drain.tick(), PassResult::retryNoOp());
  EXPECT_EQ(ran.back(), failed);
  sensor->locked = false;
  now = 50;  // model not ready: back after the prompt delay, ungated
  answers = {PassResult::skipped()};
  EXPECT_EQ(drain.tick(), PassResult::skipped());
  EXPECT_EQ(q.count(), 0);
  EXPECT_EQ(willRun, 4);
}

TEST(TranscribeQueue, ARestartResumesWhatTheStoreHeldPending) {
  InMemoryDataStore store;
  store.startSegment("m", "me", 0, 100, 1);
  store.startSegment("m", "them", 0, 100, 1);
  store.startSegment("m", "me", 1, 160, 61);
  store.setRecordingState("m", "me", 1, RecordingState::transcribing);  // stopped mid-pass
  store.markSegmentFailed("m", "them", 0);
  store.markSegmentFailed("m", "them", 0);
  store.recoverInterruptedRecordings();
  TranscribeQueue q(30, 10);
  q.refill(store.pendingRecordings(512), 0);
  EXPECT_EQ(q.count(), 3);
  // The new and the interrupted segments wait the prompt delay; the twice-failed one
  // waits its backoff (30 s × 2) but no longer for an idle machine.
  EXPECT_FALSE(q.next(9, false));
  std::set<SegmentKey> out;
  while (auto k = q.next(10, false)) out.insert(*k);
  EXPECT_EQ(out, (std::set<SegmentKey>{{"m", "me", 0}, {"m", "me", 1}}));
  EXPECT_FALSE(q.next(59, false));
  EXPECT_EQ(q.next(60, false), (SegmentKey{"m", "them", 0}));
}

TEST(TranscribeWorkLane, TakesOnePieceAtATime) {
  TranscribeWorkLane lane;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> second{0};
  ASSERT_TRUE(lane.submit([&, gate] {
    started.set_value();
    gate.wait();
  }));
  started.get_future().wait();
  EXPECT_FALSE(lane.submit([&] { ++second; }));
  release.set_value();
  std::promise<void> done;
  while (!lane.submit([&] { done.set_value(); })) std::this_thread::yield();
  done.get_future().wait();
  EXPECT_EQ(second.load(), 0);
}

}  // namespace
}  // namespace quorvan::engine
