// The direct supervisor over real child processes.
#include <gtest/gtest.h>

#include <thread>

#include "Platforms/Linux/ServiceManagerLinux/LiveServiceManager.h"

using namespace quorvan;

TEST(LiveChildLauncher, SupervisesRealChildrenByTheRestartRules) {
  auto run = [](const std::string& script) {
    kit::DirectSupervisor supervisor({"/bin/sh", "-c", script}, std::make_shared<platform::LiveChildLauncher>());
    return supervisor.run();
  };
  auto failing = run("exit 1");
  EXPECT_EQ(failing.decision, kit::RestartPolicy::Decision::givenUp);
  EXPECT_EQ(failing.starts, 5);
  auto usage = run("exit 64");
  EXPECT_EQ(usage.decision, kit::RestartPolicy::Decision::notRestarted);
  EXPECT_EQ(usage.starts, 1);
  EXPECT_EQ(usage.lastExit, (kit::ChildExit{64, std::nullopt}));

  kit::DirectSupervisor missing({"/nonexistent/quorvan"}, std::make_shared<platform::LiveChildLauncher>());
  EXPECT_TRUE(missing.run().launchFailed);
}

TEST(LiveChildLauncher, StopEndsALongRunningChild) {
  kit::DirectSupervisor supervisor({"/bin/sleep", "30"}, std::make_shared<platform::LiveChildLauncher>());
  kit::DirectSupervisor::Outcome outcome;
  std::thread runner([&] { outcome = supervisor.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  supervisor.stop();
  runner.join();
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.starts, 1);
}
