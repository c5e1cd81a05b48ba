#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <vector>

#include "Platforms/Linux/DaemonLinux/SignalTrapAsio.h"

namespace quorvan::daemon::linux_live {
namespace {

// Each stop signal runs the stop action once, after its cause was told: the signal, and
// the process that sent it as the kernel names it (here this test itself).
TEST(SignalTrapAsio, TurnsEachStopSignalIntoTheStopActionAfterTellingItsSender) {
  std::mutex m;
  std::condition_variable cv;
  int stops = 0;
  std::vector<StopCause> told;
  SignalTrapAsio trap([&](const StopCause& cause) {
    std::lock_guard guard(m);
    told.push_back(cause);
  });
  trap.install([&] {
    std::lock_guard guard(m);
    ++stops;
    cv.notify_all();
  });
  std::string self;
  std::getline(std::ifstream("/proc/self/comm"), self);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (const int sig : signals) {
    const int before = stops;
    ASSERT_EQ(::kill(::getpid(), sig), 0);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(2), [&] { return stops > before; })) << sig;
  }
  std::lock_guard guard(m);
  EXPECT_EQ(stops, 3);
  ASSERT_EQ(told.size(), 3u);
  for (std::size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(signals[i]);
    EXPECT_EQ(told[i].signal, signals[i]);
    EXPECT_EQ(told[i].senderPid, std::optional<std::int32_t>(::getpid()));
    EXPECT_EQ(told[i].senderUid, std::optional<std::uint32_t>(::getuid()));
    EXPECT_EQ(told[i].senderName, self);
    EXPECT_EQ(told[i].supervisor, ::getppid());
  }
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
