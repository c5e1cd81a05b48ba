#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "Platforms/Linux/DaemonLinux/SignalTrapAsio.h"

namespace quorvan::daemon::linux_live {
namespace {

TEST(SignalTrapAsio, TurnsTermAndIntIntoTheStopActionEachTime) {
  std::mutex m;
  std::condition_variable cv;
  int stops = 0;
  SignalTrapAsio trap;
  trap.install([&] {
    std::lock_guard guard(m);
    ++stops;
    cv.notify_all();
  });
  for (int sig : {SIGTERM, SIGINT}) {
    const int before = stops;
    std::raise(sig);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(2), [&] { return stops > before; })) << sig;
  }
  EXPECT_EQ(stops, 2);
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
