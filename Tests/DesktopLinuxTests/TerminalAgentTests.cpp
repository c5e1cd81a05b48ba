#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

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
