// Work raced against a deadline: the winner answers, the loser is told to stop and
// never waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "QuorvanDaemon/Gateway/Service/ServeBounds.h"

using namespace quorvan::daemon;
using namespace std::chrono_literals;

namespace {
// Work that runs until it is told to stop, then reports that it was.
std::function<int(std::stop_token)> untilStopped(std::shared_ptr<std::atomic<bool>> stopped) {
  return [stopped](std::stop_token token) {
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    stopped->store(true);
    return -1;
  };
}

bool eventually(const std::atomic<bool>& flag) {
  for (int i = 0; i < 60000 && !flag.load(); ++i) std::this_thread::sleep_for(1ms);
  return flag.load();
}
}  // namespace

TEST(ServeBounds, TheFirstToFinishAnswers) {
  EXPECT_EQ(withDeadline<int>(5, [](std::stop_token) { return 7; }), Bounded<int>::value(7));

  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(withDeadline<int>(0.01, untilStopped(stopped)).isTimedOut());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(eventually(*stopped));

  for (double budget : {0.0, -1.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
    auto s = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(withDeadline<int>(budget, untilStopped(s)).isTimedOut()) << budget;
    EXPECT_TRUE(eventually(*s));
  }
}

TEST(ServeBounds, TheCallersStopAnswersAtOnce) {
  std::stop_source caller;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    std::this_thread::sleep_for(2ms);
    caller.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(withDeadline<int>(60, untilStopped(stopped), caller.get_token()).isTimedOut());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  canceller.join();
  EXPECT_TRUE(eventually(*stopped));

  // Stopped before the call: the work is told to stop as well.
  auto early = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(withDeadline<int>(60, untilStopped(early), caller.get_token()).isTimedOut());
  EXPECT_TRUE(eventually(*early));
}


TEST(ServeBounds, RacingThreadsAreCappedAndJoinedOnceFinished) {
  auto& threads = detail::RacingThreads::shared();
  auto quick = [](std::stop_token) { return 5; };
  // Works left running by earlier tests hold places under the cap: wait them out (each
  // call joins the threads that finished).
  for (int i = 0; i < 5000 && threads.unjoined() > 1; ++i) {
    (void)withDeadline<int>(5, quick);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_LE(threads.unjoined(), 1u) << "works of earlier tests still run";
  std::this_thread::sleep_for(50ms);  // the last quick work's own last step
  // Works that ignore their token and are held until released: the cap stops the next one.
  // The last quick work may not have marked itself finished yet and hold one place, so
  // what counts is how many held works really began.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto begun = std::make_shared<std::atomic<int>>(0);
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto held = [release, begun, ended](std::stop_token) {
    ++*begun;
    while (!release->load()) std::this_thread::sleep_for(1ms);
    ++*ended;
    return 0;
  };
  for (int i = 0; i < kMaxRacingWorks; ++i) EXPECT_TRUE(withDeadline<int>(0, held).isTimedOut());
  for (int i = 0; i < 60000 && begun->load() < kMaxRacingWorks - 1; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // a last one started late
  const int started = begun->load();
  EXPECT_GE(started, kMaxRacingWorks - 1);
  auto refusedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(withDeadline<int>(5, quick).isTimedOut()) << "a work past the cap was started";
  EXPECT_LT(std::chrono::steady_clock::now() - refusedAt, 1s);

  release->store(true);
  for (int i = 0; i < 60000 && ended->load() < started; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(ended->load(), started);
  // The finished threads are joined by the next call, which runs again. A thread still
  // on its last step after its work is joined by a later call: on a loaded machine that
  // step can take a while, so calls go on (bounded) until only the newest is left.
  EXPECT_EQ(withDeadline<int>(5, quick), Bounded<int>::value(5));
  for (int i = 0; i < 6000 && threads.unjoined() > 1; ++i) {
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(withDeadline<int>(5, quick), Bounded<int>::value(5));
  }
  EXPECT_LE(threads.unjoined(), 1u);
}
