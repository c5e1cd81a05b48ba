// The direct supervisor over real child processes, and the systemd user unit's calls.
#include <algorithm>
#include <iterator>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <thread>

#include "Fixtures/TempDir.h"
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

// The live launcher, telling the test when its child has started.
class StartSignallingLauncher final : public kit::ChildLauncher {
 public:
  bool start(const std::vector<std::string>& argv) override {
    const bool ok = live_.start(argv);
    started_.store(true);
    return ok;
  }
  kit::ChildExit wait() override { return live_.wait(); }
  void terminate() override { live_.terminate(); }
  bool started() const { return started_.load(); }

 private:
  platform::LiveChildLauncher live_;
  std::atomic<bool> started_{false};
};

TEST(LiveChildLauncher, StopEndsALongRunningChild) {
  auto launcher = std::make_shared<StartSignallingLauncher>();
  kit::DirectSupervisor supervisor({"/bin/sleep", "30"}, launcher);
  kit::DirectSupervisor::Outcome outcome;
  std::thread runner([&] { outcome = supervisor.run(); });
  // Stopped once the child runs (a stop before the first start starts nothing).
  for (int i = 0; i < 2000 && !launcher->started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

// A kickstart leaves a running daemon running; only a restart (after an update) stops
// it and starts the program again, and a stop leaves it stopped until the next start.
TEST(SupervisingServiceManager, KickstartKeepsARunningDaemonRestartReplacesItStopHoldsIt) {
  quorvan::testing::TempDir dir;
  const std::string starts = (dir / "starts").string(), program = (dir / "daemon").string();
  std::ofstream(program) << "#!/bin/sh\necho started >> '" << starts << "'\nexec sleep 30\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto count = [&] {
    std::ifstream in(starts);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  };
  auto waitFor = [&](int n) {
    for (int i = 0; i < 400 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count();
  };
  kit::SupervisingServiceManager manager([] { return std::make_shared<platform::LiveChildLauncher>(); });
  ASSERT_TRUE(manager.registerUnit({"daemon.service", program, ""}));
  ASSERT_EQ(waitFor(1), 1);
  EXPECT_TRUE(manager.kickstart("daemon.service"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(manager.restart("daemon.service"));
  EXPECT_EQ(waitFor(2), 2);
  // A stop (a store migration) keeps it down until the next kickstart.
  EXPECT_TRUE(manager.stop("daemon.service"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(manager.kickstart("daemon.service"));
  EXPECT_EQ(waitFor(3), 3);
  EXPECT_FALSE(manager.kickstart("unknown.service"));
  EXPECT_TRUE(manager.unregisterUnit("daemon.service"));
}

// The user's systemd started before the desktop and knows no display: registering (or
// kicking) the daemon's unit hands it the registering session's DISPLAY and XAUTHORITY
// before the unit starts. A stand-in systemctl records what it is asked.
TEST(LiveSystemdServiceManager, TheRegisteringSessionsDisplayReachesTheUnit) {
  quorvan::testing::TempDir home;
  const std::string log = (home / "calls").string(), fake = (home / "systemctl").string();
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log << "'\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  auto calls = [&] {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::filesystem::remove(log);
    return out;
  };
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> imported;  // the set-environment call, none when empty
  };
  const Case cases[] = {
      {{{"DISPLAY", ":1"}, {"XAUTHORITY", "/home/ann/.Xauthority"}},
       {"--user --no-pager set-environment DISPLAY=:1 XAUTHORITY=/home/ann/.Xauthority"}},
      {{{"DISPLAY", ":0"}}, {"--user --no-pager set-environment DISPLAY=:0"}},
      {{{"DISPLAY", ":0\nEVIL=1"}, {"XAUTHORITY", ""}}, {}},  // a broken value is not passed on
      {{}, {}},
  };
  const std::string unit = kit::LoginItems::daemonAgentUnitName();
  for (const auto& c : cases) {
    platform::LiveSystemdServiceManager manager(home.path().string(), fake, [&](const char* name) -> const char* {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    });
    ASSERT_TRUE(manager.registerUnit({unit, "/bin/true", "[Unit]\n"}));
    std::vector<std::string> expected{"--user --no-pager show-environment", "--user --no-pager daemon-reload"};
    expected.insert(expected.end(), c.imported.begin(), c.imported.end());
    expected.push_back("--user --no-pager enable --now " + unit);
    EXPECT_EQ(calls(), expected);
    // A kickstart starts a stopped daemon and leaves a running one alone; only the
    // restart after an update stops it first.
    ASSERT_TRUE(manager.kickstart(unit));
    expected = c.imported;
    expected.push_back("--user --no-pager start " + unit);
    EXPECT_EQ(calls(), expected);
    ASSERT_TRUE(manager.restart(unit));
    expected = c.imported;
    expected.push_back("--user --no-pager restart " + unit);
    EXPECT_EQ(calls(), expected);
  }
}

// The unit file goes where the user's manager reads units from: $XDG_CONFIG_HOME in the
// manager's own environment (as `systemctl --user show-environment` lists it, quoted
// when a shell would split it), else ~/.config. A unit written anywhere else is one the
// manager never finds, and the registration fails. Removal takes the same file away.
TEST(LiveSystemdServiceManager, TheUnitGoesWhereTheUsersManagerReadsUnits) {
  quorvan::testing::TempDir home;
  const std::string fake = (home / "systemctl").string(), listing = (home / "environment").string();
  // A stand-in that answers show-environment from a file, as systemctl prints it.
  std::ofstream(fake) << "#!/bin/sh\n[ \"$3\" = show-environment ] && cat '" << listing << "'\nexit 0\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const std::string configured = (home / "elsewhere" / "config").string();
  const std::string spaced = (home / "my config").string();
  struct Case {
    const char* name;
    std::string environment;  // the manager's show-environment listing
    std::string folder;       // where the unit must be written
  };
  const Case cases[] = {
      {"no XDG_CONFIG_HOME", "HOME=" + home.path().string() + "\nLANG=C.UTF-8\n", home.path().string() + "/.config"},
      {"XDG_CONFIG_HOME set", "HOME=/x\nXDG_CONFIG_HOME=" + configured + "\nXDG_DATA_HOME=/y\n", configured},
      {"quoted because of a space", "XDG_CONFIG_HOME=$'" + spaced + "'\n", spaced},
      {"not an absolute path", "XDG_CONFIG_HOME=relative/config\n", home.path().string() + "/.config"},
      {"a quoted value with an escape", "XDG_CONFIG_HOME=$'/tmp/a\\nb'\n", home.path().string() + "/.config"},
      {"a longer name that starts the same", "XDG_CONFIG_HOME_OLD=/nope\n", home.path().string() + "/.config"},
  };
  const std::string unit = kit::LoginItems::daemonAgentUnitName();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(listing, std::ios::trunc) << c.environment;
    platform::LiveSystemdServiceManager manager(home.path().string(), fake, [](const char*) -> const char* { return nullptr; });
    ASSERT_TRUE(manager.registerUnit({unit, "/bin/true", "[Unit]\nDescription=x\n"}));
    const auto path = std::filesystem::path(c.folder) / "systemd" / "user" / unit;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Unit]\nDescription=x\n");
    EXPECT_EQ(manager.registeredText(unit), "[Unit]\nDescription=x\n");
    EXPECT_TRUE(manager.unregisterUnit(unit));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(manager.registeredText(unit), std::nullopt);
  }
  EXPECT_EQ(platform::LiveSystemdServiceManager::managerVariable("A=1\nB=2", "B"), "2");
  EXPECT_EQ(platform::LiveSystemdServiceManager::managerVariable("A=1\n", "B"), std::nullopt);
}

// The manager's answer about a unit, told apart from no answer at all: a supervisor that
// took a failed query for "gone" would remove the unit and stop the daemon with it.
TEST(LiveSystemdServiceManager, ALoadStateIsTheManagersAnswerNotAFailedQuery) {
  quorvan::testing::TempDir home;
  const std::string fake = (home / "systemctl").string(), answer = (home / "answer").string();
  // A stand-in that prints the file's first line and exits with its second.
  std::ofstream(fake) << "#!/bin/sh\nhead -n1 '" << answer << "'\nexit $(sed -n 2p '" << answer << "')\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  struct Case {
    const char* output;
    int exit;
    std::optional<bool> state;
  };
  const Case cases[] = {
      {"loaded", 0, true},
      {"not-found", 0, false},
      {"masked", 0, false},
      {"Failed to connect to bus: No such file or directory", 1, std::nullopt},
  };
  platform::LiveSystemdServiceManager manager(home.path().string(), fake, [](const char*) -> const char* { return nullptr; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::ofstream(answer, std::ios::trunc) << c.output << "\n" << c.exit << "\n";
    EXPECT_EQ(manager.loadState("dev.example.service"), c.state);
    EXPECT_EQ(manager.isLoaded("dev.example.service"), c.state.value_or(false));
  }
  EXPECT_EQ(manager.loadState("../escape.service"), false);
}
