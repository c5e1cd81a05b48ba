// quorvan: the daemon. Decides from the command line whether this process is a self
// test, the grant probe or the daemon; refuses any other argument before anything is
// touched; makes its early checks; runs the boot and then either stays up or exits with
// the status that tells the supervisor what to do (0 stay down, 1 start again, 2 another
// instance holds the lock, 64 bad command line).
#include <fcntl.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "Platforms/Linux/DaemonLinux/SecretServiceKeychain.h"
#include "Platforms/Linux/DaemonLinux/SignalTrapAsio.h"
#include "Platforms/Linux/DesktopLinux/LiveChromiumFavicons.h"
#include "Platforms/Linux/GrantsLinux/LiveGrantReading.h"
#include "Platforms/Linux/LiveAssemblyLinux/LiveAssemblyLinux.h"
#include "QuorvanDaemon/AECSelfTest.h"
#include "QuorvanDaemon/Boot.h"
#include "QuorvanDaemon/BootBanner.h"
#include "QuorvanDaemon/DaemonArguments.h"
#include "QuorvanDaemon/FileLock.h"
#include "QuorvanDaemon/GateRecheck.h"
#include "QuorvanDaemon/PenWorkBootSweep.h"
#include "QuorvanDaemon/RunnerAssembly.h"
#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"
#include "QuorvanDaemon/StoreSelfTest.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/ExportedScreens.h"
#include "QuorvanLocalModels/ModelServer.h"
#include "QuorvanWire/QuorvanClient.h"

namespace {

using namespace quorvan;
using namespace quorvan::daemon;

void say(const std::string& line) { std::printf("%s\n", line.c_str()); }

// QUORVAN_LOG_TO_HOME exactly "1": both standard streams append to the daemon log.
void redirectStandardStreamsToTheDaemonLog(const engine::UserFolders& folders) {
  const char* value = std::getenv("QUORVAN_LOG_TO_HOME");
  if (value == nullptr || std::string(value) != "1") return;
  const std::string path = folders.logsDir() + "/" + std::string(engine::Instance::daemonLogName);
  try {
    engine::PrivateFiles::createFolders(folders.logsDir());
  } catch (...) {
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::fflush(stdout);
  if (::dup2(fd, STDOUT_FILENO) >= 0) ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

std::vector<std::pair<int, std::string>> processTable() {
  std::vector<std::pair<int, std::string>> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec) out.emplace_back(std::stoi(name), exe.string());
  }
  return out;
}

// The live capture runner over the Linux sensors, and the holders its closures share
// with the boot and the control door. Restart and shutdown asked by a client are carried
// out 1 s later on the wiring's own thread, which the process exit ends.
struct RunnerWiring {
  RunnerHolder runners;
  ControlHolder controls;
  PauseHolder pauses;
  ResumeTimer resume;
  std::shared_ptr<SchedulerHolder> mods = std::make_shared<SchedulerHolder>();
  std::shared_ptr<PrimeGate> primeGate = std::make_shared<PrimeGate>();
  std::jthread delayedExit;
};

std::function<std::shared_ptr<BootRunner>(const StoreHandle&)> liveRunnerAssembly(
    RunnerWiring& wiring, grants::GrantReading& reading, grants::GrantAsking& asking, QuitSentinel quit,
    std::chrono::steady_clock::time_point launched) {
  return [&wiring, &reading, &asking, quit, launched](const StoreHandle& store) {
    auto exitLater = [&wiring](int status, std::function<void()> before) {
      wiring.delayedExit = std::jthread([status, before = std::move(before)] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (before) before();
        std::fflush(nullptr);
        std::_Exit(status);
      });
    };
    RunnerAssembly assembly{
        [](live::LiveRunnerInputs inputs) { return platform::assembleLiveRunner(std::move(inputs)); },
        wiring.primeGate,
        std::make_shared<platform::LiveChromiumFavicons>(),
        [] { return localmodels::ready(); },
        [] {
          auto screens = kit::ExportedScreens::live();
          return screens ? static_cast<std::int64_t>(screens->clear()) : std::int64_t{0};
        },
        nullptr,
        nullptr,
        wiring.mods,
        launched,
        nullptr,
        [exitLater] { exitLater(1, nullptr); },
        [exitLater, &wiring, quit] {
          exitLater(0, [&wiring, quit] {
            try {
              engine::PrivateFiles::writePrivate(quit.path, "");
            } catch (...) {
            }
            if (wiring.runners.runner) wiring.runners.runner->stop();
          });
        },
        [&reading, &asking](GrantStatus::Kind kind) { return requestGrant(reading, asking, kind); },
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
        wiring.runners,
        wiring.controls,
        wiring.pauses,
        wiring.resume};
    return assembly.makeRunner(store);
  };
}

class UnassembledGateway final : public wire::Gateway {
 public:
  explicit UnassembledGateway(HealthAnswer health) : health_(std::move(health)) {}
  wire::GatewayResponse handle(const wire::GatewayRequest&) override {
    return wire::reply::Failure{"the gateway is not assembled in this build — " + health_().line()};
  }

 private:
  HealthAnswer health_;
};

class HoldingDoor final : public BootDoor {
 public:
  void claim(std::shared_ptr<wire::Gateway> gateway) override { gateway_ = std::move(gateway); }

 private:
  std::shared_ptr<wire::Gateway> gateway_;
};

// After a gated boot that read Screen Recording as missing, a fresh child of this
// executable probes that grant every 5 s; when one sees it, the daemon exits 1 so that
// its supervisor starts it again with a fresh read, at most once per 600 s.
void startGrantRefreshWatch(const std::string& stampPath) {
  say("grant-refresh: this boot read Screen Recording as missing — a fresh child probes that row every 5s until "
      "one sees it granted");
  std::thread([stampPath] {
    for (long n = 1;; ++n) {
      std::this_thread::sleep_for(std::chrono::duration<double>(GrantRefresh::probeSeconds));
      std::error_code ec;
      const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) {
        say("grant-refresh: no executable path for this process — the watch cannot run");
        return;
      }
      const auto run = platform::runTool({exe.string(), "grant-probe"}, 5.0, 0.5, 0);
      const bool every12th = n % GrantRefresh::logEveryNthProbe == 0;
      if (run.spawnFailed || run.notInstalled) {
        if (every12th) say("grant-refresh: probe spawn failed (the child could not be started) — retrying on the cycle");
        continue;
      }
      if (run.exitCode == 0 && !run.timedOut && !run.signaled) {
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        const auto age = GrantRefresh::stampAge(stampPath, now);
        if (GrantRefresh::mayExit(age)) {
          say("grant-refresh: a fresh child sees the grant — exiting for a clean relaunch (the supervisor brings the "
              "daemon back with a fresh read)");
          try {
            engine::PrivateFiles::writePrivate(stampPath, "");
          } catch (...) {
          }
          std::fflush(nullptr);
          std::_Exit(1);
        }
        if (every12th)
          say("grant-refresh: child sees the grant but the last relaunch (" + std::to_string(static_cast<long>(*age)) +
              "s ago) still read no — child and daemon disagree about the row; holding, next relaunch allowed in " +
              std::to_string(static_cast<long>(GrantRefresh::stampFreshSeconds - *age)) + "s (m:1090)");
      } else if (every12th) {
        say("grant-refresh: still not granted (probe " + std::to_string(n) + ")");
      }
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const auto launched = std::chrono::steady_clock::now();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> arguments(argv, argv + argc);

  grants::linux_live::LiveGrantReading reading;
  grants::linux_live::LiveGrantAsking asking(reading);

  if (arguments.size() >= 2 && arguments[1] == "aec-selftest") {
    AECSelfTest::Seams seams{reading, asking, nullptr, processTable,
                             [](int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); }};
    return AECSelfTest::run(arguments, std::move(seams), std::cout);
  }
  if (arguments.size() >= 2 && arguments[1] == "store-selftest") {
    return StoreSelfTest::run(arguments, std::cout);
  }
  const auto verdict = DaemonArguments::verdict(arguments);
  if (auto* unknown = std::get_if<DaemonArguments::Unknown>(&verdict)) {
    std::fprintf(stderr, "%s\n", DaemonArguments::refusal(unknown->argument).c_str());
    return DaemonArguments::usageExitCode;
  }
  if (std::holds_alternative<DaemonArguments::GrantProbe>(verdict)) {
    return reading.holds(grants::GrantKind::screenRecording) ? 0 : 1;
  }

  const auto folders = engine::UserFolders::current();
  redirectStandardStreamsToTheDaemonLog(folders);
  say(BootBanner::openFiles(Boot::raiseOpenFileLimit()));

  const std::string support = folders.supportParent();
  try {
    engine::PrivateFiles::createFolders(support);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvan: the support folder %s cannot be created: %s\n", support.c_str(), e.what());
    return 70;
  }
  const std::string root = engine::Instance::supportRoot(support);
  const std::string truthPath = root + "/data.db";
  const std::string framesPath = root + "/frames";
  const std::string lockPath = root + "/daemon.lock";
  const std::string giveupPath = root + "/giveup.json";

  {
    FileLock sweepGuard(lockPath);
    if (auto banner = PenWorkBootSweep::run(framesPath, sweepGuard).banner()) say(*banner);
  }
  const auto quit = QuitSentinel::inSupport(root);
  if (quit.isSet()) {
    say(BootBanner::quitHeld(quit.path, buildMarker));
    return 0;
  }
  const auto latch = store::MigrationLatch::besideStore(truthPath);
  const auto latchVerdict = MigrationLatchGate::verdict(latch.read(), latch.path(), buildMarker);
  if (auto* stop = std::get_if<MigrationLatchGate::Stop>(&latchVerdict)) {
    say(stop->banner);
    return exitCode(stop->reason);
  }

  // Key custody. The add lock lives outside the store folder so that it never counts as
  // a store artifact.
  linux_live::SecretServiceKeychain keychain("Quorvan store key", "store",
                                             folders.temporaryFolder() + "/keyring-add.lock");
  const bool armed = engine::Profile::current().encryptionArmed();
  StoreDoor storeDoor(truthPath, framesPath, keychain, armed);
  StoreKeyHolder storeKeys(storeDoor.key());
  StoreKeyHolder::armInThisProcess(storeKeys);

  asio::io_context mainLoop;
  RunnerWiring runnerWiring;
  const auto makeLiveRunner = liveRunnerAssembly(runnerWiring, reading, asking, quit, launched);
  std::shared_ptr<BootRunner> runnerHolder;
  std::mutex runnerLock;

  linux_live::SignalTrapAsio signals;
  SupportDirLive supportDir(root);
  FileLock lock(lockPath);
  HoldingDoor door;
  FileGiveUpJournal journal(giveupPath);
  grants::GrantGate gate(reading);

  Boot boot{signals,
            supportDir,
            lock,
            storeKeys,
            [&] { return storeDoor.storePresence(); },
            [&](const std::optional<std::string>& p) { return storeDoor.open(p); },
            [&](const std::optional<std::string>& p) { return storeDoor.unreadableSidecars(p); },
            gate,
            [&](const StoreHandle& store) -> std::shared_ptr<BootRunner> {
              auto runner = makeLiveRunner(store);
              std::lock_guard guard(runnerLock);
              runnerHolder = runner;
              return runner;
            },
            [](const StoreHandle&) {},
            [](const StoreHandle&, HealthAnswer health) -> std::shared_ptr<wire::Gateway> {
              return std::make_shared<UnassembledGateway>(std::move(health));
            },
            door,
            journal,
            GiveUpPolicy{5, 300},
            [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); },
            engine::MeetingPlatformRegistry::shared(),
            shippedMeetingPlatforms(),
            [&] { return runnerWiring.pauses.halted(); },
            [&] { return runnerWiring.pauses.pausedUntil(); },
            [&] {
              std::shared_ptr<BootRunner> runner;
              {
                std::lock_guard guard(runnerLock);
                runner = runnerHolder;
              }
              if (runner) runner->stop();
              std::fflush(nullptr);
              std::_Exit(0);
            },
            launched};
  const BootOutcome outcome = boot.run();
  say(BootBanner::line(outcome, buildMarker));

  const MainAction action = mainAction(outcome);
  if (action.exitStatus) {
    std::fflush(nullptr);
    return *action.exitStatus;
  }
  const bool screenReadAtBoot = reading.holds(grants::GrantKind::screenRecording);
  if (GrantRefresh::shouldWatch(outcome, screenReadAtBoot)) startGrantRefreshWatch(root + "/grant-refresh.stamp");

  // A gated boot re-asks the gate every 5 s on the main loop and starts the beat in place.
  std::unique_ptr<GateRecheck> gateRecheck;
  asio::steady_timer recheckTimer(mainLoop);
  std::function<void()> armRecheck;
  if (GateRecheck::shouldRecheck(outcome)) {
    say(GateRecheck::startLine());
    gateRecheck = std::make_unique<GateRecheck>(
        reading,
        [&] {
          std::lock_guard guard(runnerLock);
          if (runnerHolder) runnerHolder->startBeat();
        },
        [] {}, [] {}, [](const std::string& line) { say(line); });
    armRecheck = [&] {
      recheckTimer.expires_after(std::chrono::seconds(5));
      recheckTimer.async_wait([&](const asio::error_code& ec) {
        if (ec) return;
        if (gateRecheck->tick() == GateRecheck::Verdict::keepWaiting) armRecheck();
      });
    };
    armRecheck();
  }
  auto work = asio::make_work_guard(mainLoop);
  mainLoop.run();
  return 0;
}
