#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanKit/MainQueue.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/RestartWait.h"
#include "QuorvanKit/StopRecord.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanMenuApp/DaemonBounce.h"
#include "QuorvanMenuApp/LiveMenuDoor.h"
#include "QuorvanMenuApp/SettingsAppLink.h"
#include "QuorvanSettingsApp/JourneyLive.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::menu {
namespace {

namespace fs = std::filesystem;

// What a daemon whose grants are all in place and whose hello note has arrived answers
// the two questions the menu asks; every other request is refused as the real
// gateway refuses a request it was not built for.
struct SetUpDaemon {
  wire::GrantsAnswer grants;
  bool helloArrived = true;
  int asked = 0;

  SetUpDaemon() {
    for (const char* kind : {"screen_recording", "accessibility", "microphone"}) grants.grants.push_back({kind, "granted", kind});
  }
  wire::GatewayResponse operator()(const wire::GatewayRequest& request) {
    ++asked;
    const auto* read = std::get_if<wire::ReadRequest>(&request.value);
    if (read && std::holds_alternative<wire::ReadRequest::Grants>(read->value)) return wire::reply::Grants{{grants}};
    if (read && std::holds_alternative<wire::ReadRequest::GetByType>(read->value)) {
      wire::reply::KindCards cards{"/", {}};
      if (helloArrived) {
        wire::Card hello;
        hello.kind = "onboarding";
        hello.id = "m:9";
        hello.snippet = "hello from Claude Code";
        cards.cards.push_back(hello);
      }
      return cards;
    }
    return wire::GatewayResponse::failure("unsupported request");
  }
};

// The journey (the settings app's own writer of the receipts) and the menu's door read
// the same folder the same way: a journey finished there takes the menu out of setup
// mode, whatever folder each side is handed by its program.
TEST(LiveMenuDoor, ReadsTheReceiptsWhereTheJourneyWritesThem) {
  quorvan::testing::TempDir dir;
  const std::string supportParent = (dir / "data").string();
  settings::LiveJourneyParts parts;
  parts.seams.main = std::make_shared<kit::ManualMainQueue>();
  parts.seams.work = std::make_shared<kit::ManualWork>();
  auto journey = settings::liveJourneyEffects({supportParent, dir.path().string(), "", std::nullopt}, parts);
  SetUpDaemon daemon;
  auto ask = [&daemon](const wire::GatewayRequest& r) { return daemon(r); };

  // Nothing agreed yet: warranted without a word to the daemon.
  EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent), true);
  EXPECT_EQ(daemon.asked, 0);

  journey.markTermsAgreed();
  // The daemon made its store in the product folder; the recovery words are still owed.
  fs::create_directories(wire::ClientInstance::supportRoot(supportParent));
  std::ofstream(wire::ClientInstance::supportRoot(supportParent) + "/" + std::string(wire::ClientInstance::databaseName))
      << "x";
  EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent), true);
  EXPECT_GT(daemon.asked, 0) << "with the terms agreed the daemon is asked";

  journey.markRecoveryPassed();
  EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent), false) << "a finished journey leaves setup mode";

  // A machine with no microphone: the journey's waiver settles it for the menu too.
  daemon.grants.grants.back().state = "unknown";
  EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent), true);
  journey.markMicrophoneWaived();
  EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent), false);

  // Nothing was written one product folder too deep.
  EXPECT_FALSE(fs::exists(wire::ClientInstance::supportRoot(wire::ClientInstance::supportRoot(supportParent))));
}

// While a daemon that runs waits for its data folder (a disk not mounted yet), the
// receipts in it cannot be read: the journey is not offered (it would open at the terms
// and write them onto the empty mount point), nor the terms taken as not agreed. A
// record of a wait whose daemon is gone, or of a start that merely failed, changes
// nothing.
TEST(LiveMenuDoor, OffersNoJourneyWhileTheDaemonWaitsForItsDataFolder) {
  quorvan::testing::TempDir dir;
  const std::string supportParent = (dir / "data").string();
  const std::string record = (dir / "start-failure.json").string();
  SetUpDaemon daemon;
  auto ask = [&daemon](const wire::GatewayRequest& r) { return daemon(r); };
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    const char* name;
    bool waiting;
    pid_t daemon;
    std::optional<bool> warranted;
  };
  const Case cases[] = {
      {"a daemon that runs waits", true, ::getpid(), std::nullopt},
      {"the waiting daemon is gone", true, gone, true},
      {"a start that failed, no wait", false, ::getpid(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::StartFailure failure{now, "the data folder /x/Quorvan is on a disk that is not mounted yet", "/x/quorvan.log"};
    failure.waiting = c.waiting;
    failure.daemon = static_cast<std::int32_t>(c.daemon);
    ASSERT_TRUE(failure.write(record));
    EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent, record, ""), c.warranted);
    EXPECT_EQ(LiveMenuDoor::waitsForTheDataFolder(record), !c.warranted.has_value());
  }
  kit::StartFailure::remove(record);
  // Before the daemon is up to say so: a data folder served before (its device record
  // beside the logs) and missing now is a disk not mounted yet, not a first run.
  const std::string device = (dir / "state" / "data-folder-device").string();
  EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent, record, device), true) << "a first run";
  quorvan::testing::writeFile(device, "{}");
  EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent, record, device), std::nullopt) << "a disk away";
  EXPECT_EQ(daemon.asked, 0);
  EXPECT_FALSE(fs::exists(supportParent)) << "nothing is made in the data folder";
  // The folder there, its terms not agreed: the journey, as ever.
  fs::create_directories(wire::ClientInstance::supportRoot(supportParent));
  EXPECT_EQ(LiveMenuDoor::journeyWarranted(ask, supportParent, record, device), true);
}

#ifdef QUORVAN_SERVICE_BINARY
// The real quorvan-service --direct over a stand-in daemon that fails at once, every
// time: past the burst the supervisor waits between restarts, the menu's door (as the
// menu reads health while the daemon is down) says how often it failed and when it
// starts again, and each daemon started after a wait finds the notice in its
// environment. Once the supervisor ends, its wait is gone and the menu says plainly
// that Quorvan isn't running.
TEST(LiveMenuDoor, SaysTheSupervisorsWaitWhileADaemonThatKeepsFailingIsDown) {
  quorvan::testing::TempDir dir;
  const std::string runtime = (dir / "run").string();
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string seen = (dir / "seen").string(), log = (dir / "service.log").string();
  const std::string daemon = (dir / "quorvan").string();
  quorvan::testing::writeFile(daemon, "#!/bin/sh\nprintf '%s\\n' \"${QUORVAN_RESTARTED_AFTER-none}\" >> '" + seen +
                                          "'\nexit 1\n");
  fs::permissions(daemon, fs::perms::owner_all);

  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + dir.path().string(),
                                  "XDG_DATA_HOME=" + (dir / "data").string(),
                                  "XDG_STATE_HOME=" + (dir / "state").string(), "PATH=/usr/bin:/bin"};
  const pid_t service = ::fork();
  if (service == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<std::string> argv = {QUORVAN_SERVICE_BINARY, "--direct", "--daemon", daemon};
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(service, 0);
  auto wallNow = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const std::string waitFile = kit::RestartWait::path(runtime);
  // Five failures restart at once; the fifth, sixth and seventh wait 1, 2 and 4 s.
  std::optional<kit::RestartWait> wait;
  for (int i = 0; i < 1200 && !(wait && wait->notice.failures >= 7); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    wait = kit::RestartWait::read(waitFile, wallNow());
  }
  ASSERT_TRUE(wait) << quorvan::testing::readFile(log);
  EXPECT_EQ(wait->notice, (wire::RestartNotice{7, 4}));
  EXPECT_EQ(wait->supervisor, service);

  kit::XPCClient::Options options;
  options.locate = [runtime](const std::string& name) { return transport::GatewayWire::socketPath(runtime, name); };
  options.firstAttemptLimit = std::chrono::milliseconds(500);
  auto client = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID), options);
  auto pulseClient = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID), options);
  LiveMenuDoor door(client, (dir / "data").string(), pulseClient, waitFile);
  const auto reading = door.pulse();
  ASSERT_TRUE(reading.reply.as<wire::reply::Failure>());
  ASSERT_TRUE(reading.restarting);
  EXPECT_EQ(reading.restarting->rfind("Quorvan stopped unexpectedly 7 times \u2014 restarting", 0), 0u)
      << *reading.restarting;
  EXPECT_TRUE(door.health().restarting) << "the menu's full health question reads it too";
  // A lasting cause the failing daemon left is said beside the wait, with its log.
  const kit::StartFailure lasting{wallNow(), "the data folder /x is a file, not a folder (move it aside)", "/x/quorvan.log"};
  ASSERT_TRUE(lasting.write(kit::StartFailure::path(runtime)));
  const auto withCause = door.pulse();
  ASSERT_TRUE(withCause.restarting);
  EXPECT_NE(withCause.restarting->find(" " + lasting.sentence()), std::string::npos) << *withCause.restarting;
  kit::StartFailure::remove(kit::StartFailure::path(runtime));
  // The supervisor's own word comes before any service manager's.
  int managerAsked = 0;
  const std::string managerSays = wire::RestartNotice{2, 1}.waitingSentence(1);
  LiveMenuDoor withManager(client, (dir / "data").string(), pulseClient, waitFile, [&]() -> std::optional<std::string> {
    ++managerAsked;
    return managerSays;
  });
  EXPECT_EQ(withManager.pulse().restarting->rfind("Quorvan stopped unexpectedly 7 times", 0), 0u);
  EXPECT_EQ(managerAsked, 0);

  std::ifstream in(seen);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{"none", "none", "none", "none", "none", "5 1", "6 2"}));

  ::kill(service, SIGTERM);
  int status = 0;
  ::waitpid(service, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << quorvan::testing::readFile(log);
  EXPECT_FALSE(fs::exists(waitFile)) << "the supervisor takes its wait with it";
  const auto after = door.pulse();
  EXPECT_TRUE(after.reply.as<wire::reply::Failure>());
  EXPECT_FALSE(after.restarting);
  // Without it, a service manager that waits to restart the daemon is asked.
  EXPECT_EQ(withManager.pulse().restarting, managerSays);
  EXPECT_EQ(managerAsked, 1);
}
#endif

#ifdef QUORVAN_SERVICE_BINARY
// The real quorvan-service --direct over a stand-in daemon that keeps the daemon's quit
// gate: with the user's quit marker there it exits 0 at once, as the real one does
// ("QUIT HELD"); without it, it serves until it is told to quit, which marks the quit,
// leaves a stop record and exits 0. A login after a quit starts the supervisor and the
// menu in either order, and the menu lifts the quit at its launch:
//   - supervisor first: the daemon stays down at its gate, then is started again as soon
//     as the menu lifts the quit;
//   - menu first: the daemon is started over a lifted quit and serves.
// A quit made while the daemon served ends supervision, as any stop does.
TEST(QuitAndLaunch, ALaunchAfterAQuitStartsTheDaemonWhicheverComesFirst) {
  for (const bool supervisorFirst : {true, false}) {
    SCOPED_TRACE(supervisorFirst ? "the supervisor first" : "the menu first");
    quorvan::testing::TempDir dir;
    const std::string runtime = (dir / "run").string();
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string data = (dir / "data").string();
    const std::string product = wire::ClientInstance::supportRoot(data);
    fs::create_directories(product);
    const kit::QuitSentinel quit(kit::QuitSentinel::defaultPath(data));
    const std::string seen = (dir / "seen").string(), log = (dir / "service.log").string();
    const std::string quitNow = (dir / "quit-now").string();
    const std::string record = kit::StopRecord::path(runtime);
    const std::string daemon = (dir / "quorvan").string();
    quorvan::testing::writeFile(
        daemon, "#!/bin/sh\n"
                "if [ -e '" + quit.path() + "' ]; then echo held >> '" + seen + "'; exit 0; fi\n"
                "echo served >> '" + seen + "'\n"
                "while [ ! -e '" + quitNow + "' ]; do sleep 0.05; done\n"
                "printf 'quit\\n' > '" + quit.path() + "'\n"
                "umask 077; mkdir -p '" + fs::path(record).parent_path().string() + "'; printf '{\"daemon\":%d,\"at\":%s,\"cause\":\"the user quit\"}' $$ \"$(date +%s)\" > '" +
                    record + "'\n"
                "exit 0\n");
    fs::permissions(daemon, fs::perms::owner_all);
    quit.set();  // the user quit Quorvan before logging out
    const auto lines = [&seen] {
      std::ifstream in(seen);
      std::vector<std::string> out;
      for (std::string line; std::getline(in, line);) out.push_back(line);
      return out;
    };
    const auto waitFor = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 1200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      return false;
    };
    if (!supervisorFirst) quit.clear();  // the menu's launch
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + dir.path().string(),
                                    "XDG_DATA_HOME=" + data, "XDG_STATE_HOME=" + (dir / "state").string(),
                                    "PATH=/usr/bin:/bin"};
    const pid_t service = ::fork();
    if (service == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<std::string> argv = {QUORVAN_SERVICE_BINARY, "--direct", "--daemon", daemon};
      std::vector<char*> args, envp;
      for (auto& a : argv) args.push_back(a.data());
      for (auto& e : env) envp.push_back(e.data());
      args.push_back(nullptr);
      envp.push_back(nullptr);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ASSERT_GT(service, 0);
    if (supervisorFirst) {
      ASSERT_TRUE(waitFor([&] { return !lines().empty(); })) << quorvan::testing::readFile(log);
      EXPECT_EQ(lines(), std::vector<std::string>{"held"});
      // Down at its gate, the supervisor still there to start it once the quit is lifted.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      EXPECT_EQ(::waitpid(service, nullptr, WNOHANG), 0) << quorvan::testing::readFile(log);
      quit.clear();  // the menu's launch
    }
    ASSERT_TRUE(waitFor([&] { return !lines().empty() && lines().back() == "served"; }))
        << quorvan::testing::readFile(log);
    EXPECT_EQ(lines(), supervisorFirst ? (std::vector<std::string>{"held", "served"}) : std::vector<std::string>{"served"});
    // The user quits again: the daemon stays down, and so does the supervisor.
    quorvan::testing::writeFile(quitNow, "");
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(service, &status, WNOHANG) == service; }))
        << quorvan::testing::readFile(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << quorvan::testing::readFile(log);
    EXPECT_EQ(lines().back(), "served") << "not started again after a quit made while it served";
    EXPECT_TRUE(quit.isSet());
  }
}
#endif

TEST(DaemonBounce, RestartsOnlyADaemonOfAnOlderBuild) {
  using V = DaemonBounce::Verdict;
  struct Case {
    std::optional<std::string> own, daemon;
    V want;
  };
  const Case cases[] = {
      {"345", "344", V::kickstart},  {"345", "345", V::leaveAlone},   {"345", "346", V::leaveAlone},
      {"345", std::nullopt, V::leaveAlone}, {std::nullopt, "344", V::leaveAlone}, {"345", "344 ", V::leaveAlone},
      {"345", "3.4", V::leaveAlone}, {"345", "", V::leaveAlone},     {"345", "\u0663\u0664\u0664", V::leaveAlone},
      {"345", "99999999999999999999", V::leaveAlone}, {"?", "1", V::leaveAlone}, {"10", "9", V::kickstart},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DaemonBounce::decide(c.own, c.daemon), c.want) << c.own.value_or("none") << " / " << c.daemon.value_or("none");
}

struct LinkRig {
  bool running = false;
  bool installed = true;
  bool starts = true;
  std::vector<kit::Notification> posted;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  std::vector<std::string> setupLines;
  SettingsAppLink link;

  LinkRig() : link(seams()) {}
  SettingsAppLink::Seams seams() {
    SettingsAppLink::Seams s;
    s.running = [this] { return running; };
    s.post = [this](const kit::Notification& n) { posted.push_back(n); };
    s.program = "/opt/quorvan/bin/quorvan-settings";
    s.executable = [this](const std::string&) { return installed; };
    s.start = [this](const std::string& p, const std::vector<std::string>& a) {
      started.emplace_back(p, a);
      return starts;
    };
    s.setupLog = [this](const std::string& line) { setupLines.push_back(line); };
    return s;
  }
};

TEST(SettingsAppLink, AsksARunningAppOverTheBusAndStartsOneOtherwise) {
  using Pane = kit::WindowDoor::Pane;
  {
    LinkRig rig;
    rig.running = true;
    EXPECT_TRUE(rig.link.open(Pane::stats, false));
    ASSERT_EQ(rig.posted.size(), 1u);
    EXPECT_EQ(rig.posted[0].name, std::string(kit::WindowDoor::notification));
    EXPECT_EQ(rig.posted[0].object, "stats");
    EXPECT_FALSE(rig.posted[0].userInfo.has_value());
    EXPECT_TRUE(rig.started.empty());
    EXPECT_TRUE(rig.setupLines.empty());
    EXPECT_TRUE(rig.link.open(Pane::onboarding, true));
    EXPECT_EQ(rig.posted[1].userInfo, kit::WindowDoor::userInfo(true));
    EXPECT_EQ(rig.setupLines, std::vector<std::string>{"menu: finish-setup row \u2192 door post"});
  }
  {
    LinkRig rig;
    EXPECT_TRUE(rig.link.open(Pane::onboarding, false));
    EXPECT_TRUE(rig.posted.empty());
    ASSERT_EQ(rig.started.size(), 1u);
    EXPECT_EQ(rig.started[0].first, "/opt/quorvan/bin/quorvan-settings");
    EXPECT_EQ(rig.started[0].second, std::vector<std::string>{"--window=onboarding"});
    rig.starts = false;
    EXPECT_FALSE(rig.link.open(Pane::settings, false));
    rig.installed = false;
    EXPECT_FALSE(rig.link.open(Pane::settings, false));
    EXPECT_EQ(rig.started.size(), 2u) << "nothing is started where no settings program is installed";
  }
}

TEST(SettingsAppLink, QuitAsksARunningAppAndEndsOneThatDoesNotGo) {
  struct Case {
    const char* name;
    bool running;
    int goesAfterLooks;  // -1: never goes by itself
    bool bus;
    int ended;
  };
  const Case cases[] = {
      {"none runs", false, 0, true, 0},
      {"goes when asked", true, 3, true, 0},
      {"does not answer the notice", true, -1, true, 1},
      {"no bus to ask it on", true, -1, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    rig.running = c.running;
    int looks = 0, ended = 0;
    std::chrono::milliseconds waited{0};
    auto seams = rig.seams();
    seams.running = [&] { return c.running && (c.goesAfterLooks < 0 || looks < c.goesAfterLooks); };
    seams.sleep = [&](std::chrono::milliseconds d) {
      ++looks;
      waited += d;
    };
    seams.endProcesses = [&] { return ++ended; };
    if (!c.bus) seams.post = nullptr;
    SettingsAppLink link(seams);
    EXPECT_EQ(link.quit(), c.running);
    EXPECT_EQ(rig.posted.size(), c.running && c.bus ? 1u : 0u);
    if (!rig.posted.empty()) {
      EXPECT_EQ(rig.posted[0].name, std::string(kit::WindowDoor::quitNotification));
    }
    EXPECT_EQ(ended, c.ended);
    EXPECT_LE(waited, SettingsAppLink::quitGrace) << "the wait is bounded";
    EXPECT_TRUE(rig.started.empty()) << "quitting never starts a settings app";
  }
}

}  // namespace
}  // namespace quorvan::menu
