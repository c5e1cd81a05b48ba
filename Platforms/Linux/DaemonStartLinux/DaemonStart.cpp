#include "Platforms/Linux/DaemonStartLinux/DaemonStart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "Platforms/Linux/DaemonLinux/DataFolderWatch.h"
#include "Platforms/Linux/DaemonLinux/HeapGiveBack.h"
#include "Platforms/Linux/DaemonLinux/SignalTrapAsio.h"
#include "Platforms/Linux/DaemonLinux/SocketDoor.h"
#include "Platforms/Linux/DesktopLinux/LiveChromiumFavicons.h"
#include "Platforms/Linux/DesktopLinux/LiveOCR.h"
#include "Platforms/Linux/MeetingPlatformsLinux/ZoomPlatform.h"
#include "Platforms/Linux/GrantsLinux/LiveGrantReading.h"
#include "Platforms/Linux/LiveAssemblyLinux/LiveAssemblyLinux.h"
#include "Platforms/Linux/MachineSenseLinux/LiveMachineSensor.h"
#include "QuorvanConnectors/Connectors.h"
#include "QuorvanDaemon/Boot.h"
#include "QuorvanDaemon/Mods/ModSessionGuard.h"
#include "QuorvanRules/Runtime/BootSeeds.h"
#include "QuorvanRules/Runtime/MemoryConfigScan.h"
#include "QuorvanRules/Runtime/ModShelf.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanFoundations/HeavyLoads.h"
#include "QuorvanFoundations/WorkPacer.h"
#include "QuorvanRules/Runtime/ModNetProxy.h"
#include "QuorvanRules/Runtime/ModSandbox.h"
#include "QuorvanRules/Runtime/ModRefusals.h"
#include "QuorvanRules/Runtime/ModSpawn.h"
#include "QuorvanDaemon/BootBanner.h"
#include "QuorvanDaemon/FileLock.h"
#include "QuorvanDaemon/GateRecheck.h"
#include "QuorvanDaemon/Gateway/Assembly/GatewayAssembly.h"
#include "QuorvanDaemon/RecoveryDoor.h"
#include "QuorvanDaemon/PenWorkBootSweep.h"
#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanResources/DirazSeed.h"
#include "QuorvanDaemon/RunnerAssembly.h"
#include "QuorvanDaemon/SecretHygiene.h"
#include "QuorvanResources/AdultFloorBundle.h"
#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanWire/ShutdownReason.h"
#include "QuorvanWire/RestartNotice.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanDaemon/CleanStop.h"
#include "QuorvanDaemon/FolderIdentity.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/InstallUndo.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/RestartWait.h"
#include "QuorvanKit/StopRecord.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanDaemon/DataFolderMount.h"
#include "QuorvanDaemon/IdRecord.h"
#include "QuorvanDaemon/InterimStore.h"
#include "QuorvanSQL/SQLError.h"
#include "QuorvanDaemon/StopCause.h"
#include "QuorvanDaemon/TermsHold.h"
#include "QuorvanKit/ExportedScreens.h"
#include "QuorvanLocalModels/ModelServer.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/ClientVersion.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::daemon::linux_live {

// The Cancel install question names the record of the daemon's clean stop as kept.
static_assert(CleanStop::recordName == kit::InstallUndo::cleanStopRecordName);

namespace {

void say(const std::string& line) { std::printf("%s\n", line.c_str()); }

// A stop signal while the start waits for its data folder, before the boot's own trap
// is installed: noted by a handler (nothing else is safe there), read by the wait.
struct WaitStop {
  static inline std::atomic<int> received{0};
  static void arm() {
    struct sigaction action {};
    action.sa_handler = [](int sig) { received.store(sig); };
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  }
  static void disarm() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  }
  static int signal() { return received.load(); }
};

// The windows' word that this daemon stopped on purpose (kit::StopRecord).
void recordStop(const std::string& cause) {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const kit::StopRecord record{static_cast<std::int32_t>(::getpid()), now, cause};
  if (!record.write(kit::StopRecord::defaultPath())) say("quorvan: the stop's record could not be written");
}

// A stop asked at the door is marked, so that the next login leaves Quorvan stopped; a
// quit that cannot be marked is said: the next login would start recording again,
// though the user quit.
void markTheQuit(const QuitSentinel& quit) {
  try {
    engine::PrivateFiles::writePrivate(quit.path, "");
  } catch (const std::exception& e) {
    say(std::string("quorvan: the quit could not be marked (") + e.what() + "): the next login starts Quorvan again");
  }
}

// Where this daemon's log is, as a window tells the user to look.
std::string daemonLogPlace(const engine::UserFolders& folders) {
  const char* toHome = std::getenv("QUORVAN_LOG_TO_HOME");
  return toHome && std::string_view(toHome) == "1"
             ? folders.logsDir() + "/" + std::string(engine::Instance::daemonLogName)
             : std::string("the output of quorvan-service (journalctl --user under systemd)");
}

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

// The data folder the store was opened in, looked at before each answer the gateway
// sends and whenever the disk says it changed: one removed or replaced under the daemon
// leaves the store writing into files nobody will read again. Once that is seen nothing more is
// acknowledged: the daemon says so and exits at once, to be started again over what is
// there now.
// The store file in a data folder, known by its device and inode ("<device>:<inode>"),
// or empty when there is none: a folder moved away and back brings its store back as
// the same file, while a new store is a new one.
std::string storeFileIdentity(const std::string& root) { return InterimStore::storeIdentity(root); }

// What was acknowledged into a store: its moments and the memories someone filed, not
// the product's own defaults that every new store is seeded with (the shipped mods,
// filed by "quorvan"). Read on the writer's connection, which still reaches the store
// once its folder is moved or removed.
std::int64_t acknowledgedInto(const StoreHandle& store) {
  return store->db().write([](sql::Connection& c) {
    return c
        .scalar<std::int64_t>(
            "SELECT (SELECT COUNT(*) FROM moment) + (SELECT COUNT(*) FROM note WHERE writer <> 'quorvan')")
        .value_or(0);
  });
}

class ServedFolder {
 public:
  // How the word left for the next daemon begins.
  static constexpr std::string_view causePrefix = "its data folder ";  // InterimStore::lostCause after "its"
  explicit ServedFolder(std::string root) : root_(std::move(root)) {}
  // From now on the folder at the root is the one served, and, where a store is open in
  // it, its database and write-ahead log: a write into either once it has no name is
  // one that no file holds after a restart. A storeless gateway holds only the folder,
  // as the recovery door may move a store that would not open aside. Settled as each
  // gateway is made, before its door is claimed, so nothing is answered unchecked.
  void settle(bool storeOpen) {
    const auto now = storeOpen ? FolderIdentity::of(root_, {"data.db", "data.db-wal"}) : FolderIdentity::of(root_);
    const auto store = storeOpen ? storeFileIdentity(root_) : std::string();
    std::lock_guard guard(lock_);
    identity_ = now;
    servedStore_ = store;
  }
  // The store an earlier daemon lost with its folder: while this one serves another,
  // that is still the memory that is gone, and is named again should this folder go.
  void carry(std::string lostStore) {
    std::lock_guard guard(lock_);
    lostStore_ = std::move(lostStore);
  }
  void check() {
    std::optional<FolderIdentity> served;
    std::string store;
    {
      std::lock_guard guard(lock_);
      served = identity_;
      store = lostStore_.empty() ? servedStore_ : lostStore_;
    }
    if (!served || served->isAt(root_)) return;
    // Moved beside where it was (renamed, or into a folder next to it): said with where
    // it is, since its memory is not gone.
    std::string servedStore;
    {
      std::lock_guard guard(lock_);
      servedStore = servedStore_;
    }
    const auto movedTo = InterimStore::findBeside(root_, servedStore);
    say(FolderIdentity::goneLine(root_, movedTo));
    if (leaving_) leaving_();
    // Said in the menu while the supervisor starts it again.
    kit::StartFailure{std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
                      "its " + InterimStore::lostCause(root_, movedTo), logPlace_, store}
        .write(kit::StartFailure::defaultPath());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  void setLogPlace(std::string place) { logPlace_ = std::move(place); }
  // Called once the folder is seen gone, before the daemon ends (set before serving).
  void onLeaving(std::function<void()> leaving) { leaving_ = std::move(leaving); }

 private:
  std::function<void()> leaving_;
  std::string root_;
  std::string logPlace_;
  std::mutex lock_;  // guards identity_, servedStore_ and lostStore_
  std::optional<FolderIdentity> identity_;
  std::string servedStore_;
  std::string lostStore_;
};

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
  // The text index's load marks it; the runner's first distil pass waits for it.
  std::shared_ptr<engine::HeavyLoads> heavyLoads = std::make_shared<engine::HeavyLoads>();
  // One pace for the slice backlog's catch-up and the text index's publishing and
  // sweeps: while the user works, their sum stays within it.
  std::shared_ptr<engine::WorkPacer> catchUpPace =
      std::make_shared<engine::WorkPacer>(live::shippedCatchUpPace);
  // The one delayed exit: the first restart or shutdown asked starts it, later ones are
  // answered and change nothing. Written once, under the flag.
  std::once_flag exitOnce;
  std::jthread delayedExit;
  // Set once that exit is under way: the watch on the terms leaves the stop to it.
  std::atomic<bool> leaving{false};
  // Ends the gateway's serving before a shutdown exits: its socket goes with it.
  std::function<void()> stopServing;
  // The store's clean stop, once nothing serves or captures any more (CleanStop).
  std::function<void(const StoreHandle&)> stopStore;
  // The gateway's side of the runner's callbacks: the front verdict pushed to the
  // subscribed clients, and the embedding model warmed while an AI app is in front.
  std::function<void(engine::FrontVerdict)> onFrontChange;
  std::function<void(engine::Instant)> aiInFront;
  // The record of the moment ids handed out in this data folder (IdRecord).
  std::shared_ptr<engine::IdLedger> momentIds;
};

// A whole number of seconds from the environment, 1 to 3600; none when unset or malformed.
std::optional<double> secondsFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (*end != '\0' || n < 1 || n > 3600) return std::nullopt;
  return static_cast<double>(n);
}

// The store tests shorten the housekeeping's cadence (a distil pass and its chores every
// 30 s) so that a repair they wait on comes within seconds. Nothing an installed product
// starts sets it; its use is logged, and a production build ignores it (saying so).
double distilCadence() {
  constexpr const char* knob = "QUORVAN_TEST_HOUSEKEEPING_SECONDS";
  const auto seconds = secondsFromEnvironment(knob);
  if (!seconds) return LiveRunnerBox::defaultDistilEvery;
  if (!engine::Profile::current().honoursTestClocks()) {
    say(std::string("housekeeping: ") + knob + " is set and IGNORED \xE2\x80\x94 only a development build takes test clocks");
    return LiveRunnerBox::defaultDistilEvery;
  }
  say("housekeeping: TEST cadence of " + std::to_string(static_cast<int>(*seconds)) + " s (" + knob + ")");
  return *seconds;
}

// The word-encodings test bounds the rows each housekeeping pass re-indexes, so that the
// re-index of an old store it watches in health lasts several passes on any machine
// (a fast one re-indexes its 2,000 rows well inside one pass's time). The same rules as
// the cadence above: logged, and ignored by a production build.
std::int64_t rewordRowsAPass() {
  constexpr const char* knob = "QUORVAN_TEST_REWORD_ROWS_A_PASS";
  const auto rows = secondsFromEnvironment(knob);  // the same whole number, 1 to 3600
  if (!rows) return 0;
  if (!engine::Profile::current().honoursTestClocks()) {
    say(std::string("housekeeping: ") + knob + " is set and IGNORED \xE2\x80\x94 only a development build takes test clocks");
    return 0;
  }
  say("housekeeping: TEST re-index of at most " + std::to_string(static_cast<int>(*rows)) + " rows a pass (" + knob + ")");
  return static_cast<std::int64_t>(*rows);
}

std::function<std::shared_ptr<BootRunner>(const StoreHandle&)> liveRunnerAssembly(
    RunnerWiring& wiring, grants::GrantReading& reading, grants::GrantAsking& asking, QuitSentinel quit,
    std::chrono::steady_clock::time_point launched, std::shared_ptr<const engine::HaltSignal> termsHold) {
  return [&wiring, &reading, &asking, quit, launched, termsHold](const StoreHandle& store) {
    auto exitLater = [&wiring](int status, std::function<void()> before) {
      // Concurrent requests each get their answer: none waits on, or replaces, the exit
      // another one started.
      std::call_once(wiring.exitOnce, [&] {
        wiring.leaving.store(true);
        wiring.delayedExit = std::jthread([status, before = std::move(before)] {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          if (before) before();
          std::fflush(nullptr);
          std::_Exit(status);
        });
      });
    };
    RunnerAssembly assembly{
        [](live::LiveRunnerInputs inputs) {
          live::LiveAssemblyOptions options;
          options.termsAgreedAt = [receipt = kit::TermsReceipt::path(engine::UserFolders::current().supportParent())]
              () -> std::optional<double> {
            struct stat st {};
            if (::stat(receipt.c_str(), &st) != 0) return std::nullopt;
            return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
          };
          return platform::assembleLiveRunner(std::move(inputs), std::move(options));
        },
        wiring.primeGate,
        std::make_shared<platform::LiveChromiumFavicons>(),
        [] { return localmodels::ready(); },
        [] {
          auto screens = kit::ExportedScreens::live();
          return screens ? static_cast<std::int64_t>(screens->clear()) : std::int64_t{0};
        },
        wiring.onFrontChange,
        wiring.aiInFront,
        wiring.mods,
        launched,
        nullptr,
        // A restart (after "delete everything", among others) stops the store cleanly
        // first, as a shutdown does, so the next boot finds it whole and counted.
        [exitLater, &wiring, store] {
          exitLater(1, [&wiring, store] {
            if (wiring.runners.runner) wiring.runners.runner->stop();
            if (wiring.stopServing) wiring.stopServing();
            if (wiring.stopStore) wiring.stopStore(store);
            say("quorvan: STOP \u2014 a restart was asked (the store stopped cleanly); starting again (exit 1)");
          });
        },
        [exitLater, &wiring, quit, store](const std::optional<std::string>& reason) {
          // Asked on the gateway's worker, which knows who asked; the request says why.
          const auto who = XPCService::servingFor();
          // After a Cancel install, what the undo took back is read from the disk, not assumed.
          std::vector<std::string> stillThere;
          if (reason && wire::ShutdownReasons::read(*reason) == wire::ShutdownReason::cancelInstall) {
            const auto folders = engine::UserFolders::current();
            stillThere = kit::InstallUndo::leftBehind(folders.home, folders.supportParent());
          }
          say("quorvan: STOP \u2014 " + StopCause::shutdownBy(who, reason) + "; " +
              StopCause::afterShutdown(reason, stillThere));
          recordStop(StopCause::shutdownRecord(who, reason));
          exitLater(0, [&wiring, quit, store] {
            markTheQuit(quit);
            if (wiring.runners.runner) wiring.runners.runner->stop();
            if (wiring.stopServing) wiring.stopServing();
            if (wiring.stopStore) wiring.stopStore(store);
          });
        },
        [&reading, &asking](GrantStatus::Kind kind) { return requestGrant(reading, asking, kind); },
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
        wiring.runners,
        wiring.controls,
        wiring.pauses,
        wiring.resume,
        [] { return engine::AppFamilies::installed(); },
        [loads = wiring.heavyLoads] { return loads->running(); },
        wiring.catchUpPace,
        termsHold,
        wiring.momentIds};
    assembly.distilEvery = distilCadence();
    assembly.rewordRowsAPass = rewordRowsAPass();
    return assembly.makeRunner(store);
  };
}

// The gateway side of the entry: who may connect (the install's signed manifest and the
// signing team the environment names), the assembly the boot calls with or without a
// store, and the door that serves it on the daemon's socket.
struct GatewaySide {
  std::unique_ptr<linux_live::SocketDoor> door;
  GatewayWiring wiring;
  std::shared_ptr<GatewayEventHub> events = std::make_shared<GatewayEventHub>();
  std::shared_ptr<StoreRecovery> recovery;
  std::mutex lock;  // guards gateway
  std::shared_ptr<AssembledGateway> gateway;
  // What answered while the daemon waited for the terms, kept until the boot claims the
  // door with what it serves (the door holds its gateway weakly).
  std::shared_ptr<wire::Gateway> waited;
  // Set as the boot ends, whichever way: a stop held for the served gateway (TermsHandOver)
  // is let go then, so the door's stop, which finishes the requests being served, is not
  // kept waiting for a gateway that will never come. The door is stopped here, while
  // what its requests look at is still there.
  std::atomic<bool> ended{false};
  ~GatewaySide() {
    ended.store(true);
    stop();
  }
  // Warms the embedding model while an AI app is in front, at most every 240 s.
  std::unique_ptr<BackgroundLane> warmLane = std::make_unique<BackgroundLane>(1);
  std::shared_ptr<FingerprintWarm> fingerprintWarm;

  std::shared_ptr<wire::Gateway> make(const StoreHandle& store, HealthAnswer health) {
    auto built = makeGateway(store, std::move(health), wiring);
    std::lock_guard guard(lock);
    gateway = built;
    return built;
  }
  // Stops serving: the socket is removed once the requests being served are answered.
  void stop() {
    if (door) door->stop();
  }
};

// The sandbox each mod run's agent starts in: what it hides (Quorvan's data folders, its
// logs, the scratch folders of other runs), what it opens (the mods' folders) and the
// gateway socket of mod runs it binds in, where a quorvan-mcp given no runtime folder
// looks for it under the sandbox's own /tmp.
std::shared_ptr<const rules::ModSandbox> makeModSandbox(const std::string& modRunSocketPath) {
  const auto folders = engine::UserFolders::current();
  auto xdg = [](const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v == '/' ? std::string(v) : fallback;
  };
  rules::ModSandboxPlaces places;
  places.home = folders.home;
  places.configHome = xdg("XDG_CONFIG_HOME", folders.home + "/.config");
  places.cacheHome = xdg("XDG_CACHE_HOME", folders.home + "/.cache");
  places.dataHome = folders.dataHome;
  places.stateHome = folders.stateHome;
  places.runtimeDir = folders.runtimeDir;
  for (const auto name : wire::ClientInstance::allSupportDirNames) {
    const std::string root = folders.supportParent() + "/" + std::string(name);
    places.hidden.push_back(root);
    if (char* real = ::realpath(root.c_str(), nullptr)) {
      if (root != real) places.hidden.emplace_back(real);
      std::free(real);
    }
  }
  places.hidden.push_back(folders.logsDir());
  const std::string dot = wire::ClientInstance::dotRootExpanded();
  places.hidden.push_back(dot + "/harness");
  places.modsRoot = dot + "/mods";
  places.runsScratch = dot + "/harness";
  // The user's agent socket and keys where the environment says they are (the socket
  // itself, not its folder, which may be a system one).
  for (const char* name : {"SSH_AUTH_SOCK", "GNUPGHOME"})
    if (const char* v = std::getenv(name); v && *v == '/' && std::string(v) != folders.home) places.keys.emplace_back(v);
  if (auto installRoot = linux_live::InstallManifestFile::currentRoot()) {
    places.readable.push_back(*installRoot);
    places.confiner = engine::InstallLayout::libexecDir(*installRoot) + "/quorvan-run-confine";
  }
  if (const auto slash = modRunSocketPath.find_last_of('/'); slash != std::string::npos && slash > 0) {
    places.gatewayFolder = modRunSocketPath.substr(0, slash);
    places.gatewayFolderInside = "/tmp/quorvan-" + std::to_string(::getuid()) + "/" +
                                 std::string(transport::GatewayWire::socketFolderName);
  }
  // The network's one way out of a run: a proxy per agent, beside the gateway's folder,
  // that lets through only the hosts the agent needs for its model; and the forwarder
  // that hands it the agent's connections from inside the sandbox.
  if (auto socat = rules::ModSpawnPlan::resolve("socat", rules::ModSpawnPlan::processEnvironment(),
                                                rules::ModSpawnPlan::isExecutableFile, places.home))
    places.forwarder = *socat;
  for (const char* p : {"/usr/bin/socat", "/bin/socat", "/usr/local/bin/socat"})
    if (places.forwarder.empty() && rules::ModSpawnPlan::isExecutableFile(p)) places.forwarder = p;
  if (const auto slash = places.gatewayFolder.find_last_of('/'); slash != std::string::npos && slash > 0) {
    const std::string folder = places.gatewayFolder.substr(0, slash) + "/QuorvanModProxy";
    ::mkdir(folder.c_str(), 0700);
    auto refusals = std::make_shared<rules::ModRefusals>();
    places.refusals = refusals;
    for (const auto harness : rules::ModHarnesses::allCases()) {
      const std::string name(rules::ModHarnesses::rawValue(harness));
      auto at = places;  // the folders its settings are read from, at each connection
      at.proxies.clear();
      places.proxies[harness] = std::make_shared<rules::ModNetProxy>(
          folder + "/" + name + ".sock",
          [harness, at](const std::string& host, int port) {
            return rules::ModSandbox::modelReach(harness, at, host, port);
          },
          [name, refusals](const std::string& host, bool refusal, const std::string& line) {
            // Said in the daemon's log within each host's own budget; past it, in the
            // diagnostic log only, and the count of what was held back said with the
            // host's next logged line.
            const auto verdict = refusals->note(host, refusal);
            if (verdict.log)
              say("mods: the proxy of " + name + " runs " + line +
                  (verdict.heldBack ? " (and " + std::to_string(verdict.heldBack) +
                                          " more lines about this host held back since its last)"
                                    : std::string()) +
                  (verdict.heldBackAll ? " (and " + std::to_string(verdict.heldBackAll) +
                                             " lines about any host held back since the last, past the budget of all hosts)"
                                       : std::string()));
            else engine::Trace::log("mods", [&] { return "the proxy of " + name + " runs " + line; });
          },
          rules::ModNetProxy::Upstream::fromEnvironment());
    }
  }
  // The end-to-end tests' knobs, honoured only by a build that takes test clocks: a
  // folder where the stand-in agent leaves what it saw, and a sandbox that cannot be
  // made (as on a computer without user namespaces), with the words why.
  if (engine::Profile::current().honoursTestClocks()) {
    if (const char* shared = std::getenv("QUORVAN_MOD_SANDBOX_SHARE_FOR_TESTS"); shared && *shared == '/')
      places.shared.emplace_back(shared);
    if (const char* trouble = std::getenv("QUORVAN_TEST_MOD_SANDBOX_TROUBLE"); trouble && *trouble) {
      say(std::string("mods: TEST no sandbox can be made (QUORVAN_TEST_MOD_SANDBOX_TROUBLE)"));
      return std::make_shared<rules::ModSandbox>("", trouble, rules::ModSandbox::kernelScopes(), std::move(places));
    }
  }
  return rules::ModSandbox::live(std::move(places));
}

// Builds the gateway side; a status to exit with when the environment names a signing
// team other than the daemon's own.
std::optional<int> prepareGatewaySide(GatewaySide& side, StoreKeyHolder& keys, const StoreDoor& storeDoor,
                                      grants::GrantReading& reading, std::function<void()> restart,
                                      std::function<void()> beforeEachReply) {
  std::optional<InstallManifest> manifest;
  if (auto installRoot = linux_live::InstallManifestFile::currentRoot()) {
    manifest = linux_live::InstallManifestFile::load(*installRoot);
  }
  if (!manifest) say("quorvan:   no verified install manifest beside this executable — every client will be refused");
  auto facts = std::make_shared<PeerFactsReader>(std::move(manifest));
  std::optional<std::string> team;
  if (const char* named = std::getenv("QUORVAN_TEAM_ID")) team = std::string(named);
  const auto deployment = ClientAuth::forDeployment(team, facts->ownTeamID(), buildMarker, ::geteuid());
  if (const auto* refused = std::get_if<ClientAuthDeployment::Stop>(&deployment.value)) {
    say(refused->banner);
    return exitCode(StopReason::foreignTeam);
  }
  linux_live::SocketDoor::Options door;
  try {
    door.socketPath = transport::GatewayWire::socketPath(engine::Instance::gatewayID);
  } catch (const std::exception& e) {
    // Left empty, the door cannot be claimed and the boot fails like any unclaimed door.
    say(std::string("quorvan:   no runtime folder for the gateway's socket: ") + e.what());
  }
  try {
    // A mod run is handed no runtime folder; its quorvan-mcp looks where a program
    // without one looks, under the temporary folder, and is served there too.
    auto withoutRuntime = engine::UserFolders::current();
    withoutRuntime.runtimeDir.clear();
    door.modRunSocketPath =
        transport::GatewayWire::socketPath(withoutRuntime.temporaryFolder(), engine::Instance::gatewayID);
  } catch (const std::exception& e) {
    // Served without it, the daemon loses nothing but every mod run its Quorvan tools:
    // health and each run's row say so, with the folder, its owner and what to do.
    side.wiring.modRunTrouble = std::string(e.what()) +
                                " \xE2\x80\x94 a mod run's agent finds Quorvan there; remove that folder (its owner "
                                "or an administrator can), then restart Quorvan";
    say("quorvan:   mods cannot run: " + side.wiring.modRunTrouble);
  }
  door.auth = std::get<ClientAuthDeployment::Serve>(deployment.value).auth;
  door.facts = facts;
  door.events = side.events;
  door.storeKey = [&keys] {
    const auto held = keys.held();
    if (const auto* k = std::get_if<StoreKeyHolder::Key>(&held)) return HeldStoreKey::key(k->passphrase);
    if (std::holds_alternative<StoreKeyHolder::NoKey>(held)) return HeldStoreKey::none();
    return HeldStoreKey::notResolved();
  };
  // One cage for the daemon's life: the scheduler opens each run in it, and every
  // connection's requests are checked against it.
  side.wiring.modCage = std::make_shared<rules::ModRunCage>();
  door.requestGuard = [cage = side.wiring.modCage](pid_t pid) { return ModSessionGuard::forPeer(cage, pid); };
  side.wiring.modSandbox = makeModSandbox(door.modRunSocketPath);
  if (!side.wiring.modSandbox->trouble().empty())
    say("quorvan:   mod runs have no sandbox: " + side.wiring.modSandbox->trouble());
  door.beforeEachReply = std::move(beforeEachReply);
  side.door = std::make_unique<linux_live::SocketDoor>(std::move(door));

  side.recovery = std::make_shared<StoreRecovery>(StoreRecovery::over(storeDoor, std::move(restart)));
  side.wiring.daemonBuild = wire::ClientVersion::current();
  side.wiring.daemonVersion = wire::ClientVersion::current();
  side.wiring.runbooks = rules::RunbooksCompilePass::installed();
  side.wiring.modelReady = [] { return localmodels::ready(); };
  side.wiring.modelHostAnswers = [] { return localmodels::answers(); };
  side.wiring.fingerprintWire = std::make_shared<const OllamaFingerprintWire>(OllamaFingerprintWire::standard());
  side.wiring.recovery = [recovery = side.recovery](const wire::ControlRequest& request) {
    return recovery->door->handle(request);
  };
  side.wiring.grants = &reading;
  {
    auto fingerprints = side.wiring.fingerprints;
    auto wire = side.wiring.fingerprintWire;
    auto* lane = side.warmLane.get();
    side.fingerprintWarm = std::make_shared<FingerprintWarm>(
        [fingerprints] { return fingerprints->canAnswer(); },
        [lane, wire] {
          lane->post([wire] {
            const auto started = std::chrono::steady_clock::now();
            const auto vector = wire->query(ClampedPrompt("warm", 8000, 4000), 30);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  started)
                                .count();
            engine::Trace::log("recall", [&] {
              return std::string(vector ? "fingerprint model warmed on AI focus (" : "fingerprint model warm on AI "
                                                                                     "focus failed (") +
                     std::to_string(ms) + " ms)";
            });
          });
        });
  }
  return std::nullopt;
}

// After a gated boot that read Screen Recording as missing, a fresh child of this
// executable probes that grant every 5 s; when one sees it, the daemon exits 1 so that
// its supervisor starts it again with a fresh read, at most once per 600 s. The watch
// is owned by the start-up: leaving it stops the wait at once and joins the thread
// (after at most one probe in flight).
class GrantRefreshWatch {
 public:
  explicit GrantRefreshWatch(std::string stampPath);
  ~GrantRefreshWatch() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  GrantRefreshWatch(const GrantRefreshWatch&) = delete;
  GrantRefreshWatch& operator=(const GrantRefreshWatch&) = delete;

 private:
  // False once the watch is asked to stop, after waiting out one probe interval.
  bool waitOneInterval() {
    std::unique_lock<std::mutex> hold(lock_);
    return !wake_.wait_for(hold, std::chrono::duration<double>(GrantRefresh::probeSeconds), [&] { return stopping_; });
  }
  void run(const std::string& stampPath);

  std::mutex lock_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

GrantRefreshWatch::GrantRefreshWatch(std::string stampPath) {
  say("grant-refresh: this boot read Screen Recording as missing — a fresh child probes that row every 5s until "
      "one sees it granted");
  thread_ = std::thread([this, stampPath = std::move(stampPath)] { run(stampPath); });
}

void GrantRefreshWatch::run(const std::string& stampPath) {
  {
    for (long n = 1; waitOneInterval(); ++n) {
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
  }
}

// Five failed starts within 300 s and the daemon stays down.
const GiveUpPolicy bootGiveUp{5, 300};

// A boot that failed says so; said in the menu while the supervisor waits to start it
// again, and a boot that gives up leaves its cause where the windows read why it stays down.
void sayBootFailed(const BootOutcome::BootFailed& failed, const Boot::Failure& failure,
                   const engine::UserFolders& folders) {
  say(BootBanner::failed(failed, failure, buildMarker));
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!failure.cause.empty())
    kit::StartFailure{now, failure.cause, daemonLogPlace(folders)}.write(kit::StartFailure::defaultPath());
  if (failed.disposition == ExitDisposition::giveUp) recordStop(BootBanner::gaveUp(failure, daemonLogPlace(folders)));
}

// The door while a fresh home waits for the terms, and across the boot that follows
// them. The journey writes the receipt and at once asks the daemon for the grants and
// for the recovery words: answered by the waiting daemon, they would be "not wired"
// (no key is taken yet), and a door closed for the boot would turn the grants' short
// ask into "no answer" (taken as not granted). So once the receipt is seen the door is
// left open and each request is held until the served gateway is made, then answered
// by it; a boot that makes none (its store could not open) answers the held requests
// that Quorvan is still starting, once its own gateway takes the door. Each request
// looks at the receipt itself: one asked just after it was written is the boot's even
// before the wait has heard of the receipt (which it is then told).
// A stop (the menu's Quit, Cancel install) is not answered "still starting" and
// forgotten: its asker ends anyway, and the daemon would boot on and record after the
// user quit. One the served gateway does not take within the same bound is marked at
// once (`stopAsked`: a boot not past its look at the quit mark ends there, and no later
// start records), and held on for the served gateway, which carries it out, for as long
// as the boot runs (`bootEnded`).
class TermsHandOver final : public wire::Gateway {
 public:
  TermsHandOver(std::shared_ptr<wire::Gateway> waiting, std::function<std::shared_ptr<wire::Gateway>()> served,
                std::function<bool()> receiptThere, std::function<void()> told,
                std::function<void(const std::optional<std::string>&)> stopAsked, std::function<bool()> bootEnded)
      : waiting_(std::move(waiting)),
        served_(std::move(served)),
        receiptThere_(std::move(receiptThere)),
        told_(std::move(told)),
        stopAsked_(std::move(stopAsked)),
        bootEnded_(std::move(bootEnded)) {}
  bool agreed() const { return agreed_.load(); }
  // The receipt seen (by the wait or by a request): from now on the boot answers.
  void agree() {
    if (!agreed_.exchange(true) && told_) told_();
  }
  wire::GatewayResponse handle(const wire::GatewayRequest& request) override {
    if (!agreed_.load() && receiptThere_()) agree();
    if (!agreed_.load()) return waiting_->handle(request);
    const auto* control = std::get_if<wire::ControlRequest>(&request.value);
    const auto* stop = control ? std::get_if<wire::ControlRequest::Shutdown>(&control->value) : nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(handOverSeconds);
    bool marked = false;
    for (;;) {
      if (stop && bootEnded_ && bootEnded_()) return wire::reply::Ok{};  // ended by the mark, or otherwise
      if (auto served = served_()) return served->handle(request);
      if (std::chrono::steady_clock::now() >= until) {
        if (!stop) break;
        if (!marked && stopAsked_) stopAsked_(stop->reason);
        marked = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return wire::GatewayResponse::failure(
        "Quorvan is still starting now that the terms are agreed (making its store); ask again in a moment");
  }
  static constexpr int handOverSeconds = 10;

 private:
  std::shared_ptr<wire::Gateway> waiting_;
  std::function<std::shared_ptr<wire::Gateway>()> served_;
  std::function<bool()> receiptThere_;
  std::function<void()> told_;
  std::function<void(const std::optional<std::string>&)> stopAsked_;
  std::function<bool()> bootEnded_;
  std::atomic<bool> agreed_{false};
};

// A fresh home whose terms are not agreed yet holds nothing of the user's memory: no
// store is made and no key is taken from the keyring until the receipt is there. The
// gateway meanwhile answers as setup-unfinished (what the journey and the menu ask of
// the daemon itself, and a read saying nothing was captured yet), and a Quit or Cancel
// install asked at its door ends it. Answers how the daemon ends (a stop while it
// waited), or none: the boot goes on, the receipt there now (or there was nothing to
// wait for: a store already here is gated by its doors, not by this wait).
std::optional<int> waitForTheTermsInAFreshHome(GatewaySide& side, grants::GrantReading& reading,
                                               const StoreDoor& storeDoor, const std::string& root,
                                               const std::string& termsReceipt, const QuitSentinel& quit,
                                               bool servedBefore) {
  if (!TermsWait::owed(kit::TermsReceipt::isAgreed(termsReceipt), quit.isSet(), servedBefore, [&] {
        struct stat st {};
        if (::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;  // the boot says what is wrong
        return storeDoor.storePresence().folderIsEmpty();
      }))
    return std::nullopt;
  // One daemon waits: the instance lock is taken here as the boot takes it, and let go
  // of just before the boot takes it again. Held by another, the boot says so.
  try {
    engine::PrivateFiles::createFolders(root);
  } catch (const std::exception&) {
    return std::nullopt;  // the boot's own preparation of the folder says why
  }
  FileLock lock(root + "/daemon.lock");
  if (!lock.acquire()) return std::nullopt;
  say("quorvan: boot \u2192 " + std::string(TermsWait::waitingLine));
  std::fflush(stdout);

  auto stopAsked = std::make_shared<std::atomic<bool>>(false);
  // The wait runs on a loop of its own, woken by the receipt's folder changing, a stop
  // asked at the door or a stop signal; it sleeps otherwise (a fresh home can wait days).
  auto loop = std::make_shared<asio::io_context>();
  GatewayWiring wiring = side.wiring;
  // The recovery words come from a key, and none is taken before the terms.
  wiring.recovery = [](const wire::ControlRequest&) -> wire::GatewayResponse {
    return wire::GatewayResponse::failure(
        "the recovery words are made with the store, once the terms are agreed: setup is unfinished");
  };
  wiring.termsHeld = [] { return true; };
  wiring.storeMovedLook = {};  // the served gateway's, set when it is made
  wiring.control = [stopAsked, quit, loop]() -> std::optional<GatewayControl> {
    GatewayControl control;
    control.shutdown = [stopAsked, quit, loop](const std::optional<std::string>& reason) {
      const auto who = XPCService::servingFor();
      say("quorvan: STOP \u2014 " + StopCause::shutdownBy(who, reason) +
          "; the terms were never agreed, so no store was made");
      recordStop(StopCause::shutdownRecord(who, reason));
      markTheQuit(quit);
      stopAsked->store(true);
      // Posted, not stopped: a stop of a loop between its runs would be undone by the next.
      asio::post(*loop, [loop] { loop->stop(); });
    };
    return control;
  };
  std::shared_ptr<wire::Gateway> gateway;
  std::shared_ptr<TermsHandOver> handOver;
  try {
    gateway = makeGateway(
        nullptr,
        [&reading] {
          LivenessState state;
          state.setupUnfinished = true;
          state.screenRecordingGranted = reading.holds(grants::GrantKind::screenRecording);
          state.accessibilityGranted = reading.holds(grants::GrantKind::accessibility);
          return Liveness::evaluate(state);
        },
        wiring);
    handOver = std::make_shared<TermsHandOver>(
        gateway,
        [&side]() -> std::shared_ptr<wire::Gateway> {
          std::lock_guard guard(side.lock);
          return side.gateway;
        },
        [termsReceipt] { return kit::TermsReceipt::isAgreed(termsReceipt); },
        [loop] { asio::post(*loop, [loop] { loop->stop(); }); },
        [quit](const std::optional<std::string>& reason) {
          const auto who = XPCService::servingFor();
          say("quorvan: STOP \u2014 " + StopCause::shutdownBy(who, reason) +
              " while the store was still being made after the terms; the quit is marked, so the boot ends at its "
              "look at it, or once it serves");
          recordStop(StopCause::shutdownRecord(who, reason));
          markTheQuit(quit);
          std::fflush(stdout);
        },
        [&side] { return side.ended.load(); });
    side.door->claim(handOver);
  } catch (const std::exception& e) {
    // As the boot fails on a door it cannot claim: counted toward giving up.
    FileGiveUpJournal journal(root + "/giveup.json");
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const BootOutcome::BootFailed failed{dispositionAfterBootFailure(now, journal, bootGiveUp)};
    sayBootFailed(failed, Boot::Failure{std::string("the gateway's door could not be claimed: ") + e.what(), false},
                  engine::UserFolders::current());
    std::fflush(nullptr);
    return exitCode(failed.disposition);
  }
  int signalled = 0;
  {
    asio::signal_set signals(*loop, SIGTERM, SIGINT, SIGHUP);
    signals.async_wait([&signalled, loop](const asio::error_code& ec, int sig) {
      if (ec) return;
      signalled = sig;
      loop->stop();
    });
    const auto receiptPlace = std::filesystem::path(termsReceipt);
    DataFolderWatch watch(*loop, {{receiptPlace.parent_path().string(), {receiptPlace.filename().string()}}},
                          [loop] { loop->stop(); });
    // The watch set (again, should its folder have been replaced) before each look, so
    // that a receipt made just after the look is heard.
    for (watch.rearm();
         signalled == 0 && !stopAsked->load() && !handOver->agreed() && !kit::TermsReceipt::isAgreed(termsReceipt);
         watch.rearm()) {
      loop->restart();
      loop->run_for(watch.active() ? std::chrono::milliseconds(std::chrono::seconds(DataFolderWatch::backstopSeconds))
                                   : std::chrono::milliseconds(TermsWait::lookMilliseconds));
    }
    // A stop signal that came as the receipt was seen is heard before its trap goes.
    loop->restart();
    loop->poll();
  }
  if (signalled == 0 && !stopAsked->load()) {
    // The receipt is there: the door stays open for the boot, which claims it with what
    // it serves; what is asked meanwhile is answered by that.
    handOver->agree();
    side.waited = handOver;
  } else {
    side.stop();
  }
  if (const int stop = signalled; stop != 0) {
    const std::string words = std::string(::sigabbrev_np(stop) ? ::sigabbrev_np(stop) : "a signal") +
                              " while it waited for the terms";
    say("quorvan: STOP \u2014 SIG" + words + "; exiting cleanly (exit 0)");
    recordStop("SIG" + words);
    std::fflush(nullptr);
    return 0;
  }
  if (stopAsked->load()) {
    std::fflush(nullptr);
    return 0;
  }
  say("quorvan: boot \u2192 the terms are agreed; making the store and booting on");
  lock.release();
  return std::nullopt;
}

}  // namespace

// The seconds a test moves the mods scheduler's clock ahead of the wall clock: the whole
// number in `path` (up to a day, either way); 0 when the file is missing or holds none.
static double modClockShift(const std::string& path) {
  std::ifstream in(path);
  long seconds = 0;
  if (!(in >> seconds) || seconds < -86400 || seconds > 86400) return 0;
  return static_cast<double>(seconds);
}

// The end-to-end test's shorter mods clocks, taken from the environment (a dev build only).
static void wireModTestClocks(GatewayWiring& wiring) {
  if (auto ceiling = secondsFromEnvironment("QUORVAN_TEST_MOD_CEILING_SECONDS")) {
    wiring.modRunner = std::make_shared<rules::LiveModRunner>(1, 5, *ceiling);
    say("mods: TEST run ceiling of " + std::to_string(static_cast<int>(*ceiling)) +
        " s (QUORVAN_TEST_MOD_CEILING_SECONDS)");
  }
  if (auto tick = secondsFromEnvironment("QUORVAN_TEST_MOD_TICK_SECONDS")) {
    wiring.modsTickSeconds = *tick;
    say("mods: TEST scheduler tick every " + std::to_string(static_cast<int>(*tick)) +
        " s (QUORVAN_TEST_MOD_TICK_SECONDS)");
  }
  // It also moves the scheduler's clock ahead when it says so, as a suspend moves the
  // wall clock under a sleeping machine, so that cron minutes fall due at once; the file
  // is read at every reading of that clock.
  if (const char* shift = std::getenv("QUORVAN_TEST_MOD_CLOCK_SHIFT_FILE"); shift != nullptr && *shift != '\0') {
    wiring.modClock = [path = std::string(shift)] {
      return engine::Instant(engine::WallClock::now().seconds + modClockShift(path));
    };
    say(std::string("mods: TEST scheduler clock moved ahead by the seconds in ") + shift +
        " (QUORVAN_TEST_MOD_CLOCK_SHIFT_FILE)");
  }
}

// The mods runtime's live seams: engine events through the runner's holder, the
// machine sensor (idle time, logind lock and sleep) as the wake gate, the agent
// connectors' wired state, and the MCP server found beside this executable.
static void wireModsRuntime(GatewayWiring& wiring, std::shared_ptr<SchedulerHolder> events) {
  wiring.modEvents = std::move(events);
  // The end-to-end test shortens the run ceiling (30 minutes) and the scheduler's tick
  // (60 s) so that a hung agent and a minute's cron fit in its run. Nothing an installed
  // product starts sets these; each use is logged so it cannot pass unseen, and a
  // production build ignores them (saying so) whoever sets them.
  if (engine::Profile::current().honoursTestClocks()) {
    wireModTestClocks(wiring);
  } else {
    for (const char* knob : {"QUORVAN_TEST_MOD_CEILING_SECONDS", "QUORVAN_TEST_MOD_TICK_SECONDS",
                             "QUORVAN_TEST_MOD_CLOCK_SHIFT_FILE"})
      if (const char* v = std::getenv(knob); v != nullptr && *v != '\0')
        say(std::string("mods: ") + knob + " is set and IGNORED \xE2\x80\x94 only a development build takes test clocks");
  }
  wiring.machineSensor = std::make_shared<quorvan::live::LiveMachineSensor>();
  const auto installRoot = linux_live::InstallManifestFile::currentRoot().value_or("");
  wiring.connectorScan = [installRoot] {
    std::vector<std::pair<std::string, bool>> out;
    try {
      for (const auto& c : connectors::Connectors::all(connectors::Connectors::Places::current(installRoot))) {
        const auto report = c->scan();
        out.emplace_back(report.identity.id, report.state == connectors::ConnectorState::connected);
      }
    } catch (const std::exception& e) {
      engine::Trace::log("mods", [&] { return std::string("the agent connectors could not be scanned: ") + e.what(); });
    }
    return out;
  };
  wiring.storeSeeds = [](engine::DataStore& store, std::shared_ptr<engine::NotesStore> notes) {
    rules::RuleSeed::seedOnce(store, [dirs = rules::RuleSeed::dataDirs()](const std::string& id) {
      return rules::RuleSeed::desktopAppInstalled(id, dirs);
    });
    rules::SelfNameSeed::seedOnce(store, rules::SelfNameSeed::accountFullName);
    rules::ModSeed::seedOnce(store, std::move(notes), engine::WallClock::now());
  };
  wiring.configScan = [installRoot] {
    return rules::MemoryConfigScan([installRoot] {
             return connectors::Connectors::all(connectors::Connectors::Places::current(installRoot));
           })
        .report();
  };
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec)
    wiring.mcpServerBinary =
        rules::ModSpawnPlan::locateMCPBinary(self.string(), 6, rules::ModSpawnPlan::isExecutableFile)
            .value_or("quorvan-mcp");
  // Installed layouts keep the MCP server in <root>/bin beside the daemon's libexec folder.
  if (wiring.mcpServerBinary == "quorvan-mcp" && !installRoot.empty() &&
      rules::ModSpawnPlan::isExecutableFile(installRoot + "/bin/quorvan-mcp"))
    wiring.mcpServerBinary = installRoot + "/bin/quorvan-mcp";
}

int DaemonStart::run(grants::linux_live::LiveGrantReading& reading, grants::linux_live::LiveGrantAsking& asking,
                     std::chrono::steady_clock::time_point launched) {
  const auto folders = engine::UserFolders::current();
  redirectStandardStreamsToTheDaemonLog(folders);
  // A daemon starting again ends what the last one left said: its clean stop, its
  // failed start (written again below should this start fail the same way).
  kit::StopRecord::remove(kit::StopRecord::defaultPath());
  // A daemon that found its data folder gone left word of it; this one says it on.
  std::optional<std::string> dataFolderReplaced;
  std::string lostStore;
  if (const auto last = kit::StartFailure::read(
          kit::StartFailure::defaultPath(),
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
      last && last->cause.rfind(std::string(ServedFolder::causePrefix), 0) == 0) {
    dataFolderReplaced = "Quorvan's " + last->cause.substr(4);
    lostStore = last->store;
  }
  kit::StartFailure::remove(kit::StartFailure::defaultPath());
  // The store key lives in this process's memory all day: no core file may hold it.
  if (auto trouble = SecretHygiene::apply(); !trouble.empty()) say("quorvan: " + trouble);
  say(BootBanner::openFiles(Boot::raiseOpenFileLimit()));
  // The privacy floor runs on the list this installation ships, read before any gate.
  say(resources::AdultFloorBundle::load());

  const std::string support = folders.supportParent();
  const std::string deviceRecord = folders.logsDir() + "/" + std::string(DataFolderMount::deviceRecordName);
  const std::string interimRecord = folders.logsDir() + "/" + std::string(InterimStore::recordName);
  const std::string idsRecord = folders.logsDir() + "/" + std::string(IdRecord::recordName);
  const std::string root = engine::Instance::supportRoot(support);
  const std::string truthPath = root + "/data.db";
  const std::string framesPath = root + "/frames";
  const std::string lockPath = root + "/daemon.lock";
  const std::string giveupPath = root + "/giveup.json";

  // Key custody. The add lock lives outside the store folder so that it never counts as
  // a store artifact.
  keyring::linux_live::SecretServiceKeyring keychain(keyring::StoreKeyItem::service, keyring::StoreKeyItem::account,
                                                      folders.temporaryFolder() + "/keyring-add.lock");
  const bool armed = engine::Profile::current().encryptionArmed();
  StoreDoor storeDoor(truthPath, framesPath, keychain, armed);
  StoreKeyHolder storeKeys(storeDoor.key());
  StoreKeyHolder::armInThisProcess(storeKeys);

  asio::io_context mainLoop;
  ServedFolder servedFolder(root);
  servedFolder.setLogPlace(daemonLogPlace(folders));
  // The gateway. The recovery door's restart is answered first and carried out 1 s
  // later on the main loop.
  GatewaySide gatewaySide;
  auto restart = [&mainLoop] {
    auto timer = std::make_shared<asio::steady_timer>(mainLoop, std::chrono::seconds(1));
    timer->async_wait([timer](const asio::error_code&) {
      say("quorvan: STOP \u2014 a recovery phrase was entered; restarting to open the store under its key (exit 1)");
      std::fflush(nullptr);
      std::_Exit(1);
    });
  };
  if (auto status = prepareGatewaySide(gatewaySide, storeKeys, storeDoor, reading, restart,
                                       [&servedFolder] { servedFolder.check(); })) {
    std::fflush(nullptr);
    return *status;
  }
  {
    // A data folder on a disk not mounted yet (a link into it, or a mount point still
    // empty) passes by itself a little after login: waited out with growing pauses and
    // never counted toward giving up, and nothing is made in its place, or a fresh store
    // would be served on the disk beneath the mount point.
    // The same for a data folder on a read-only mount (a disk mounted read-only at
    // login, remounted writable later): nothing can be written, nor is it "another
    // instance". The device the folder was last served from is kept outside it, so a
    // disk that is not mounted again yet is told from a folder merely missing.
    const std::string dataRoot = engine::Instance::supportRoot(support);
    bool waited = false;
    // While it waits the gateway answers, with no store and no recovery door: health,
    // the menu and agents hear the wait in the daemon's own words (not that nothing
    // runs), and nothing is read or made in the data folder meanwhile.
    auto waitReason = std::make_shared<std::pair<std::mutex, std::string>>();  // first guards second
    std::shared_ptr<wire::Gateway> waitGateway;
    auto serveTheWait = [&](const std::string& cause) {
      {
        std::lock_guard guard(waitReason->first);
        waitReason->second = cause;
      }
      if (waitGateway) return;
      try {
        GatewayWiring waitWiring = gatewaySide.wiring;
        waitWiring.recovery = {};
        waitGateway = makeGateway(
            nullptr,
            [waitReason] {
              std::string reason;
              {
                std::lock_guard guard(waitReason->first);
                reason = waitReason->second;
              }
              Health health = Health::unhealthy(reason);
              health.storeTrouble = reason;
              return health;
            },
            waitWiring);
        gatewaySide.door->claim(waitGateway);
      } catch (const std::exception& e) {
        say(std::string("quorvan:   the wait could not be served on the gateway: ") + e.what());
      }
    };
    // A stop asked while it waits (the session ending, its supervisor stopping) ends it
    // cleanly: its socket goes with it, and the stop is recorded as any clean stop is.
    WaitStop::arm();
    const auto still = DataFolderMount::waitOut(
        [&dataRoot, &deviceRecord]() -> std::optional<std::string> {
          if (WaitStop::signal() != 0) return std::nullopt;
          if (auto cause = DataFolderMount::live(deviceRecord, dataRoot).notThereYet(dataRoot)) return cause;
          return DataFolderMount::readOnly(dataRoot);
        },
        [](std::chrono::milliseconds wait) {
          const auto until = std::chrono::steady_clock::now() + wait;
          while (WaitStop::signal() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        [&folders, &waited, &serveTheWait](const std::string& cause) {
          waited = true;
          say("quorvan: boot → WAITING · " + cause + "; trying again with growing pauses");
          std::fflush(stdout);
          // Said in the menu while it waits, and read by the windows, which make nothing
          // in the data folder (nor offer the setup) while this daemon waits for it.
          kit::StartFailure record{
              std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(), cause,
              daemonLogPlace(folders)};
          record.waiting = true;
          record.daemon = static_cast<std::int32_t>(::getpid());
          record.write(kit::StartFailure::defaultPath());
          serveTheWait(cause);
        },
        Boot::diskFullFirstWait, Boot::passingLongestWait, Boot::passingWaitLimit,
        [](int look, std::chrono::milliseconds waitedSoFar, std::chrono::milliseconds next) {
          say(Boot::waitLookedAgain("the data folder's disk", look, waitedSoFar, next));
          std::fflush(stdout);
        });
    // The boot claims the door again with what it serves; until then nothing answers.
    if (waitGateway) gatewaySide.stop();
    WaitStop::disarm();
    if (const int stop = WaitStop::signal(); stop != 0) {
      const std::string words = std::string(::sigabbrev_np(stop) ? ::sigabbrev_np(stop) : "a signal") +
                                " while it waited for its data folder";
      say("quorvan: STOP \u2014 SIG" + words + "; exiting cleanly (exit 0)");
      if (waited) kit::StartFailure::remove(kit::StartFailure::defaultPath());
      recordStop("SIG" + words);
      std::fflush(nullptr);
      return 0;
    }
    if (still) {
      say(BootBanner::failed(BootOutcome::BootFailed{ExitDisposition::restart}, Boot::Failure{*still, true},
                             buildMarker));
      std::fflush(nullptr);
      return exitCode(ExitDisposition::restart);
    }
    if (waited) {
      say("quorvan: boot → the data folder's disk is there now; booting on");
      kit::StartFailure::remove(kit::StartFailure::defaultPath());
    }
  }
  // A store served from this folder before leaves its word in the ids record (and, lost,
  // in the device record).
  if (auto status = waitForTheTermsInAFreshHome(gatewaySide, reading, storeDoor, root, kit::TermsReceipt::path(support),
                                                QuitSentinel::inSupport(root),
                                                dataFolderReplaced || TermsWait::servedFrom(idsRecord, root)))
    return *status;
  try {
    engine::PrivateFiles::createFolders(support);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvan: the support folder %s cannot be created: %s\n", support.c_str(), e.what());
    return 70;
  }

  {
    // Before anything touches the store's folder: an app that ended this daemon to
    // migrate the store may hold it off until the migration, and any restore, is over.
    const store::MigrationLatch hold(truthPath + store::MigrationLatch::holdSuffix);
    bool announced = false;
    for (auto held = hold.read(); std::holds_alternative<store::MigrationLatch::Held>(held); held = hold.read()) {
      if (!announced)
        say(BootBanner::migrationHold(hold.path(), std::get<store::MigrationLatch::Held>(held).holder.pid, buildMarker));
      announced = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (announced) say("quorvan: boot → the migration hold is over; booting");
  }
  {
    FileLock sweepGuard(lockPath);
    if (auto banner = PenWorkBootSweep::run(framesPath, sweepGuard).banner()) say(*banner);
  }
  {
    // Into the folder the diarization tool reads its speaker models from, so a fresh
    // installation names voices from its first meeting.
    const auto line =
        resources::DirazSeed::seedAtBoot(engine::InstallLayout::currentExecutable(), support + "/Quorvan");
    engine::Trace::log("transcribe", [&] { return line; });
  }
  const auto quit = QuitSentinel::inSupport(root);
  if (quit.isSet()) {
    say(BootBanner::quitHeld(quit.path, buildMarker));
    return 0;
  }
  {
    // Quorvan's folder taken by a file: nothing inside it can be read or made, and the
    // supervisor must not take that for a clean stop.
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr,
                   "quorvan: Quorvan's data folder %s is a file, not a folder, so the store cannot be opened. "
                   "Move that file aside (it is not Quorvan's) and start Quorvan again.\n",
                   root.c_str());
      // Said in the menu too while the supervisor waits to start it again.
      const kit::StartFailure failure{
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
          "the data folder " + root + " is a file, not a folder (move it aside)", daemonLogPlace(folders)};
      failure.write(kit::StartFailure::defaultPath());
      return 70;
    }
  }
  const auto latch = store::MigrationLatch::besideStore(truthPath);
  const auto latchVerdict = MigrationLatchGate::verdict(latch.read(), latch.path(), buildMarker);
  if (auto* stop = std::get_if<MigrationLatchGate::Stop>(&latchVerdict)) {
    say(stop->banner);
    return exitCode(stop->reason);
  }

  RunnerWiring runnerWiring;
  // Moment ids as memory ids: the well starts above what the record says was handed
  // out in this folder and writes ahead before handing out more.
  runnerWiring.momentIds = IdRecord::ledger(idsRecord, root, IdRecord::Kind::moments, IdRecord::momentBlock,
                                            [](const std::string& line) { say(line); });
  // The terms receipt, looked at on every ask of capture's hold: one taken away while
  // this daemon runs (Cancel install) holds capture at once, whatever else has ended.
  const std::string termsReceipt = kit::TermsReceipt::path(support);
  const auto termsHold =
      std::make_shared<TermsHold>([termsReceipt] { return kit::TermsReceipt::isAgreed(termsReceipt); });
  const auto makeLiveRunner = liveRunnerAssembly(runnerWiring, reading, asking, quit, launched, termsHold);
  std::shared_ptr<BootRunner> runnerHolder;
  std::mutex runnerLock;  // guards runnerHolder
  auto heldRunner = [&] {
    std::lock_guard guard(runnerLock);
    return runnerHolder;
  };

  gatewaySide.wiring.runner = heldRunner;
  wireModsRuntime(gatewaySide.wiring, runnerWiring.mods);
  gatewaySide.wiring.primeGate = runnerWiring.primeGate;
  gatewaySide.wiring.heavyLoads = runnerWiring.heavyLoads;
  gatewaySide.wiring.catchUpPace = runnerWiring.catchUpPace;
  // The control door is built with the runner, before the gateway is assembled.
  gatewaySide.wiring.control = [&runnerWiring]() -> std::optional<GatewayControl> {
    if (!runnerWiring.controls.control) return std::nullopt;
    return *runnerWiring.controls.control;
  };
  runnerWiring.stopServing = [&gatewaySide] { gatewaySide.stop(); };
  const std::string cleanStopRecord = root + "/" + std::string(CleanStop::recordName);
  // What a store made in the place of a lost data folder holds as its daemon lets go of
  // it, for the boot that serves another store to name.
  // The highest memory id the served store handed out, kept outside the data folder for
  // a store made in its place should it go.
  auto recordIds = [idsRecord, root, &folders](const StoreHandle& store) {
    if (!store) return;
    try {
      if (!folders.ensureLogsDir() ||
          !IdRecord::raise(idsRecord, root, {.memories = store->noteIdsHandedOut(), .moments = 0}))
        say("quorvan: the memory ids handed out could not be recorded in " + idsRecord);
    } catch (const std::exception& e) {
      say(std::string("quorvan: the memory ids handed out could not be read: ") + e.what());
    }
  };
  auto countInterim = [interimRecord, root](const StoreHandle& store) {
    if (!store) return;
    // Only a store made in place of a lost folder is counted: where the record names no
    // such store, or another one, there is nothing to count and nothing to say.
    const std::string served = storeFileIdentity(root);
    const auto kept = InterimStore::read(interimRecord, root);
    if (!kept || served.empty() || kept->store != served) return;
    try {
      InterimStore::noteCounts(interimRecord, root, served, acknowledgedInto(store), store->momentCount());
    } catch (const std::exception& e) {
      say(std::string("quorvan: what the store made in place of the lost data folder holds could not be counted: ") +
          e.what());
    }
  };
  // At a clean stop nothing more is handed out: the memory ids written ahead and not used
  // are given back, so an ordinary restart goes on without a gap.
  auto settleIds = [idsRecord, root, &folders](const StoreHandle& store) {
    if (!store) return;
    try {
      if (!folders.ensureLogsDir() || !IdRecord::settleMemories(idsRecord, root, store->noteIdsHandedOut()))
        say("quorvan: the memory ids handed out could not be recorded in " + idsRecord);
    } catch (const std::exception& e) {
      say(std::string("quorvan: the memory ids handed out could not be read: ") + e.what());
    }
  };
  runnerWiring.stopStore = [cleanStopRecord, countInterim, settleIds](const StoreHandle& store) {
    countInterim(store);  // the folder is still where it was at a clean stop
    settleIds(store);
    if (store) CleanStop::stopStore(*store, cleanStopRecord, [](const std::string& line) { say("quorvan: " + line); });
  };
  StoreHandle servedStore;  // the store the boot opened, for the signal's clean stop (guarded by runnerLock)
  std::string servedIdentity;  // its store file, as it opened (guarded by runnerLock)
  // A clean stop of the whole daemon, whoever asks for it (a signal, the terms taken back):
  // the runner and the gateway stop, the served store is checkpointed and closed, and the
  // process ends with 0, which the service manager does not restart.
  const auto stopCleanly = [&] {
    if (auto runner = heldRunner()) runner->stop();
    gatewaySide.stop();
    StoreHandle store;
    {
      std::lock_guard guard(runnerLock);
      store = servedStore;
    }
    runnerWiring.stopStore(store);
    std::fflush(nullptr);
    std::_Exit(0);
  };
  runnerWiring.onFrontChange = [events = gatewaySide.events](engine::FrontVerdict front) {
    events->publish(wire::GatewayEvent{wire::GatewayEvent::FrontState{GatewayRead::wire(front)}});
  };
  runnerWiring.aiInFront = [warm = gatewaySide.fingerprintWarm](engine::Instant now) { warm->aiInFront(now); };

  // Every stop says why in the log, and leaves its record for the windows: a clean stop
  // stays down, where a crash is restarted.
  linux_live::SignalTrapAsio signals([](const StopCause& cause) {
    const std::string words = cause.words();
    say("quorvan: STOP \u2014 " + words + "; stopping cleanly (exit 0)");
    recordStop(words);
  });
  // The store an earlier daemon lost with its folder, while this one serves another.
  std::string carriedLost;
  // How the folder went, as said; set while the store served was made in its place
  // (first guards second).
  std::string lostSaid = "Quorvan's data folder " + root + " went while an earlier daemon served it";
  auto standIn = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
  // Until the terms are agreed (again) no door serves what the store holds: a memory kept
  // from an earlier install is answered only after its terms are agreed once more.
  gatewaySide.wiring.termsHeld = [termsHold] { return termsHold->holding(); };
  // The windows showing memories read again when these move, told over the subscription.
  gatewaySide.wiring.publishEvent = [events = gatewaySide.events](const wire::GatewayEvent& e) { events->publish(e); };
  gatewaySide.wiring.notesHeld = [standIn, termsReceipt]() -> std::optional<std::string> {
    std::optional<std::string> lost;
    {
      std::lock_guard guard(standIn->first);
      lost = standIn->second;
    }
    if (!lost || kit::TermsReceipt::isAgreed(termsReceipt)) return std::nullopt;
    return InterimStore::notFiledWhileSetupUnfinished(*lost);
  };
  servedFolder.onLeaving([&] {
    StoreHandle store;
    {
      std::lock_guard guard(runnerLock);
      store = servedStore;
    }
    if (!store) return;
    recordIds(store);  // read from the store still open, wherever its folder is now
    // The folder went: its store file is no longer at the root, so it is known by the
    // record alone; counted only when the record names the store this daemon serves.
    std::string identity;
    {
      std::lock_guard guard(runnerLock);
      identity = servedIdentity;
    }
    const auto kept = InterimStore::read(interimRecord, root);
    if (!kept || kept->store != identity) return;
    try {
      InterimStore::noteCounts(interimRecord, root, kept->store, acknowledgedInto(store), store->momentCount());
    } catch (const std::exception& e) {
      say(std::string("quorvan: what the store made in place of the lost data folder holds could not be counted: ") +
          e.what());
    }
  });
  SupportDirLive supportDir(root);
  FileLock lock(lockPath);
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
              servedStore = store;
              return runner;
            },
            [](const StoreHandle&) {},
            [&](const StoreHandle& store, HealthAnswer health) {
              // Settled before the door is claimed: no answer goes out unchecked.
              servedFolder.settle(store != nullptr);
              // The disk a served store is on, for the next boot to tell it is back.
              if (store && folders.ensureLogsDir() && !DataFolderMount::rememberDevice(deviceRecord, root))
                say("quorvan: the data folder's device could not be recorded in " + deviceRecord);
              if (store) {
                const auto identity = storeFileIdentity(root);
                {
                  std::lock_guard guard(runnerLock);
                  servedIdentity = identity;
                }
                // Before anything is filed: no memory id an earlier store in this place
                // handed out is handed out again (an agent's grab of it would reach
                // another memory).
                try {
                  store->keepNoteIdsAbove(IdRecord::read(idsRecord, root).memories);
                } catch (const std::exception& e) {
                  say(std::string("quorvan: the memory ids could not be kept above those handed out before: ") +
                      e.what());
                }
                recordIds(store);
                // From here on each memory's id is written ahead in the record before
                // it is acknowledged (a crash, a backup put back or a lost folder then
                // only skips ids).
                store->notes().setIdLedger(IdRecord::ledger(idsRecord, root, IdRecord::Kind::memories,
                                                            IdRecord::memoryBlock, [](const std::string& line) {
                                                              say(line);
                                                            }));
                // A store served in the place of one lost with its folder: recorded, so
                // that what is acknowledged into it is named should the old one come back.
                // One already recorded and still beside the folder is kept: it holds what
                // was acknowledged into it, and is named until the user says otherwise.
                const auto kept = InterimStore::read(interimRecord, root);
                const bool keptBeside = kept && InterimStore::findBeside(root, kept->store).has_value();
                if (kept && kept->store == identity && kept->memories) {
                  // Served again, it holds more than it held when let go of: what it
                  // holds is known again only when this daemon lets go of it.
                  InterimStore served = *kept;
                  served.memories.reset();
                  served.moments.reset();
                  if (!served.write(interimRecord))
                    say("quorvan: the store made in place of the lost data folder could not be recorded in " +
                        interimRecord);
                }
                // The store made in the place of a lost folder files no memory until setup
                // is finished in it: until then the user has not chosen to go on without it.
                // The lost store was not back as this boot began (it would have been said
                // back, and nothing carried), so a store served now over a carried loss is
                // a new one even when its file was handed the lost file's inode again.
                const bool madeInPlace = !carriedLost.empty() || (kept && !identity.empty() && kept->store == identity);
                {
                  std::lock_guard guard(standIn->first);
                  standIn->second = madeInPlace ? std::optional<std::string>(lostSaid) : std::nullopt;
                }
                if (!carriedLost.empty() && !identity.empty() && identity != carriedLost &&
                    (!kept || kept->store != identity) && !keptBeside) {
                  InterimStore made{identity, carriedLost, root,
                                    static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                  std::chrono::system_clock::now().time_since_epoch())
                                                                  .count())};
                  if (folders.ensureLogsDir() && made.write(interimRecord))
                    say("quorvan: boot → the store served now was made in the place of the data folder an earlier "
                        "daemon lost; recorded in " + interimRecord + ", so that its memories are named should that "
                        "folder come back");
                  else
                    say("quorvan: the store made in the place of the lost data folder could not be recorded in " +
                        interimRecord);
                }
              }
              return gatewaySide.make(store, std::move(health));
            },
            *gatewaySide.door,
            journal,
            bootGiveUp,
            [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); },
            engine::MeetingPlatformRegistry::shared(),
            // Meeting frames are read by their own recogniser, loaded at the first one.
            platform::AllMeetingPlatforms::all(std::make_shared<platform::LazyFrameTextBoxes>(5)),
            [&] { return runnerWiring.pauses.halted(); },
            [&] { return runnerWiring.pauses.pausedUntil(); },
            stopCleanly,
            launched,
            {},
            [cleanStopRecord] { return CleanStop::heldAtLastStop(cleanStopRecord); },
            [termsReceipt = kit::TermsReceipt::path(support)] { return kit::TermsReceipt::isAgreed(termsReceipt); },
            std::nullopt,
            // Said in the log as it comes and goes, not only in health: the log is where a
            // full disk is looked for after the fact.
            [root, wasFull = std::make_shared<std::atomic<bool>>(false)] {
              const bool full = Liveness::hasNoRoom(root);
              if (full != wasFull->exchange(full))
                say(full ? "quorvan: DISK FULL \u2014 " + std::string(Liveness::diskFullReason) + " (" + root + ")"
                         : "quorvan: the disk holding " + root + " has room again");
              return full;
            }};
  const auto interimKept = InterimStore::read(interimRecord, root);
  // The store lost with its folder was itself one made in the place of an earlier lost
  // one: the memory that is gone is that earlier store's (the one made in place is named
  // below, with where it is).
  if (interimKept && !interimKept->lost.empty() && lostStore == interimKept->store) lostStore = interimKept->lost;
  if (!dataFolderReplaced && interimKept && !interimKept->lost.empty() &&
      storeFileIdentity(root) == interimKept->store) {
    // Serving the store made in place again (a restart): should this folder go too, the
    // memory that is gone is still the one lost first.
    servedFolder.carry(interimKept->lost);
  }
  if (dataFolderReplaced && !lostStore.empty() && storeFileIdentity(root) == lostStore) {
    // Moved away and back: the memory said to be gone is the one served now.
    say("quorvan: boot → the data folder an earlier daemon lost is back with its store; its memory is served again");
    dataFolderReplaced.reset();
  } else if (dataFolderReplaced && !storeFileIdentity(root).empty()) {
    // Another store is there already, put in place of the lost one before this boot made
    // anything (a backup put back, or a copy): the user's own store, served as it is,
    // neither a stand-in nor a loss.
    dataFolderReplaced = "Quorvan's data folder " + root +
                         " was given another store while an earlier daemon served it (a backup put back, or a "
                         "copy): it is served as it is, and what the store before held past that copy is not in it";
    say("quorvan: boot \u2192 the store in the data folder was put back while an earlier daemon served it (a backup, "
        "or a copy); it is served as it is, not as one made in the place of a lost folder");
  } else if (dataFolderReplaced) {
    servedFolder.carry(lostStore);
    carriedLost = lostStore;
  }
  boot.captureHeld = [&] { return runnerWiring.pauses.rulesHeld(); };
  boot.termsHold = termsHold;
  // Said in the log as it comes and goes, as a full disk is: the log is where a failing
  // disk is looked for after the fact.
  boot.diskIoError = [root, wasFailing = std::make_shared<std::atomic<bool>>(false)] {
    const bool failing = sql::DiskIoTrouble::now();
    if (failing != wasFailing->exchange(failing))
      say(failing ? "quorvan: DISK I/O ERROR \u2014 " + std::string(Liveness::diskIoErrorReason) + " (" + root + ")"
                  : "quorvan: the disk holding " + root + " reads and writes again");
    return failing;
  };
  if (dataFolderReplaced) {
    say("quorvan: boot → the daemon before this one ended because " + *dataFolderReplaced);
    lostSaid = *dataFolderReplaced;
  }
  if (const auto& interim = interimKept) {
    // A store made in the place of this data folder while it was away, and not the one
    // served now: what was acknowledged into it is named, with where it is kept.
    if (const auto naming = interim->named(storeFileIdentity(root), interimRecord)) {
      say("quorvan: boot → " + naming->log);
      if (naming->health)
        dataFolderReplaced = dataFolderReplaced ? *dataFolderReplaced + "; " + *naming->health : *naming->health;
    }
  }
  boot.dataFolderReplaced = dataFolderReplaced;
  if (const char* notice = std::getenv(std::string(wire::RestartNotice::environmentVariable).c_str())) {
    boot.restartedAfter = wire::RestartNotice::parse(notice);
    if (boot.restartedAfter)
      say("quorvan: boot → restarted by the supervisor after " + std::to_string(boot.restartedAfter->failures) +
          " failures in a row (it waited " + std::to_string(boot.restartedAfter->pauseSeconds) + " s)");
  }
  const BootOutcome outcome = boot.run();
  if (const auto* failed = std::get_if<BootOutcome::BootFailed>(&outcome.value)) {
    sayBootFailed(*failed, boot.failure, folders);
  } else {
    say(BootBanner::line(outcome, buildMarker));
  }

  const MainAction action = mainAction(outcome);
  if (action.exitStatus) {
    std::fflush(nullptr);
    return *action.exitStatus;
  }
  // Up and answering (serving, or staying up to say why it cannot): the wait its
  // supervisor announced before this start is over.
  kit::RestartWait::clearFor(kit::RestartWait::defaultPath(), static_cast<std::int32_t>(::getppid()));
  const bool screenReadAtBoot = reading.holds(grants::GrantKind::screenRecording);
  std::optional<GrantRefreshWatch> grantRefresh;
  if (GrantRefresh::shouldWatch(outcome, screenReadAtBoot)) grantRefresh.emplace(root + "/grant-refresh.stamp");

  // A gated boot re-asks the gate every 5 s on the main loop and starts the beat in place.
  std::unique_ptr<GateRecheck> gateRecheck;
  asio::steady_timer recheckTimer(mainLoop);
  std::function<void()> armRecheck;
  if (GateRecheck::shouldRecheck(outcome)) {
    say(GateRecheck::startLine());
    // The boot's gate: it waits for the terms as well where the boot made it wait.
    gateRecheck = std::make_unique<GateRecheck>(
        boot.grants,
        [&] {
          if (auto runner = heldRunner()) runner->startBeat();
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
  // The data folder and the terms receipt are looked at when the disk says something
  // there changed (DataFolderWatch), and on a slow backstop for what it cannot see (a
  // folder further up moved); without the watch, on the short timers they always had.
  TermsWatch termsWatch;
  asio::steady_timer termsTimer(mainLoop);
  std::unique_ptr<DataFolderWatch> folderWatch;
  std::function<void()> checkTerms;
  // Asked again every second while the receipt is gone (the grace before the stop), or
  // while nothing watches it; a check finding it there (re)arms nothing else.
  auto armTerms = [&] {
    termsTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(TermsWatch::checkSeconds)));
    termsTimer.async_wait([&](const asio::error_code& ec) {
      if (!ec) checkTerms();
    });
  };
  // The terms receipt: gone under a running daemon, capture is already held (TermsHold);
  // once it stays gone the daemon stops, with the cause in its STOP line, unless a
  // shutdown asked meanwhile (the menu's, which names the Cancel install) is already
  // ending it.
  checkTerms = [&] {
    if (runnerWiring.leaving.load()) return;
    // The terms agreed or taken back change what may be served: the windows are told.
    if (const auto& look = gatewaySide.wiring.storeMovedLook; look && *look) (*look)();
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto verdict = termsWatch.tick(termsHold->withdrawn(), now);
    if (termsWatch.justHeld())
      say("quorvan: capture HELD \u2014 the terms receipt " + termsReceipt +
          " is gone (the user's agreement was taken back); nothing is kept from now on, and Quorvan stops unless "
          "it is back within " + std::to_string(static_cast<int>(TermsWatch::graceSeconds)) + " s");
    if (verdict == TermsWatch::Verdict::held || (verdict == TermsWatch::Verdict::agreed && !folderWatch->active())) {
      armTerms();
      return;
    }
    if (verdict == TermsWatch::Verdict::agreed) {
      termsTimer.cancel();
      return;
    }
    // A data folder removed or replaced takes the receipt with it: that is its own
    // stop (and a restart), said by its own check first.
    servedFolder.check();
    say("quorvan: STOP \u2014 " +
        StopCause::termsWithdrawn(termsReceipt, kit::InstallUndo::leftBehind(folders.home, folders.supportParent())));
    recordStop(StopCause::termsWithdrawnRecord());
    stopCleanly();
  };
  const auto receiptPlace = std::filesystem::path(termsReceipt);
  std::vector<DataFolderWatch::Folder> watched{{root, {"data.db", "data.db-wal"}}};
  if (receiptPlace.parent_path() == std::filesystem::path(root))
    watched.front().names.push_back(receiptPlace.filename().string());
  else
    watched.push_back({receiptPlace.parent_path().string(), {receiptPlace.filename().string()}});
  folderWatch = std::make_unique<DataFolderWatch>(mainLoop, std::move(watched), [&] {
    servedFolder.check();
    checkTerms();
  });
  asio::steady_timer folderTimer(mainLoop);
  std::function<void()> armFolder = [&] {
    folderTimer.expires_after(std::chrono::seconds(folderWatch->active() ? DataFolderWatch::backstopSeconds
                                                                         : FolderIdentity::checkSeconds));
    folderTimer.async_wait([&](const asio::error_code& ec) {
      if (ec) return;
      servedFolder.check();
      // A watch lost (or never set) is set again; until it is, the receipt is asked
      // every second as before.
      folderWatch->rearm();
      checkTerms();
      armFolder();
    });
  };
  armFolder();
  checkTerms();
  // The heap's freed pages back to the system after the daemon has grown: a burst of
  // requests leaves them resident between the chunks it kept.
  HeapGiveBack heap;
  asio::steady_timer heapTimer(mainLoop);
  std::function<void()> armHeap = [&] {
    heapTimer.expires_after(std::chrono::seconds(HeapGiveBack::tickSeconds));
    heapTimer.async_wait([&](const asio::error_code& ec) {
      if (ec) return;
      if (const auto fell = heap.tick())
        engine::Trace::log("heap", [&] {
          return "gave the freed heap back: " + std::to_string(*fell / 1024) + " KiB fewer resident";
        });
      armHeap();
    });
  };
  armHeap();
  auto work = asio::make_work_guard(mainLoop);
  mainLoop.run();
  return 0;
}


}  // namespace quorvan::daemon::linux_live
