// The direct supervisor over real child processes, and the systemd user unit's calls.
#include <algorithm>
#include <iterator>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/ServiceManagerLinux/LiveServiceManager.h"

using namespace quorvan;

TEST(LiveChildLauncher, SupervisesRealChildrenByTheRestartRules) {
  auto run = [](const std::string& script) {
    kit::DirectSupervisor supervisor({"/bin/sh", "-c", script}, std::make_shared<platform::LiveChildLauncher>());
    return supervisor.run();
  };
  // Failures are restarted, never given up on: the restart after the fifth waits the
  // first pause. This child fails five times, then exits cleanly.
  quorvan::testing::TempDir dir;
  const std::string counter = (dir / "runs").string();
  const auto started = std::chrono::steady_clock::now();
  auto failing = run("n=$(cat '" + counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter +
                     "'; [ $n -ge 6 ] && exit 0; exit 1");
  EXPECT_EQ(failing.decision, kit::RestartPolicy::Decision::finished);
  EXPECT_EQ(failing.starts, 6);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kit::RestartPolicy::kFirstPause);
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
  void kill() override { live_.kill(); }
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

// A stop asks first and kills past its bound: a child that ends when asked is never
// killed, one that ignores SIGTERM (stuck on a read) is, and the kill is told. The
// child's own child goes with it (its process group).
TEST(LiveChildLauncher, AStopKillsAChildThatIgnoresItPastTheBound) {
  struct Case {
    const char* name;
    std::string script;
    bool killed;
  };
  // Each child says when it is ready (its trap set), and the stop waits for that: asked
  // before, a child meant to ignore SIGTERM would still end at it.
  const Case cases[] = {
      {"ends when asked", ": > \"$0\"; exec sleep 30", false},
      {"ignores SIGTERM", "trap '' TERM; : > \"$0\"; sleep 30 & wait; sleep 30", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorvan::testing::TempDir dir;
    const auto ready = dir / "ready";
    auto launcher = std::make_shared<StartSignallingLauncher>();
    std::vector<std::chrono::milliseconds> kills;
    kit::DirectSupervisor supervisor(
        {"/bin/sh", "-c", c.script, ready.string()}, launcher, kit::RestartPolicy::Clock::now, kit::RestartPolicy(), {}, {},
        [&](std::chrono::milliseconds waited) { kills.push_back(waited); }, std::chrono::milliseconds(400));
    kit::DirectSupervisor::Outcome outcome;
    std::thread runner([&] { outcome = supervisor.run(); });
    for (int i = 0; i < 12000 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(ready)) << "the child never became ready";
    const auto stopping = std::chrono::steady_clock::now();
    supervisor.stop();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_TRUE(outcome.stopped);
    ASSERT_TRUE(outcome.lastExit);
    if (c.killed) {
      EXPECT_EQ(kills, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400)}));
      EXPECT_EQ(outcome.lastExit->signal, std::optional<int>(SIGKILL));
    } else {
      EXPECT_TRUE(kills.empty());
      EXPECT_EQ(outcome.lastExit->signal, std::optional<int>(SIGTERM));
    }
  }
}

// Every restarted exit is told, a death by a signal the daemon does not trap as well
// as a failing status, with the wait before the restart.
TEST(LiveChildLauncher, EveryRestartedExitIsTold) {
  quorvan::testing::TempDir dir;
  const std::string counter = (dir / "runs").string();
  std::vector<std::pair<kit::ChildExit, std::chrono::seconds>> told;
  kit::DirectSupervisor supervisor(
      {"/bin/sh", "-c",
       "n=$(cat '" + counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter +
           "'; [ $n -eq 1 ] && kill -USR1 $$; [ $n -eq 2 ] && exit 3; exit 0"},
      std::make_shared<platform::LiveChildLauncher>(), kit::RestartPolicy::Clock::now, kit::RestartPolicy(), {}, {},
      {}, kit::DirectSupervisor::kKillAfter,
      [&](const kit::ChildExit& exit, std::chrono::seconds pause) { told.emplace_back(exit, pause); });
  const auto outcome = supervisor.run();
  EXPECT_EQ(outcome.starts, 3);
  ASSERT_EQ(told.size(), 2u) << "the clean exit at the end is no restart";
  EXPECT_EQ(told[0].first, (kit::ChildExit{std::nullopt, SIGUSR1}));
  EXPECT_EQ(told[1].first, (kit::ChildExit{3, std::nullopt}));
  EXPECT_EQ(told[0].second, std::chrono::seconds(0));
}

TEST(SupervisingServiceManager, KeepsARegisteredUnitRunningByTheSameRules) {
  kit::SupervisingServiceManager manager([] { return std::make_shared<platform::LiveChildLauncher>(); });
  const std::string unit = kit::LoginItems::daemonAgentUnitName();
  auto result = kit::ensureDaemonAgent(manager, "/bin/false", std::nullopt);
  EXPECT_EQ(result.action, kit::AgentDefinitionAction::register_);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(manager.status(unit), kit::LoginItemStatus::enabled);
  // A daemon that always fails is still supervised (waiting out a pause between its
  // restarts), and unregistering ends that wait at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(manager.outcome(unit).has_value());
  const auto unregistering = std::chrono::steady_clock::now();
  EXPECT_TRUE(manager.unregisterUnit(unit));
  EXPECT_LT(std::chrono::steady_clock::now() - unregistering, std::chrono::seconds(1));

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
  // Waits for the n-th start (a loaded machine can take seconds to start a child).
  auto waitFor = [&](int n) {
    for (int i = 0; i < 12000 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

// The manager's own word on a restart it waits to make: read only in its auto-restart
// sub-state, the count its restarts so far and the failure it waits after, the wait
// from the newer managers' growing delay where it gives one.
TEST(LiveSystemdServiceManager, AnAutoRestartIsReadFromTheManagersListingAndNothingElseIs) {
  using M = platform::LiveSystemdServiceManager;
  using R = M::AutoRestart;
  const std::string waiting =
      "SubState=auto-restart\nNRestarts=6\nRestartUSec=1s\nRestartUSecNext=32s\n"
      "StateChangeTimestampMonotonic=100000000\n";
  struct Case {
    const char* name;
    std::string listing;
    std::uint64_t now;
    std::optional<R> want;
  };
  const Case cases[] = {
      {"the growing wait, 12 s in", waiting, 112000000, R{{7, 32}, 20}},
      {"due", waiting, 140000000, R{{7, 32}, 0}},
      {"an older manager: its fixed wait",
       "SubState=auto-restart\nNRestarts=0\nRestartUSec=100ms\nStateChangeTimestampMonotonic=5000000\n", 5000000,
       R{{1, 1}, 1}},
      {"minutes", "SubState=auto-restart\nNRestarts=9\nRestartUSec=1s\nRestartUSecNext=4min 16s\n"
                  "StateChangeTimestampMonotonic=0\n",
       60000000, R{{10, 256}, 196}},
      {"running", "SubState=running\nNRestarts=6\nRestartUSec=1s\nStateChangeTimestampMonotonic=1\n", 2, {}},
      {"failed for good", "SubState=failed\nNRestarts=6\nRestartUSec=1s\nStateChangeTimestampMonotonic=1\n", 2, {}},
      {"no count", "SubState=auto-restart\nRestartUSec=1s\nStateChangeTimestampMonotonic=1\n", 2, {}},
      {"a count that is no number",
       "SubState=auto-restart\nNRestarts=-3\nRestartUSec=1s\nStateChangeTimestampMonotonic=1\n", 2, {}},
      {"a wait it cannot read",
       "SubState=auto-restart\nNRestarts=3\nRestartUSec=soon\nStateChangeTimestampMonotonic=1\n", 2, {}},
      {"no answer", "", 2, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(M::autoRestartFrom(c.listing, c.now), c.want) << c.name;

  struct Span {
    const char* text;
    std::optional<std::uint64_t> micros;
  };
  const Span spans[] = {{"0", 0},          {"100ms", 100000},     {"1s", 1000000},   {"1.5s", 1500000},
                        {"2min 30s", 150000000}, {"5min", 300000000}, {"1h", 3600000000}, {"250us", 250},
                        {"infinity", {}},  {"", {}},              {"5", {}},         {"s", {}},
                        {"1s  2s", {}},    {"1x", {}},            {"-1s", {}}};
  for (const auto& c : spans) EXPECT_EQ(M::timeSpanMicros(c.text), c.micros) << '"' << c.text << '"';

  // Through a stand-in systemctl that prints a listing: the manager is asked for exactly
  // these properties, and a failed query is no wait.
  quorvan::testing::TempDir home;
  const std::string fake = (home / "systemctl").string(), answer = (home / "answer").string(),
                    asked = (home / "asked").string();
  std::ofstream(fake) << "#!/bin/sh\necho \"$@\" > '" << asked << "'\ncat '" << answer << "'\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  platform::LiveSystemdServiceManager manager(home.path().string(), fake, [](const char*) -> const char* { return nullptr; });
  std::ofstream(answer) << "SubState=auto-restart\nNRestarts=4\nRestartUSec=1s\nStateChangeTimestampMonotonic=1\n";
  const auto wait = manager.autoRestart("dev.example.service");
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->notice, (wire::RestartNotice{5, 1}));
  EXPECT_EQ(wait->secondsLeft, 0) << "long due on this machine's clock";
  EXPECT_EQ(quorvan::testing::readFile(asked),
            "--user --no-pager show --property=SubState,NRestarts,RestartUSec,RestartUSecNext,"
            "StateChangeTimestampMonotonic dev.example.service\n");
  std::ofstream(fake, std::ios::trunc) << "#!/bin/sh\nexit 1\n";
  EXPECT_FALSE(manager.autoRestart("dev.example.service"));
  EXPECT_FALSE(manager.autoRestart("../escape.service"));
}

#ifdef QUORVAN_SERVICE_BINARY
namespace {

// The processes of this user running `program`, each with its parent.
std::map<pid_t, pid_t> running(const std::string& program) {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() != program) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && state != "Z") out[static_cast<pid_t>(std::stol(name))] = parent;
  }
  return out;
}

// Waits until `program` runs as the only child of `parent` (or, parent 0, until none
// runs); its pid, or 0.
pid_t settle(const std::string& program, pid_t parent) {
  for (int i = 0; i < 1200; ++i) {  // up to 30 s, for a loaded machine
    auto now = running(program);
    if (parent == 0 && now.empty()) return 0;
    if (parent != 0 && now.size() == 1 && now.begin()->second == parent) return now.begin()->first;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

// Spawns `argv` with standard input from `input` (kept open, so a daemon that reads it
// runs on) and standard output appended to `log`.
pid_t spawn(std::vector<std::string> argv, int input, const std::string& log) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input, 0);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

// The real quorvan-service, killed beside its daemon: the daemon ends with it. A daemon
// of the same installation left running without a supervisor is ended by the next one,
// which then runs its own; a second supervisor beside a live one leaves its daemon be.
// The daemon is a copy of cat(1), which runs until its input closes or a signal ends it.
TEST(QuorvanService, ADaemonEndsWithItsSupervisorAndTheNextSupervisorEndsAStrayOne) {
  quorvan::testing::TempDir dir;
  const std::string daemon = (dir / "quorvan").string(), log = (dir / "service.log").string();
  std::filesystem::copy_file("/bin/cat", daemon);
  std::filesystem::permissions(daemon, std::filesystem::perms::owner_all);
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  auto service = [&] { return spawn({QUORVAN_SERVICE_BINARY, "--direct", "--daemon", daemon}, input[0], log); };
  auto reap = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };

  const pid_t first = service();
  ASSERT_GT(settle(daemon, first), 0) << "the first supervisor's daemon";
  ::kill(first, SIGKILL);
  reap(first);
  EXPECT_EQ(settle(daemon, 0), 0) << "the daemon ran on after its supervisor was killed";

  // A daemon left without a supervisor (here a child of the test, as an orphan would be
  // of init): the next supervisor ends it before it starts its own.
  const pid_t stray = spawn({daemon}, input[0], log);
  ASSERT_EQ(settle(daemon, ::getpid()), stray);
  const pid_t second = service();
  const pid_t own = settle(daemon, second);
  EXPECT_GT(own, 0) << "the stray daemon was not ended, or no daemon of its own started";
  EXPECT_TRUE(WIFSIGNALED(reap(stray)));

  // A supervisor beside a live one starts nothing and says why.
  const pid_t third = service();
  const int status = reap(third);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(running(daemon), (std::map<pid_t, pid_t>{{own, second}}));

  ::kill(second, SIGTERM);
  const int stopped = reap(second);
  EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0);
  EXPECT_EQ(settle(daemon, 0), 0);
  ::close(input[0]);
  ::close(input[1]);
  std::ifstream in(log);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(said.find("left running without its supervisor"), std::string::npos) << said;
  EXPECT_NE(said.find("already supervises"), std::string::npos) << said;
}
#endif
