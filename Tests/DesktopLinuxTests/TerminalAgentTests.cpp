#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

#include "DesktopLinuxTests/FakeProc.h"
#include "Platforms/Linux/DesktopLinux/LiveTerminalAgentSensor.h"
#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Capture/DwellMeter.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeProc;

TEST(DesktopTerminalAgents, FindsTerminalsWhoseTreeRunsAnAgent) {
  FakeProc proc;
  proc.add(1, 0, "init", "/sbin/init");
  proc.add(100, 1, "kitty", "/usr/bin/kitty");
  proc.add(101, 100, "bash", "/usr/bin/bash");
  proc.add(102, 101, "claude", "/usr/lib/node_modules/claude/cli");
  proc.add(200, 1, "gnome-terminal-", "/usr/libexec/gnome-terminal-server");
  proc.add(201, 200, "bash (login)", "/usr/bin/bash");
  // Named like a terminal, but not one: its path lacks the marker.
  proc.add(300, 1, "xterm", "/home/user/bin/not-a-terminal");
  proc.add(301, 300, "codex", "/usr/bin/codex");

  LiveTerminalAgentSensor sensor(3600, proc.root());
  EXPECT_TRUE(sensor.agentAlive("kitty"));
  EXPECT_FALSE(sensor.agentAlive("gnome-terminal"));
  EXPECT_FALSE(sensor.agentAlive("xterm"));
  EXPECT_FALSE(sensor.agentAlive("com.apple.Terminal"));

  proc.remove(102);
  proc.add(202, 201, "codex", "/usr/bin/codex");
  sensor.refresh();
  EXPECT_FALSE(sensor.agentAlive("kitty"));
  EXPECT_TRUE(sensor.agentAlive("gnome-terminal"));
}

// Nobody asks while no terminal is in front, and the table is not read meanwhile; the
// first ask after that rest still answers what runs now: an agent that started, then
// one that ended, each seen by every ask made an interval after the change.
TEST(DesktopTerminalAgents, AnAskAfterARestAnswersWhatRunsNow) {
  FakeProc proc;
  proc.add(1, 0, "init", "/sbin/init");
  proc.add(100, 1, "kitty", "/usr/bin/kitty");
  proc.add(101, 100, "bash", "/usr/bin/bash");
  constexpr double interval = 0.05;
  LiveTerminalAgentSensor sensor(interval, proc.root());
  EXPECT_FALSE(sensor.agentAlive("kitty"));
  struct Step {
    const char* change;
    std::function<void()> apply;
    bool alive;
  };
  for (const auto& step : std::vector<Step>{
           {"an agent started", [&] { proc.add(102, 101, "claude", "/usr/lib/node_modules/claude/cli"); }, true},
           {"the agent ended", [&] { proc.remove(102); }, false},
       }) {
    step.apply();
    const auto changed = std::chrono::steady_clock::now();
    for (int asks = 0; asks < 3;) {
      const bool late = std::chrono::steady_clock::now() - changed > std::chrono::duration<double>(interval);
      const bool alive = sensor.agentAlive("kitty");
      if (!late) continue;
      EXPECT_EQ(alive, step.alive) << step.change;
      ++asks;
      // The next ask comes after a rest of its own, long enough for the thread to rest.
      std::this_thread::sleep_for(std::chrono::duration<double>(3 * interval));
    }
  }
}

TEST(DesktopTerminalAgents, TheAgentLatchFiresForTheIdTheWindowSourceReports) {
  FakeProc proc;
  proc.add(1, 0, "init", "/sbin/init");
  proc.add(200, 1, "gnome-terminal-", "/usr/libexec/gnome-terminal-server");
  proc.add(201, 200, "bash", "/usr/bin/bash");
  proc.add(202, 201, "claude", "/usr/lib/node_modules/claude/cli");
  auto sensor = std::make_shared<LiveTerminalAgentSensor>(3600, proc.root());
  engine::AgentLatch latch(sensor);
  // gnome-terminal's windows carry the class "Gnome-terminal"; the window source names
  // them by the app table.
  latch.beat(engine::AppTable::canonical("Gnome-terminal"));
  EXPECT_TRUE(latch.latchedOn());
}

TEST(DesktopTerminalAgents, AnUnreadableProcessTableMeansNoAgent) {
  LiveTerminalAgentSensor sensor(3600, "/nonexistent-proc-root");
  EXPECT_FALSE(sensor.agentAlive("kitty"));
  EXPECT_TRUE(LiveTerminalAgentSensor::processSnapshot("/nonexistent-proc-root").empty());
}

TEST(DesktopTerminalAgents, ReadsTheRealProcessTable) {
  auto snapshot = LiveTerminalAgentSensor::processSnapshot("/proc");
  bool self = false;
  for (const auto& n : snapshot)
    if (n.pid == getpid()) self = n.ppid == getppid();
  EXPECT_TRUE(self);
}

}  // namespace
}  // namespace quorvan::platform
