// The end-to-end run stands logind in with scripts/fake-logind on a private system bus.
// These tests hold that stand-in to what the sensors read: the machine sensor and the
// session source, through the system bus as the daemon opens it, see its lock and sleep
// controls as they would see logind's.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/AgentLines.h"
#include "Fixtures/ScopedVariable.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MachineSenseLinux/LiveMachineSensor.h"
#include "Platforms/Linux/MachineSenseLinux/LiveSessionSource.h"

extern char** environ;

namespace quorvan::live {
namespace {

using engine::SessionSignal;
using namespace std::chrono_literals;

const std::string kStandIn = std::string(QUORVAN_SOURCE_DIR) + "/scripts/fake-logind";

// Runs a program to its end; its exit status, or -1 when it could not run.
int runToEnd(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// scripts/fake-logind serving on its own bus for the life of the object; `address` stays
// empty when it did not come up.
class LogindStandIn {
 public:
  LogindStandIn() {
    const std::string ready = (dir_ / "ready").string();
    std::vector<std::string> args{kStandIn, "serve", (dir_ / "bus").string(), ready};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = 0;
      return;
    }
    quorvan::testing::eventually(
        [&] {
          std::ifstream in(ready);
          return static_cast<bool>(std::getline(in, address)) && !address.empty();
        },
        10s, 20ms);
  }
  ~LogindStandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool control(const std::string& verb) const { return runToEnd({kStandIn, address, verb}) == 0; }

  std::string address;

 private:
  quorvan::testing::TempDir dir_;
  pid_t pid_ = 0;
};

using ::quorvan::testing::ScopedVariable;

bool standInCanRun() { return runToEnd({"/usr/bin/python3", "-c", "import gi; gi.require_version('Gio', '2.0')"}) == 0; }

TEST(LogindStandIn, TheSensorsReadItsLockAndSleepAsLogindsThroughTheSystemBus) {
  if (!standInCanRun()) GTEST_SKIP() << "no python3 GObject bindings (python3-gi) for scripts/fake-logind";
  LogindStandIn logind;
  ASSERT_FALSE(logind.address.empty()) << "scripts/fake-logind did not come up";
  // The system bus, as the daemon opens it; with no X display the idle time is logind's.
  ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", logind.address);
  ScopedVariable display("DISPLAY", std::nullopt);
  LiveMachineSensor sensor;
  EXPECT_FALSE(sensor.screenLockedOrAsleep());
  EXPECT_EQ(sensor.secondsIdle(), 0.0);  // IdleHint false: somebody is here
  EXPECT_FALSE(LivePlaybackSense::displayHeldAwake(::getpid()));

  std::mutex lock;
  std::vector<SessionSignal> heard;
  auto heardSoFar = [&] {
    std::lock_guard guard(lock);
    return heard;
  };
  LiveSessionSource source([](std::function<void()> f) { f(); });
  source.start([&](SessionSignal s) {
    std::lock_guard guard(lock);
    heard.push_back(s);
  });
  // Signals sent before the source has subscribed go unheard: lock until one lands. The
  // source found the session by itself (the daemon is outside every login session, so
  // through the user's display session), or no Lock would be heard at all.
  auto heardOf = [&](SessionSignal s) {
    const auto h = heardSoFar();
    return std::count(h.begin(), h.end(), s);
  };
  ASSERT_TRUE(quorvan::testing::eventually(
      [&] {
        return logind.control("lock") &&
               quorvan::testing::eventually([&] { return heardOf(SessionSignal::screenLocked) > 0; }, 200ms);
      },
      15s, 0ms));
  EXPECT_TRUE(sensor.screenLockedOrAsleep());
  // A wake marks the point by which every Lock sent before it has been heard.
  ASSERT_TRUE(logind.control("wake"));
  ASSERT_TRUE(quorvan::testing::eventually([&] { return heardOf(SessionSignal::didWake) == 1; }));
  const std::size_t marker = heardSoFar().size();

  struct Step {
    std::string verb;
    SessionSignal signal;
    bool lockedOrAsleep;
  };
  std::vector<SessionSignal> expected;
  for (const auto& step : std::vector<Step>{{"unlock", SessionSignal::screenUnlocked, false},
                                            {"sleep", SessionSignal::willSleep, true},
                                            {"wake", SessionSignal::didWake, false},
                                            {"lock", SessionSignal::screenLocked, true},
                                            {"unlock", SessionSignal::screenUnlocked, false}}) {
    ASSERT_TRUE(logind.control(step.verb)) << step.verb;
    // The control returns once the state is set and the signal sent.
    EXPECT_EQ(sensor.screenLockedOrAsleep(), step.lockedOrAsleep) << step.verb;
    expected.push_back(step.signal);
    EXPECT_TRUE(quorvan::testing::eventually([&] { return heardSoFar().size() >= marker + expected.size(); }))
        << step.verb;
  }
  source.stop();
  const auto h = heardSoFar();
  EXPECT_EQ(std::vector<SessionSignal>(h.begin() + static_cast<std::ptrdiff_t>(marker), h.end()), expected);
}

}  // namespace
}  // namespace quorvan::live
