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

TEST(SupervisingServiceManager, KeepsARegisteredUnitRunningByTheSameRules) {
  kit::SupervisingServiceManager manager([] { return std::make_shared<platform::LiveChildLauncher>(); });
  const std::string unit = kit::LoginItems::daemonAgentUnitName();
  auto result = kit::ensureDaemonAgent(manager, "/bin/false", std::nullopt);
  EXPECT_EQ(result.action, kit::AgentDefinitionAction::register_);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(manager.status(unit), kit::LoginItemStatus::enabled);
  std::optional<kit::DirectSupervisor::Outcome> outcome;
  for (int i = 0; i < 400 && !(outcome = manager.outcome(unit)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->decision, kit::RestartPolicy::Decision::givenUp);
  EXPECT_EQ(outcome->starts, 5);

  // A supervised unit is stopped and its supervision joined when it is unregistered.
  ASSERT_TRUE(manager.registerUnit({"sleeper.service", "/bin/sleep", ""}));
  EXPECT_TRUE(manager.isLoaded("sleeper.service"));
  EXPECT_TRUE(manager.unregisterUnit("sleeper.service"));
  EXPECT_FALSE(manager.isLoaded("sleeper.service"));
}
