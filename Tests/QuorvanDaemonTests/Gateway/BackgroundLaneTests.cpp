// The background lane: jobs run by their due time, a failing job does not end the lane,
// and stopping drops what is not due yet instead of waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvanDaemon/Gateway/Assembly/BackgroundLane.h"

using quorvan::daemon::BackgroundLane;

TEST(BackgroundLane, RunsByDueTimeAndStopsWithoutWaitingForLaterJobs) {
  std::mutex lock;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> g(lock);
    ran.push_back(std::move(what));
  };
  std::atomic<bool> lateRan{false};
  {
    BackgroundLane lane(1);
    lane.after(0.05, [&] { note("later"); });
    lane.post([&] { throw std::runtime_error("a failing job"); });
    lane.post([&] { note("now"); });
    lane.after(3600, [&] { lateRan = true; });
    ASSERT_FALSE(lane.waitIdle(0.5));  // the hour-long job keeps it busy
    const auto started = std::chrono::steady_clock::now();
    lane.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    lane.post([&] { note("after stop"); });
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "later"}));
  EXPECT_FALSE(lateRan);
}

// Several workers wait on the same due job; whichever takes it erases its entry while the
// others still wait on its time. Every job runs once, and (under AddressSanitizer) no
// worker reads the erased entry when it wakes.
TEST(BackgroundLane, WorkersWaitingOnAJobAnotherWorkerTookKeepGoing) {
  std::atomic<int> runs{0};
  {
    BackgroundLane lane(4);
    for (int i = 0; i < 200; ++i) lane.after(0.001 * (i % 20), [&] { ++runs; });
    ASSERT_TRUE(lane.waitIdle(10));
    lane.after(3600, [&] { ++runs; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every worker now waits on it
  }
  EXPECT_EQ(runs.load(), 200);
}
