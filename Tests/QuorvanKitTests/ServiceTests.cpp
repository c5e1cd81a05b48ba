// The daemon's service: unit and autostart texts (golden files), the registration
// decisions, and the direct supervisor's restart rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanKit/DirectSupervisor.h"
#include "QuorvanKit/LoginItems.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanKit/RestartWait.h"
#include "QuorvanKit/ServiceManager.h"
#include "QuorvanKit/StopRecord.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvan;
using namespace quorvan::kit;
using namespace std::chrono_literals;

TEST(AgentUnit, TextsMatchTheGoldenFiles) {
  const std::string golden = QUORVAN_KIT_GOLDEN_DIR;
  EXPECT_EQ(AgentUnit::unitText("/home/ada/.local/libexec/quorvan/quorvan"),
            quorvan::testing::readFile(golden + "/daemon.service"));
  EXPECT_EQ(AgentUnit::autostartText("/home/ada/.local/bin/quorvan-menubar"),
            quorvan::testing::readFile(golden + "/menubar.desktop"));
}

TEST(AgentUnit, PathsAreQuotedAndCannotAddLines) {
  EXPECT_NE(AgentUnit::unitText("/opt/my \"q\" 100%/$x\\d").find("ExecStart=\"/opt/my \\\"q\\\" 100%%/$$x\\\\d\"\n"),
            std::string::npos);
  EXPECT_NE(AgentUnit::autostartText("/opt/a b/$x%\\").find("Exec=\"/opt/a b/\\\\$x%%\\\\\\\\\"\n"), std::string::npos);
  for (const char* bad : {"relative/quorvan", "", "/opt/q\nExecStartPre=/bin/evil", "/opt/q\r"}) {
    EXPECT_THROW(AgentUnit::unitText(bad), std::invalid_argument) << bad;
    EXPECT_THROW(AgentUnit::autostartText(bad), std::invalid_argument) << bad;
  }
}

TEST(LoginItems, NamesAndDecisions) {
  EXPECT_EQ(LoginItems::daemonAgentUnitName(), "dev.quorvan.quorvan.gateway.service");
  EXPECT_EQ(LoginItems::daemonAgentUnitPath("/home/ada/"),
            "/home/ada//.config/systemd/user/dev.quorvan.quorvan.gateway.service");
  EXPECT_EQ(LoginItems::autostartEntryPath("/h"), "/h/.config/autostart/dev.quorvan.quorvan.menubar.desktop");

  using S = LoginItemStatus;
  using A = AgentDefinitionAction;
  EXPECT_EQ(LoginItems::action(S::notRegistered), LoginItemAction::register_);
  EXPECT_EQ(LoginItems::action(S::enabled), LoginItemAction::leaveEnabled);
  EXPECT_EQ(LoginItems::action(S::requiresApproval), LoginItemAction::needsApproval);
  EXPECT_EQ(LoginItems::action(S::notFound), LoginItemAction::register_);
  struct Case {
    S status;
    std::optional<std::string> stored;
    bool loaded;
    A want;
  };
  const Case cases[] = {
      {S::enabled, "d", true, A::leaveEnabled},       {S::enabled, std::nullopt, true, A::reregister},
      {S::enabled, "d", false, A::reregister},        {S::enabled, "old", true, A::reregister},
      {S::requiresApproval, "d", true, A::needsApproval}, {S::notFound, "d", true, A::register_},
      {S::notRegistered, std::nullopt, false, A::register_},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentDefinition::action(c.status, c.stored, "d", c.loaded), c.want);
  EXPECT_EQ(AgentRegistration::action(false, true), AgentRegistration::Action::doNothing);
  EXPECT_EQ(AgentRegistration::action(true, false), AgentRegistration::Action::bootstrap);
  EXPECT_EQ(AgentRegistration::action(true, true), AgentRegistration::Action::kickstart);
}

TEST(ServiceManager, EnsureRegistersOnceAndAgainWhenTheUnitChanges) {
  FakeServiceManager manager;
  const std::string unit = LoginItems::daemonAgentUnitName();
  auto first = ensureDaemonAgent(manager, "/opt/q/quorvan", std::nullopt);
  EXPECT_EQ(first.action, AgentDefinitionAction::register_);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(manager.unitText(unit), AgentUnit::unitText("/opt/q/quorvan"));
  auto again = ensureDaemonAgent(manager, "/opt/q/quorvan", first.digest);
  EXPECT_EQ(again.action, AgentDefinitionAction::leaveEnabled);
  EXPECT_EQ(again.digest, first.digest);
  auto moved = ensureDaemonAgent(manager, "/opt/r/quorvan", first.digest);
  EXPECT_EQ(moved.action, AgentDefinitionAction::reregister);
  EXPECT_NE(moved.digest, first.digest);
  EXPECT_EQ(manager.unitText(unit), AgentUnit::unitText("/opt/r/quorvan"));
  manager.setFailing(true);
  auto failed = ensureDaemonAgent(manager, "/opt/s/quorvan", moved.digest);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.digest);  // nothing recorded: the next start tries again
}

// A unit another hand registered (quorvan-service under the user's systemd) with the very
// text this app would write is this app's: without a digest of its own the app leaves it
// running and records the digest, rather than registering it again, which would stop
// the daemon under a running launch. A file that says something else is registered again.
TEST(ServiceManager, EnsureLeavesAUnitWhoseFileAlreadySaysWhatItWouldWrite) {
  const std::string unit = LoginItems::daemonAgentUnitName();
  const std::string text = AgentUnit::unitText("/opt/q/current/quorvan");
  struct Case {
    const char* name;
    std::optional<std::string> registered;
    AgentDefinitionAction action;
  };
  const Case cases[] = {
      {"the same text", text, AgentDefinitionAction::leaveEnabled},
      {"another program", AgentUnit::unitText("/opt/old/quorvan"), AgentDefinitionAction::reregister},
      {"the file could not be read", std::nullopt, AgentDefinitionAction::reregister},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServiceManager manager;
    ASSERT_TRUE(manager.registerUnit({unit, "/opt/q/current/quorvan", c.registered.value_or("[Unit]\n")}));
    const auto before = manager.calls().size();
    const auto ensured = ensureDaemonAgent(manager, "/opt/q/current/quorvan", std::nullopt, c.registered);
    EXPECT_TRUE(ensured.ok);
    EXPECT_EQ(ensured.action, c.action);
    EXPECT_EQ(ensured.digest, AgentUnit::fingerprint(text));
    const auto calls = manager.calls();
    const bool registeredAgain = std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                                             [](const std::string& call) { return call.rfind("unregister ", 0) == 0; });
    EXPECT_EQ(registeredAgain, c.action == AgentDefinitionAction::reregister);
  }
}

namespace {

// Plays back scripted exits; each exit advances the fake clock.
class ScriptedLauncher final : public ChildLauncher {
 public:
  explicit ScriptedLauncher(std::deque<std::pair<ChildExit, std::chrono::seconds>> script) : script_(std::move(script)) {}
  bool start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return !script_.empty();
  }
  std::vector<std::vector<std::string>> started;
  ChildExit wait() override {
    auto [exit, after] = script_.front();
    script_.pop_front();
    now += after;
    return exit;
  }
  void terminate() override {}
  RestartPolicy::Clock::time_point now{};

 private:
  std::deque<std::pair<ChildExit, std::chrono::seconds>> script_;
};

ChildExit status(int s) { return {s, std::nullopt}; }
ChildExit killedBy(int sig) { return {std::nullopt, sig}; }

// The outcome, and each pause taken between restarts (which passes on the fake clock).
std::pair<DirectSupervisor::Outcome, std::vector<std::chrono::seconds>> supervise(
    std::deque<std::pair<ChildExit, std::chrono::seconds>> script) {
  auto launcher = std::make_shared<ScriptedLauncher>(std::move(script));
  std::vector<std::chrono::seconds> pauses;
  std::vector<int> told;
  DirectSupervisor supervisor(
      {"/bin/quorvan"}, launcher, [launcher] { return launcher->now; }, RestartPolicy(),
      [&](int failures, std::chrono::seconds) { told.push_back(failures); },
      [&](std::chrono::seconds pause) {
        pauses.push_back(pause);
        launcher->now += pause;
      });
  auto outcome = supervisor.run();
  EXPECT_EQ(told.size(), pauses.size()) << "every pause is said";
  return {outcome, pauses};
}

}  // namespace

TEST(DirectSupervisor, AppliesTheUnitsRestartRules) {
  using D = RestartPolicy::Decision;
  auto fails = [](int n, std::chrono::seconds apart) {
    std::deque<std::pair<ChildExit, std::chrono::seconds>> s;
    for (int i = 0; i < n; ++i) s.push_back({status(1), apart});
    s.push_back({status(0), 1s});
    return s;
  };
  using P = std::vector<std::chrono::seconds>;
  struct Case {
    const char* name;
    std::deque<std::pair<ChildExit, std::chrono::seconds>> script;
    D decision;
    int starts;
    P pauses;
  };
  const Case cases[] = {
      {"clean exit", {{status(0), 1s}}, D::finished, 1, {}},
      {"status 2", {{status(1), 1s}, {status(2), 1s}}, D::notRestarted, 2, {}},
      {"status 64", {{status(64), 1s}}, D::notRestarted, 1, {}},
      // Never given up: past the burst each restart waits twice as long as the last.
      {"five quick failures", fails(5, 10s), D::finished, 6, {1s}},
      {"eight quick failures", fails(8, 1s), D::finished, 9, {1s, 2s, 4s, 8s}},
      {"a signal is a failure", {{killedBy(9), 1s}, {killedBy(11), 1s}, {status(0), 1s}}, D::finished, 3, {}},
      {"failures spread over more than 300 s", fails(8, 80s), D::finished, 9, {}},
      {"four failures then clean", fails(4, 1s), D::finished, 5, {}},
      // A daemon that served for a minute before each failure is restarted at once each
      // time; one that never lasts a minute still waits.
      {"each run served a minute", fails(12, 61s), D::finished, 13, {}},
      {"each run ended within the minute", fails(6, 59s), D::finished, 7, {1s, 2s}},
  };
  for (const auto& c : cases) {
    auto [outcome, pauses] = supervise(c.script);
    EXPECT_EQ(outcome.decision, c.decision) << c.name;
    EXPECT_EQ(outcome.starts, c.starts) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
  }
  // A daemon that fails for a long time waits at most five minutes between restarts, and
  // once it has run well for a while, its next failure restarts it at once again.
  auto [outcome, pauses] = supervise(fails(30, 1s));
  EXPECT_EQ(outcome.starts, 31);
  ASSERT_FALSE(pauses.empty());
  EXPECT_EQ(pauses.back(), RestartPolicy::kLongestPause);
  auto script = fails(12, 1s);
  script.pop_back();
  script.push_back({status(1), 3600s});
  script.push_back({status(0), 1s});
  auto [recovered, recoveredPauses] = supervise(script);
  EXPECT_EQ(recovered.starts, 14);
  EXPECT_EQ(recoveredPauses.size(), 8u) << "the failure after an hour's run restarts at once";
}

// A daemon started after a pause is told what it was restarted after, in its
// environment; one started at once is not, and the unit's own environment stays.
TEST(DirectSupervisor, AStartAfterAPauseCarriesTheNoticeInTheChildsEnvironment) {
  std::deque<std::pair<ChildExit, std::chrono::seconds>> script;
  for (int i = 0; i < 7; ++i) script.push_back({status(1), 1s});
  script.push_back({status(0), 1s});
  auto launcher = std::make_shared<ScriptedLauncher>(script);
  DirectSupervisor supervisor(
      {"/usr/bin/env", "A=1", "/bin/quorvan"}, launcher, [launcher] { return launcher->now; }, RestartPolicy(), {},
      [&](std::chrono::seconds pause) { launcher->now += pause; });
  EXPECT_EQ(supervisor.run().starts, 8);
  using V = std::vector<std::string>;
  const V plain{"/usr/bin/env", "A=1", "/bin/quorvan"};
  ASSERT_EQ(launcher->started.size(), 8u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(launcher->started[i], plain) << "start " << i + 1;
  EXPECT_EQ(launcher->started[5], (V{"/usr/bin/env", "QUORVAN_RESTARTED_AFTER=5 1", "A=1", "/bin/quorvan"}));
  EXPECT_EQ(launcher->started[6], (V{"/usr/bin/env", "QUORVAN_RESTARTED_AFTER=6 2", "A=1", "/bin/quorvan"}));
  EXPECT_EQ(launcher->started[7], (V{"/usr/bin/env", "QUORVAN_RESTARTED_AFTER=7 4", "A=1", "/bin/quorvan"}));

  // Without an environment of its own the child gets env(1) in front.
  auto bare = std::make_shared<ScriptedLauncher>(script);
  DirectSupervisor plainSupervisor(
      {"/bin/quorvan", "--x"}, bare, [bare] { return bare->now; }, RestartPolicy(), {},
      [&](std::chrono::seconds pause) { bare->now += pause; });
  plainSupervisor.run();
  ASSERT_EQ(bare->started.size(), 8u);
  EXPECT_EQ(bare->started[4], (V{"/bin/quorvan", "--x"}));
  EXPECT_EQ(bare->started[5], (V{"/usr/bin/env", "QUORVAN_RESTARTED_AFTER=5 1", "/bin/quorvan", "--x"}));
}

// The restart-wait file is believed only when it can be true; everything else is no
// wait, and the menu falls back to its plain words.
TEST(RestartWait, OnlyAFileThisSupervisorCouldHaveWrittenIsBelieved) {
  quorvan::testing::TempDir dir;
  const std::string runtime = dir.path().string();
  const std::string at = RestartWait::path(runtime);
  EXPECT_EQ(at, runtime + "/Quorvan/dev.quorvan.quorvan.gateway.restart-wait.json");
  const double now = 1.8e9;
  const auto self = static_cast<std::int32_t>(::getpid());
  // This test stands for the supervisor: its own program is the one a writer must run.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const auto read = [&](double when) { return RestartWait::read(at, when, program); };
  const RestartWait good = RestartWait::by(self, wire::RestartNotice{7, 4}, now + 3.2);
  ASSERT_GT(good.supervisorStart, 0);
  ASSERT_TRUE(good.write(at));
  EXPECT_EQ(engine::PrivateFiles::modeOf(at), std::optional<mode_t>(0600));
  EXPECT_EQ(read(now), good);
  EXPECT_FALSE(RestartWait::read(at, now)) << "this test is no quorvan-service";
  // Named by its path, only the program at that very path is the writer: a copy of it
  // elsewhere, under the same name, is not.
  const std::string selfPath = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(RestartWait::read(at, now, selfPath), good);
  EXPECT_FALSE(RestartWait::read(at, now, "/elsewhere/" + program)) << "the same name in another place";
  EXPECT_EQ(RestartWait::supervisorOfThisInstallation(), "quorvan-service") << "a build tree is no installation";
  EXPECT_EQ(good.secondsLeft(now), 4);
  EXPECT_EQ(good.secondsLeft(now + 10), 0);

  // A writer that has gone: a reaped child's id.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);

  struct Case {
    const char* name;
    std::string bytes;
    double readAt;
    bool believed;
  };
  const std::string pid = std::to_string(self);
  const std::string start = std::to_string(good.supervisorStart);
  const auto from = [&](std::int32_t writer, wire::RestartNotice notice, double restartAt) {
    return RestartWait{writer, notice, restartAt, good.supervisorStart}.encode();
  };
  const Case cases[] = {
      {"a wait under way", good.encode(), now, true},
      {"due, the daemon starting", good.encode(), now + 3.2 + 30, true},
      {"a clock a little behind the writer's", good.encode(), now - 5, true},
      {"long past: the wait ended", good.encode(), now + 3.2 + 61, false},
      {"further ahead than its pause", from(self, {7, 4}, now + 60), now, false},
      {"a writer that is gone", from(gone, {7, 4}, now + 3), now, false},
      {"init as the writer", from(1, {7, 4}, now + 3), now, false},
      {"no failures", from(self, {0, 4}, now + 3), now, false},
      {"a pause past the longest", from(self, {7, 301}, now + 300), now, false},
      // The pid runs, but not the process that wrote the file: the kernel handed it on.
      {"a pid handed on since", RestartWait{self, {7, 4}, now + 3, good.supervisorStart + 1}.encode(), now, false},
      {"a writer whose start is not said", RestartWait{self, {7, 4}, now + 3, 0}.encode(), now, false},
      {"the parent's pid, another live process", from(static_cast<std::int32_t>(::getppid()), {7, 4}, now + 3), now,
       false},
      {"not JSON", "{\"supervisor\":", now, false},
      {"empty", "", now, false},
      {"an array", "[1,2,3]", now, false},
      {"a field missing",
       std::string("{\"supervisor\":" + pid + ",\"failures\":7,\"restartAt\":1800000003,\"supervisorStart\":" + start +
                   "}"),
       now, false},
      {"a writer's start missing",
       std::string("{\"supervisor\":" + pid + ",\"failures\":7,\"pauseSeconds\":4,\"restartAt\":1800000003}"), now,
       false},
      {"a count as text",
       std::string("{\"supervisor\":" + pid + ",\"failures\":\"7\",\"pauseSeconds\":4,\"restartAt\":1800000003,\"supervisorStart\":" + start + "}"), now, false},
      {"a fractional count",
       std::string("{\"supervisor\":" + pid + ",\"failures\":7.5,\"pauseSeconds\":4,\"restartAt\":1800000003,\"supervisorStart\":" + start + "}"), now, false},
      {"a huge count",
       std::string("{\"supervisor\":" + pid + ",\"failures\":1e300,\"pauseSeconds\":4,\"restartAt\":1800000003,\"supervisorStart\":" + start + "}"), now, false},
      {"unknown fields beside good ones",
       std::string("{\"supervisor\":" + pid + ",\"failures\":7,\"pauseSeconds\":4,\"restartAt\":1800000003,\"x\":[],\"supervisorStart\":" +
                   start + "}"),
       now,
       true},
      {"larger than any record", good.encode() + std::string(5000, ' '), now, false},
  };
  for (const auto& c : cases) {
    RestartWait::remove(at);
    ::quorvan::testing::writeFile(at, c.bytes);
    ::chmod(at.c_str(), 0600);
    EXPECT_EQ(read(c.readAt).has_value(), c.believed) << c.name;
  }

  // What the file is, whatever it holds.
  auto reset = [&] {
    RestartWait::remove(at);
    ASSERT_TRUE(good.write(at));
  };
  reset();
  ::chmod(at.c_str(), 0640);
  EXPECT_FALSE(read(now)) << "readable by the group";
  reset();
  ::chmod(at.c_str(), 0602);
  EXPECT_FALSE(read(now)) << "writable by anyone";
  reset();
  const std::string real = (dir / "elsewhere.json").string();
  std::filesystem::rename(at, real);
  std::filesystem::create_symlink(real, at);
  EXPECT_FALSE(read(now)) << "a link";
  RestartWait::remove(at);
  ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  EXPECT_FALSE(read(now)) << "a FIFO, read without blocking";
  RestartWait::remove(at);
  std::filesystem::create_directory(at);
  EXPECT_FALSE(read(now)) << "a folder";
  std::filesystem::remove(at);
  if (::geteuid() == 0) {
    reset();
    ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(read(now)) << "another user's file";
  }
  RestartWait::remove(at);
  EXPECT_FALSE(read(now)) << "no file";
  EXPECT_FALSE(RestartWait::read("", now)) << "no runtime folder";
}

// The daemon its supervisor started again removes that supervisor's wait once it is up,
// and no other: a wait written by another supervisor (another installation's) stays.
TEST(RestartWait, TheDaemonBackUpClearsOnlyItsOwnSupervisorsWait) {
  quorvan::testing::TempDir dir;
  const std::string at = RestartWait::path(dir.path().string());
  const auto self = static_cast<std::int32_t>(::getpid());
  const auto other = static_cast<std::int32_t>(::getppid());
  struct Case {
    const char* name;
    std::optional<RestartWait> file;  // none: raw bytes that are no wait
    std::int32_t daemonsSupervisor;
    bool removed;
  };
  const Case cases[] = {
      {"its own supervisor's wait", RestartWait::by(self, {7, 4}, 1.8e9), self, true},
      {"another supervisor's wait", RestartWait::by(other, {7, 4}, 1.8e9), self, false},
      {"a file that is no wait", std::nullopt, self, false},
      {"no supervisor to speak of", RestartWait::by(self, {7, 4}, 1.8e9), 1, false},
  };
  for (const auto& c : cases) {
    RestartWait::remove(at);
    if (c.file) {
      ASSERT_TRUE(c.file->write(at));
    } else {
      ASSERT_TRUE(RestartWait::by(self, {7, 4}, 1.8e9).write(at));
      ::quorvan::testing::writeFile(at, "{\"supervisor\":" + std::to_string(self) + "}");
    }
    RestartWait::clearFor(at, c.daemonsSupervisor);
    EXPECT_EQ(!std::filesystem::exists(at), c.removed) << c.name;
  }
  RestartWait::remove(at);
  RestartWait::clearFor(at, self);  // no file: nothing to do, nothing thrown
  EXPECT_FALSE(std::filesystem::exists(at));
}

namespace quorvan::kit {
namespace {

// The daemon's record of a clean stop is believed only when it can be true, and once
// believed the windows say it was stopped, when and why, and that nothing restarts it.
TEST(StopRecord, AStopRecordIsBelievedOnlyOnceItsDaemonIsGone) {
  quorvan::testing::TempDir dir;
  const std::string at = StopRecord::path(dir.path().string());
  EXPECT_EQ(at, dir.path().string() + "/Quorvan/dev.quorvan.quorvan.gateway.stopped.json");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const auto self = static_cast<std::int32_t>(::getpid());
  const StopRecord good{gone, 1.8e9, "SIGTERM from pid 4711 (kill, uid 1000)"};
  ASSERT_TRUE(good.write(at));
  EXPECT_EQ(StopRecord::read(at), good);
  const std::string sentence = good.sentence();
  EXPECT_EQ(sentence.rfind("Quorvan was stopped at ", 0), 0u) << sentence;
  EXPECT_NE(sentence.find("stays stopped until it is started again (no crash: nothing restarts it by itself). Why: "
                          "SIGTERM from pid 4711 (kill, uid 1000)."),
            std::string::npos)
      << sentence;

  struct Case {
    const char* name;
    std::string bytes;
    bool believed;
  };
  const std::string pid = std::to_string(gone);
  const Case cases[] = {
      {"a stopped daemon's record", good.encode(), true},
      {"its daemon still runs", StopRecord{self, 1.8e9, "SIGTERM"}.encode(), false},
      {"init as the daemon", StopRecord{1, 1.8e9, "SIGTERM"}.encode(), false},
      {"no cause", StopRecord{gone, 1.8e9, ""}.encode(), false},
      {"no time", StopRecord{gone, 0, "SIGTERM"}.encode(), false},
      {"a cause past its bound", "{\"daemon\":" + pid + ",\"at\":1.8e9,\"cause\":\"" + std::string(401, 'x') + "\"}", false},
      {"a cause at its bound", "{\"daemon\":" + pid + ",\"at\":1.8e9,\"cause\":\"" + std::string(400, 'x') + "\"}", true},
      {"a field missing", "{\"daemon\":" + pid + ",\"cause\":\"SIGTERM\"}", false},
      {"not JSON", "{\"daemon\":", false},
      {"larger than any record", good.encode() + std::string(5000, ' '), false},
  };
  for (const auto& c : cases) {
    StopRecord::remove(at);
    ::quorvan::testing::writeFile(at, c.bytes);
    ::chmod(at.c_str(), 0600);
    EXPECT_EQ(StopRecord::read(at).has_value(), c.believed) << c.name;
  }
  StopRecord::remove(at);
  ASSERT_TRUE(good.write(at));
  ::chmod(at.c_str(), 0644);
  EXPECT_FALSE(StopRecord::read(at)) << "readable by others";
  StopRecord::remove(at);
  EXPECT_FALSE(StopRecord::read(at)) << "no file";
  EXPECT_FALSE(StopRecord::read("")) << "no runtime folder";
  // A cause written longer than the bound is cut to it, so the record still reads.
  ASSERT_TRUE((StopRecord{gone, 1.8e9, std::string(900, 'y')}).write(at));
  ASSERT_TRUE(StopRecord::read(at));
  EXPECT_EQ(StopRecord::read(at)->cause.size(), StopRecord::maxCauseBytes);
}

// A start that failed for a lasting cause is said while it is recent, and not once it is
// old or cannot be true; its sentence names the cause and the log.
TEST(StartFailure, ALastingCauseIsSaidWithItsLogWhileRecent) {
  quorvan::testing::TempDir dir;
  const std::string at = StartFailure::path(dir.path().string());
  const double now = 1.8e9;
  const StartFailure good{now - 20, "the data folder /home/u/.local/share/Quorvan is a file, not a folder (move it aside)",
                          "/home/u/.local/state/Quorvan/quorvan.log"};
  EXPECT_EQ(good.sentence(),
            "Its last start failed: the data folder /home/u/.local/share/Quorvan is a file, not a folder (move it aside). "
            "Its log: /home/u/.local/state/Quorvan/quorvan.log.");
  struct Case {
    const char* name;
    StartFailure failure;
    bool said;
  };
  const Case cases[] = {
      {"a failure a moment ago", good, true},
      {"one just within its time", {now - StartFailure::freshFor, "x", "y"}, true},
      {"one past its time", {now - StartFailure::freshFor - 1, "x", "y"}, false},
      {"one from the future", {now + 60, "x", "y"}, false},
      {"no cause", {now, "", "y"}, false},
      {"no log", {now, "x", ""}, false},
  };
  for (const auto& c : cases) {
    StartFailure::remove(at);
    ASSERT_TRUE(c.failure.write(at));
    EXPECT_EQ(StartFailure::read(at, now).has_value(), c.said) << c.name;
  }
  ASSERT_TRUE(good.write(at));
  ::chmod(at.c_str(), 0644);
  EXPECT_FALSE(StartFailure::read(at, now)) << "readable by others";
  StartFailure::remove(at);
  EXPECT_FALSE(StartFailure::read(at, now)) << "no file";
}

}  // namespace
}  // namespace quorvan::kit
