// quorvan-menu: the tray icon and its menu, the app the user runs. It shows whether
// memory is on, pauses and resumes recording, opens the settings app's windows and
// quits the whole product; at start it registers the daemon's user service (and
// starts it when stopped, never restarting a running one).
//
//   quorvan-menu [--window=settings|stats|editor|onboarding|recovery]
//   quorvan-menu --time-refresh=N
//   quorvan-menu --remove [--yes] [--with-memory|--keep-memory]
//
// --time-refresh times N of the menu's refresh round trips (health, then front state)
// against the running daemon beside N bare health requests, prints both sets of
// figures and exits: the daemon admits only the installed programs, so the figures
// are taken by the installed menu itself.
//
// --remove is Remove Quorvan from a terminal (RemoveCommand): it asks on the terminal,
// removes and exits; no tray, no window.
//
// One copy runs per user: a second launch forwards its request to the running one
// over the session bus and exits 0. With no tray on the desktop it says so once and
// opens the settings window instead (or, with no settings app installed, a small
// window of its own holding the same menu).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MenuView.h"
#include "Platforms/Linux/KeyringEraseLinux/StoreKeyEraser.h"
#include "Platforms/Linux/NotifyLinux/AccessibilityBusWait.h"
#include "Platforms/Linux/NotifyLinux/Qt/AccessibilityRegistryQt.h"
#include "Platforms/Linux/NotifyLinux/LiveSessionBusNotifier.h"
#include "Platforms/Linux/ServiceManagerLinux/LiveServiceManager.h"
#include "QuorvanConnectors/ClaudeChat/ClaudeChatRetirement.h"
#include "QuorvanConnectors/Connectors.h"
#include "QuorvanConnectors/Converge.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/DirectSupervisor.h"
#include "QuorvanKit/FirstRunWarm.h"
#include "QuorvanKit/LocalModelsDoor.h"
#include "QuorvanKit/LoginItems.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/ServiceManager.h"
#include "QuorvanKit/SingleInstance.h"
#include "QuorvanKit/UserDefaults.h"
#include "QuorvanKit/WindowDoor.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanMenuApp/LaunchPasses.h"
#include "QuorvanMenuApp/LiveMenuDoor.h"
#include "QuorvanLocalModels/ModelPull.h"
#include "QuorvanMenuApp/LocalModelsPass.h"
#include "QuorvanMenuApp/RemoveCommand.h"
#include "QuorvanRemoval/Removal.h"
#include "QuorvanMenuApp/SettingsAppLink.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanMenuApp/UpdateHost.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanUpdate/InstallRoot.h"
#include "QuorvanWidgets/QtMainQueue.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/ClientProfile.h"

namespace {

using namespace quorvan;

void say(const std::string& line) {
  std::fprintf(stderr, "[quorvan-menu] %s\n", line.c_str());
  std::fflush(stderr);
}

// The install root: this program lies in <root>/bin.
std::string installRoot() {
  std::error_code ec;
  auto self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path().parent_path().string();
}

struct Installed {
  std::optional<std::string> version, build;
  std::optional<update::UpdateSource> source;
};

Installed readInstall(const std::string& root) {
  Installed out;
  std::ifstream in(root + "/share/quorvan/install.json");
  if (!in) return out;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out.source = update::UpdateSource::fromInstallJson(text);
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return out;
  if (json.contains("version") && json["version"].is_string()) out.version = json["version"].get<std::string>();
  if (json.contains("build") && json["build"].is_string()) out.build = json["build"].get<std::string>();
  return out;
}

// The login item: an XDG autostart entry that starts this program at login, written
// when missing or when it names another program (an install moved).
void registerLoginItem(const std::string& home) {
  std::error_code ec;
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return;
  std::string text;
  try {
    text = kit::AgentUnit::autostartText(self.string());
  } catch (const std::exception& e) {
    say(std::string("no login item: ") + e.what());
    return;
  }
  const std::string path = kit::LoginItems::autostartEntryPath(home);
  std::ifstream current(path);
  std::string had((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
  if (had == text) return;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string writing = path + ".writing";
  {
    std::ofstream out(writing, std::ios::trunc);
    out << text;
    if (!out.flush()) {
      say("could not write the login item " + path);
      return;
    }
  }
  std::filesystem::rename(writing, path, ec);
  if (ec) say("could not write the login item " + path + ": " + ec.message());
}

// The install root around a build's folder when the build runs through its `current`
// link (an installation that updates itself); empty otherwise.
std::string updatableBase(const std::string& root) {
  auto around = update::InstallRoot::around(root);
  if (!around) return {};
  std::error_code ec;
  if (!std::filesystem::is_symlink(around->base() + "/current", ec)) return {};
  return around->base();
}

// The daemon the service runs: through `current` in an updatable installation, so a
// restart after an update runs the new build.
std::string daemonProgram(const std::string& root) {
  const std::string base = updatableBase(root);
  return (base.empty() ? root : base + "/current") + "/libexec/quorvan/quorvan";
}

// Registers the daemon's user service and starts it when it is stopped. Blocking: it
// runs off the GUI thread. True when the user's systemd runs the daemon.
bool ensureDaemonService(const std::string& root, const std::string& home) {
  const std::string daemon = daemonProgram(root);
  if (::access(daemon.c_str(), X_OK) != 0) {
    say("no daemon installed at " + daemon + "; not registering its service");
    return false;
  }
  platform::LiveSystemdServiceManager systemd(home);
  if (!systemd.available()) {
    say("no user systemd answers here; the daemon is supervised by whoever started it (quorvan-service)");
    return false;
  }
  auto defaults = kit::UserDefaults::open(kit::UserDefaults::suitePath(home, wire::ClientInstance::menubarID));
  std::optional<std::string> stored;
  if (defaults) stored = defaults->text("daemonAgentPlistDigest");
  const auto ensured =
      kit::ensureDaemonAgent(systemd, daemon, stored, systemd.registeredText(kit::LoginItems::daemonAgentUnitName()));
  if (!ensured.ok) {
    say("could not register the daemon's service with systemd");
    return false;
  }
  if (defaults && ensured.digest && ensured.digest != stored) defaults->setText("daemonAgentPlistDigest", *ensured.digest);
  const std::string unit = kit::LoginItems::daemonAgentUnitName();
  if (ensured.action == kit::AgentDefinitionAction::leaveEnabled && !systemd.kickstart(unit)) {
    say("daemon service start failed (systemctl --user start " + unit + ")");
  }
  return true;
}

// Starts the daemon's service when it is stopped (a running one is left alone). Where no
// user systemd runs, whoever supervises the daemon restarts it once the quit is lifted.
bool startDaemonService(const std::string& home) {
  platform::LiveSystemdServiceManager systemd(home);
  if (!systemd.available()) return true;
  return systemd.kickstart(kit::LoginItems::daemonAgentUnitName());
}

// After an update swapped `current`: the daemon's service restarts into the new build.
// Where no user systemd runs, the daemon's own supervisor (quorvan-service) restarts a
// daemon that died, through the same path: the old build's daemon is ended so that it
// does. Blocking.
void bounceDaemon(const std::string& home, const std::string& oldRoot) {
  platform::LiveSystemdServiceManager systemd(home);
  if (systemd.available()) {
    if (!systemd.restart(kit::LoginItems::daemonAgentUnitName())) say("the daemon's service would not restart after the update");
    return;
  }
  const std::string old = oldRoot + "/libexec/quorvan/quorvan";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code rec;
    const auto exe = std::filesystem::read_symlink(e.path() / "exe", rec);
    if (rec || exe.string() != old) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    say("ending the previous build's daemon (pid " + name + ") so that its supervisor starts the new one");
    ::kill(pid, SIGKILL);
  }
}

// The processes of this session (same runtime folder, so the same gateway socket and
// session bus) whose program `wanted` accepts, by /proc/<pid>/exe.
std::vector<pid_t> sessionProcesses(const std::function<bool(const std::string&)>& wanted) {
  std::vector<pid_t> out;
  const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
  if (!runtimeFolder || !*runtimeFolder) return out;
  const std::string runtime = std::string("XDG_RUNTIME_DIR=") + runtimeFolder + '\0';
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code rec;
    const std::string exe = std::filesystem::read_symlink(e.path() / "exe", rec).string();
    if (rec || !wanted(exe)) continue;
    std::ifstream environ(e.path() / "environ");
    const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (env.find(runtime) == std::string::npos) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The "Start Quorvan" row, and a quit released by opening the menu: the user's quit is
// lifted and the daemon started. Under the user's systemd its service is started; where
// none runs, a direct supervisor of this installation that runs (one waiting for the
// quit to be lifted, or counting down a restart) starts it by itself, and where none
// runs one is started, detached from this app, its output in the daemon's log.
// Blocking.
bool startDaemonNow(const std::string& root, const std::string& home, const engine::UserFolders& folders) {
  kit::QuitSentinel(kit::QuitSentinel::defaultPath(folders.supportParent())).clear();
  platform::LiveSystemdServiceManager systemd(home);
  if (systemd.available()) return ensureDaemonService(root, home) && systemd.kickstart(kit::LoginItems::daemonAgentUnitName());
  const std::string service = std::filesystem::path(daemonProgram(root)).parent_path() / "quorvan-service";
  if (::access(service.c_str(), X_OK) != 0) {
    say("no daemon supervisor installed at " + service + "; the daemon cannot be started from the menu");
    return false;
  }
  if (!sessionProcesses([&](const std::string& exe) { return exe == service; }).empty()) return true;
  // Everything the child needs is made before the fork: after it, in a process with
  // threads, only calls that are safe there run until the exec.
  std::string log = folders.logsDir() + "/" + std::string(wire::ClientInstance::daemonLogName);
  try {
    engine::PrivateFiles::createFolders(folders.logsDir());
  } catch (...) {
  }
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("QUORVAN_LOG_TO_HOME=")) env.emplace_back(*e);
  env.emplace_back("QUORVAN_LOG_TO_HOME=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string direct = "--direct";
  std::string program = service;
  char* argv[] = {program.data(), direct.data(), nullptr};
  const pid_t first = ::fork();
  if (first == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (nothing >= 0) ::close(nothing);
  if (first < 0) {
    say("the daemon's supervisor could not be started: " + std::string(std::strerror(errno)));
    return false;
  }
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  say("started the daemon's supervisor " + service + " --direct (no user systemd here)");
  return true;
}

// How long a launch waits for a supervisor started beside it (a login, `make run` and
// the tests start the menu and the supervisor together) before it starts one itself.
constexpr std::chrono::milliseconds launchSupervisorGrace{10000};

// A launch is the user's wish for the product to run, so it starts the daemon where
// nothing runs it. Under the user's systemd the service's registration starts it
// (ensureDaemonService). Without one, a supervisor or daemon of this installation that
// comes up within the grace is left to it; where none comes (Quorvan opened again from
// the desktop's menu after a Quit), one is started as "Start Quorvan" starts it. Once
// the daemon runs, a stop made later stays a stop: nothing here starts it again.
// Blocking; gives up at once when `ending` is set.
void startDaemonAtLaunch(const std::string& root, const std::string& home, const engine::UserFolders& folders,
                         const std::atomic<bool>& ending) {
  if (platform::LiveSystemdServiceManager(home).available()) return;
  const std::string service = std::filesystem::path(daemonProgram(root)).parent_path() / "quorvan-service";
  if (::access(service.c_str(), X_OK) != 0) return;  // not an installation: nothing to start
  // Any supervisor or daemon of this session counts, of this build or another (an
  // update's supervisor runs the build it was started from, the daemon through
  // `current`), whatever its path resolves to; and so does a daemon whose socket takes
  // a connection (the daemon and its supervisor keep their process files from other
  // programs of the user, root aside).
  std::string socket;
  try {
    socket = transport::GatewayWire::socketPath(wire::ClientInstance::gatewayID);
  } catch (const std::exception&) {
  }
  const auto answers = [&socket] {
    sockaddr_un address {};
    if (socket.empty() || socket.size() >= sizeof address.sun_path) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  };
  const auto running = [&answers] {
    return answers() || !sessionProcesses([](const std::string& exe) {
                          for (const std::string_view tail :
                               {"/libexec/quorvan/quorvan", "/libexec/quorvan/quorvan-service"})
                            if (exe.ends_with(tail) || exe.ends_with(std::string(tail) + " (deleted)")) return true;
                          return false;
                        }).empty();
  };
  const auto look = std::chrono::milliseconds(250);
  for (auto waited = std::chrono::milliseconds(0); waited < launchSupervisorGrace; waited += look) {
    if (ending.load() || running()) return;
    std::this_thread::sleep_for(look);
  }
  if (ending.load() || running()) return;
  say("nothing runs the daemon " + std::to_string(launchSupervisorGrace.count() / 1000) +
      " s after this launch; starting it (no user systemd here)");
  if (!startDaemonNow(root, home, folders)) say("the daemon could not be started at this launch");
}

// At launch, when the running daemon is older than this build: its service restarts
// into this build. Where no user systemd runs, the daemons that are not this build's
// program (another path, or a file since replaced: "(deleted)") are ended so that their
// supervisor starts this build's. Blocking.
void bounceOlderDaemon(const std::string& home, const std::string& root) {
  platform::LiveSystemdServiceManager systemd(home);
  if (systemd.available()) {
    if (!systemd.restart(kit::LoginItems::daemonAgentUnitName())) say("the daemon's service would not restart");
    return;
  }
  const std::string own = daemonProgram(root);
  const std::string tail = "/libexec/quorvan/quorvan";
  const auto older = sessionProcesses([&](const std::string& exe) {
    if (exe == own) return false;
    const auto at = exe.rfind(tail);
    return at != std::string::npos && (exe.size() == at + tail.size() || exe.substr(at + tail.size()) == " (deleted)");
  });
  for (const pid_t pid : older) {
    say("ending an older build's daemon (pid " + std::to_string(pid) + ") so that its supervisor starts this build's");
    // Killed, not asked to stop: a clean exit is one the supervisor does not restart.
    ::kill(pid, SIGKILL);
  }
}

// The installed programs' root, or empty for a program run from a build tree: the
// agents' wiring names installed programs only.
bool isInstallation(const std::string& root) {
  return !root.empty() && std::filesystem::is_regular_file(root + "/share/quorvan/install.json");
}

// Milliseconds of `n` runs of `body`, p50 and p95 on one line.
std::string timed(const char* what, int n, const std::function<bool()>& body) {
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!body()) ++failed;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  char line[200];
  std::snprintf(line, sizeof line, "%s: n=%d p50=%.3f ms p95=%.3f ms max=%.3f ms failed=%d", what, n, at(0.5), at(0.95),
                ms.empty() ? 0.0 : ms.back(), failed);
  return line;
}

int timeRefresh(int n) {
  auto client = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID));
  const auto folders = engine::UserFolders::current();
  menu::LiveMenuDoor door(client, folders.supportParent());
  auto bare = [&] {
    client->sendTimed(wire::ReadRequest::Health{});
    return !client->lastDoorFault();
  };
  auto refresh = [&] {
    const auto health = door.health();
    const auto front = door.frontState();
    return !health.fault && front.as<wire::reply::FrontState>() != nullptr;
  };
  // A first exchange dials and is admitted; neither set should pay for that.
  if (!refresh()) {
    std::fprintf(stderr, "quorvan-menu: the daemon does not answer the menu's refresh\n");
    return 1;
  }
  std::printf("%s\n%s\n", timed("bare health", n, bare).c_str(), timed("menu refresh (health + front state)", n, refresh).c_str());
  return 0;
}

// Remove Quorvan from a terminal, over the live service manager, connectors and keyring.
int removeFromTerminal(const std::vector<std::string>& arguments) {
  const auto answers = menu::RemoveCommand::parse(arguments);
  if (!answers) {
    std::fprintf(stderr, "quorvan-menu: --remove takes only --yes, --with-memory or --keep-memory\n");
    return 64;
  }
  const auto places = removal::Places::current();
  removal::Seams seams;
  for (auto& c : connectors::Connectors::all(connectors::Connectors::Places::current(places.installRoot.value_or(""))))
    seams.connectors.push_back(std::move(c));
  if (auto systemd = std::make_shared<platform::LiveSystemdServiceManager>(places.home); systemd->available())
    seams.services = systemd;
  seams.forgetStoreKey = [] { return keyring::linux_live::eraseStoreKeyItems(); };
  seams.log = [](const std::string& line) { kit::SetupLog::line(line); };
  seams.flushLog = [] { kit::SetupLog::flush(); };
  return menu::RemoveCommand::run(
      *answers, [&] { return removal::plan(places, seams); },
      [&](bool withMemory) { return removal::carryOut(places, seams, withMemory); }, std::cin, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == menu::RemoveCommand::flag) return removeFromTerminal({argv + 1, argv + argc});
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--time-refresh=", 0) == 0) {
      const int n = std::atoi(a.c_str() + 15);
      if (n < 1 || n > 1000000) {
        std::fprintf(stderr, "quorvan-menu: --time-refresh wants a count from 1 to 1000000\n");
        return 64;
      }
      return timeRefresh(n);
    }
  }
  // Qt's accessibility bridge asks for the accessibility bus once, as the application
  // is made: the bus is waited for first, so that a busy session's slow answer does not
  // leave the menu unheard by screen readers for its whole life.
  platform::waitForAccessibilityBusBeforeQt(say);
  QApplication app(argc, argv);
  // Qt asks the accessibility registry once to take the app in: the app looks that it
  // stays among the registry's apps, and is taken in again when it is not.
  platform::watchAccessibilityRegistry(say);
  QApplication::setApplicationName(QString::fromUtf8(wire::ClientInstance::productName.data(),
                                                     static_cast<int>(wire::ClientInstance::productName.size())));
  QApplication::setDesktopFileName(QString::fromUtf8(wire::ClientInstance::menubarID.data(),
                                                     static_cast<int>(wire::ClientInstance::menubarID.size())));
  QApplication::setQuitOnLastWindowClosed(false);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto requested = kit::WindowDoor::requested(arguments);
  const std::string menubarID(wire::ClientInstance::menubarID);
  const auto folders = engine::UserFolders::current();

  std::shared_ptr<kit::Notifier> notifier;
  try {
    notifier = std::make_shared<platform::LiveSessionBusNotifier>();
  } catch (const std::exception& e) {
    say(std::string("no session bus: ") + e.what() + "; windows of the settings app and second launches go unheard");
  }

  kit::Notification reopen{kit::SingleInstance::reopenNotification(menubarID), std::nullopt, std::nullopt};
  if (requested) reopen.object = std::string(kit::WindowDoor::rawValue(*requested));
  auto lock = kit::claimOrHandOver(
      kit::SingleInstance::lockPath(folders.temporaryFolder(), menubarID), notifier.get(), reopen, say);
  if (!lock.instance) return lock.exitCode;

  const std::string home = folders.home;
  const std::string productFolder(wire::ClientInstance::supportRoot(folders.supportParent()));
  // A launch is the user's wish for the product to run: lift a quit they made earlier
  // (the daemon is started below where nothing runs it).
  kit::QuitSentinel(kit::QuitSentinel::defaultPath(folders.supportParent())).clear();
  // A cancel's receipt left by an earlier run answers no one now.
  std::remove(kit::LocalModelsDoor::receiptPath(folders.supportParent()).c_str());
  const std::string root = installRoot();
  const auto installed = readInstall(root);

  auto client = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID));
  auto mainQueue = std::make_shared<widgets::QtMainQueue>(&app);
  auto work = std::make_shared<kit::ThreadWork>();

  // The settings app: its panes asked for over the bus when it runs, or the installed
  // program started with the pane as its argument.
  menu::SettingsAppLink::Seams linkSeams;
  linkSeams.running = [] {
    try {
      const auto f = engine::UserFolders::current();
      return !kit::SingleInstance::claim(
          kit::SingleInstance::lockPath(f.temporaryFolder(), std::string(wire::ClientInstance::settingsID)));
    } catch (const std::exception&) {
      return false;
    }
  };
  if (notifier) linkSeams.post = [notifier](const kit::Notification& n) { notifier->post(n); };
  linkSeams.program = root + "/bin/quorvan-settings";
  linkSeams.executable = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };
  linkSeams.start = [](const std::string& program, const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(program), list);
  };
  linkSeams.say = say;
  linkSeams.setupLog = [](const std::string& line) { kit::SetupLog::line(line); };
  linkSeams.endProcesses = [program = linkSeams.program] {
    int ended = 0;
    for (const pid_t pid : sessionProcesses([&](const std::string& exe) { return exe == program; }))
      if (::kill(pid, SIGTERM) == 0) ++ended;
    return ended;
  };
  linkSeams.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  auto settingsApp = std::make_shared<menu::SettingsAppLink>(linkSeams);
  auto openWindow = [settingsApp](kit::WindowDoor::Pane pane, bool front) { return settingsApp->open(pane, front); };

  menu::MenuModel::Seams seams;
  seams.main = mainQueue;
  seams.work = work;
  // While the daemon is gone, the user's systemd (where it runs the daemon) is asked
  // whether it waits to restart it; the direct supervisor says so in its own file.
  auto systemdRunsDaemon = std::make_shared<std::atomic<bool>>(false);
  menu::LiveMenuDoor::ManagerRestart managerRestart = [home, systemdRunsDaemon]() -> std::optional<std::string> {
    if (!systemdRunsDaemon->load()) return std::nullopt;
    const auto wait = platform::LiveSystemdServiceManager(home).autoRestart(kit::LoginItems::daemonAgentUnitName());
    if (!wait) return std::nullopt;
    return wait->notice.waitingSentence(wait->secondsLeft);
  };
  seams.door = std::make_shared<menu::LiveMenuDoor>(client, folders.supportParent(), nullptr,
                                                    kit::RestartWait::defaultPath(), managerRestart);
  seams.openWindow = [openWindow](kit::WindowDoor::Pane pane, bool front) { openWindow(pane, front); };
  seams.terminate = [] { QApplication::quit(); };
  seams.quitSettings = [settingsApp, support = folders.supportParent()] {
    settingsApp->quit();
    // Once the settings app is gone nobody waits for a cancel's receipt: it goes too.
    std::remove(kit::LocalModelsDoor::receiptPath(support).c_str());
  };
  seams.ensureService = [root, home, systemdRunsDaemon] {
    registerLoginItem(home);
    systemdRunsDaemon->store(ensureDaemonService(root, home));
  };
  seams.bounceDaemon = [root, home] { bounceOlderDaemon(home, root); };
  seams.startDaemon = [root, home, folders] { return startDaemonNow(root, home, folders); };
  seams.alert = [](const std::string& sentence) {
    QMessageBox::information(nullptr, QApplication::applicationName(), QString::fromStdString(sentence));
  };
  seams.version = installed.version;
  seams.build = installed.build;
  // The updater and the store migration of this build.
  std::optional<std::string> relaunch;
  auto defaults = kit::UserDefaults::open(kit::UserDefaults::suitePath(home, menubarID));
  menu::MenuModel* modelRef = nullptr;
  menu::UpdateHost::Seams up;
  up.main = mainQueue;
  up.work = work;
  up.client = client;
  up.buildRoot = root;
  up.base = updatableBase(root);
  up.productFolder = productFolder;
  try {
    up.socketPath = transport::GatewayWire::socketPath(wire::ClientInstance::gatewayID);
  } catch (const std::exception&) {
  }
  up.source = installed.source;
  up.build = installed.build.value_or("?");
  up.version = installed.version.value_or("?");
  up.stopService = [home] {
    platform::LiveSystemdServiceManager systemd(home);
    return systemd.available() && systemd.stop(kit::LoginItems::daemonAgentUnitName());
  };
  up.startService = [home] { return startDaemonService(home); };
  up.restartAfterUpdate = [&relaunch, home, root, base = up.base](const std::string& build) {
    // Before this process is replaced: a job on a worker would die with it.
    bounceDaemon(home, root);
    relaunch = base + "/current/bin/quorvan-menu";
    say("update to build " + build + " installed; starting its menu app");
    QApplication::quit();
  };
  up.optedIn = [defaults] { return defaults && defaults->boolean(kit::UpdateOptIn::key).value_or(false); };
  up.testLane = [defaults] {
    const auto v = defaults ? defaults->text("UpdateTestLane") : std::nullopt;
    if (!v) return defaults && defaults->boolean("UpdateTestLane").value_or(false);
    std::string lower;
    for (char c : *v) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "1" || lower == "true" || lower == "yes" || lower == "y" || lower == "on";
  }();
  up.lastCheck = [defaults]() -> std::optional<std::int64_t> {
    const auto v = defaults ? defaults->text("SULastCheckTime") : std::nullopt;
    if (!v) return std::nullopt;
    try {
      return std::stoll(*v);
    } catch (...) {
      return std::nullopt;
    }
  };
  up.checked = [defaults](std::int64_t t) {
    if (defaults) defaults->setText("SULastCheckTime", std::to_string(t));
  };
  up.row = [&modelRef](const update::UpdateMenuLine::AnyEvent& e) {
    if (modelRef) modelRef->updateEvent(e);
  };
  up.clockBehind = [&modelRef](const std::string& sentence) {
    if (modelRef) modelRef->setClockBehind(sentence);
  };
  menu::UpdateHost host(up);
  seams.checkUpdate = [&host](std::function<void(const update::UpdateMenuAnswer&)> answer) {
    host.check([&host, answer](const update::UpdateMenuAnswer& a) {
      if (std::holds_alternative<update::UpdateMenuAnswer::UpdateOffered>(a.value)) {
        const auto choice = QMessageBox::question(nullptr, QApplication::applicationName(),
                                                  QStringLiteral("A new version of Quorvan is ready. Install it now?"));
        if (choice == QMessageBox::Yes) host.accept();
        return;
      }
      answer(a);
    });
  };
  seams.installUpdate = [&host] { return host.installNow(); };
  seams.migrate = [&host, &modelRef](std::function<void(const std::string&)> sentence) {
    host.migrateNow([&host, &modelRef, sentence](const std::string& s) {
      if (modelRef) modelRef->setMigrationOwed(host.migrationOwed());
      sentence(s);
    });
  };
  seams.migrationOwed = [&host] { return host.migrationOwed(); };
  seams.migrating = [&host] { return host.migrating(); };
  seams.runsMigrations = [root] { return ::access((root + "/libexec/quorvan/quorvan-migrator").c_str(), X_OK) == 0; };
  seams.previousBuild = [&host] { return host.previousBuild(); };
  seams.usePrevious = [&host] { host.usePrevious(); };
  seams.showFile = [](const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  };
  menu::MenuModel model(seams);
  modelRef = &model;

  menu::MenuView view(model, [] { return menu::confirmQuit(); });

  std::unique_ptr<menu::TrayView> tray;
  std::unique_ptr<QWidget> window;
  QLabel* windowStatus = nullptr;
  auto renderWindow = [&] {
    if (!windowStatus) return;
    const auto& s = model.state();
    windowStatus->setText(QString::fromStdString(s.header + "\n" + (s.paused ? std::string("Paused") : s.statusTitle)));
  };
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray = std::make_unique<menu::TrayView>(model, view);
    tray->tray()->show();
  } else {
    say("no system tray on this desktop; opening the settings window instead");
    if (!openWindow(kit::WindowDoor::Pane::settings, true)) {
      window = std::make_unique<QWidget>();
      window->setObjectName("quorvanMenuWindow");
      window->setWindowTitle(QApplication::applicationName());
      auto* layout = new QVBoxLayout(window.get());
      windowStatus = new QLabel(window.get());
      windowStatus->setAccessibleName(QStringLiteral("Status"));
      layout->addWidget(windowStatus);
      auto* button = new QPushButton(QStringLiteral("Menu"), window.get());
      button->setMenu(view.menu());
      layout->addWidget(button);
      renderWindow();
      window->show();
    }
  }
  // Each change of what the icon says goes to the journal: how the tray looked at a
  // moment can be read back afterwards.
  std::string saidIcon, saidStatus;
  model.onChange([&] {
    if (const auto icon = model.icon(); icon.accessibleName != saidIcon) {
      saidIcon = icon.accessibleName;
      say("icon: " + saidIcon);
    }
    // So does its status sentence, whole (its rows hold it a line each).
    if (const auto status = menu::MenuRows::statusText(model.rows()); status != saidStatus) {
      saidStatus = status;
      say("status: " + saidStatus);
    }
    view.render();
    if (tray) tray->render();
    renderWindow();
  });

  if (notifier) {
    notifier->observe(kit::SingleInstance::reopenNotification(menubarID), [mainQueue, &model, openWindow](
                                                                                 const kit::Notification& n) {
      std::optional<kit::WindowDoor::Pane> pane;
      if (n.object) pane = kit::WindowDoor::pane(*n.object);
      mainQueue->post([&model, openWindow, pane] {
        if (pane) {
          openWindow(*pane, true);
        } else {
          model.reopen();
        }
      });
    });
    notifier->observe(std::string(wire::ClientInstance::journeyVisibleNotification),
                      [mainQueue, &model](const kit::Notification& n) {
                        mainQueue->post([&model, object = n.object] { model.journeyNotice(object); });
                      });
  }

  // The warm-up and the repair of the agents' wiring, beside the menu; opening the menu
  // lifts a quit held since the user quit the product.
  const std::string supportParent = folders.supportParent();
  menu::LaunchPasses::Seams launch;
  launch.main = mainQueue;
  launch.work = work;
  if (isInstallation(root)) {
    // The wiring this build writes: a development build names its own MCP entries.
    const auto profile = wire::ClientProfiles::current() == wire::ClientProfile::dev ? connectors::Profile::dev
                                                                                     : connectors::Profile::production;
    launch.converge = [root, profile] {
      return connectors::Converge::run(connectors::Connectors::Places::current(root), profile,
                                       [] { return connectors::ClaudeChatRetirement::claudeIsRunning(); });
    };
    launch.warm = [root, home, supportParent, build = installed.build] {
      kit::FirstRunWarm::run(root + "/bin/quorvan-hook", build.value_or("?"), kit::FirstRunWarm::path(supportParent),
                             kit::FirstRunWarm::productionLeash, home);
    };
  }
  launch.quitHeld = [supportParent] { return kit::QuitSentinel(kit::QuitSentinel::defaultPath(supportParent)).isSet(); };
  launch.clearQuit = [supportParent] { kit::QuitSentinel(kit::QuitSentinel::defaultPath(supportParent)).clear(); };
  launch.startDaemon = [root, home, folders] { return startDaemonNow(root, home, folders); };
  launch.heal = [root, home, systemdRunsDaemon] { systemdRunsDaemon->store(ensureDaemonService(root, home)); };
  launch.log = [door = seams.door](const std::string& line) {
    door->log(line);
    door->note(line);
  };
  menu::LaunchPasses passes(launch);
  view.onWillOpen([&passes] { passes.menuOpened(); });

  // The local models: the model host runs as a user unit, or under this app's own
  // supervision where no user systemd runs.
  std::shared_ptr<kit::ServiceManager> modelServices;
  if (auto systemd = std::make_shared<platform::LiveSystemdServiceManager>(home); systemd->available()) {
    modelServices = systemd;
  } else {
    modelServices = std::make_shared<kit::SupervisingServiceManager>(
        [] { return std::make_shared<platform::LiveChildLauncher>(); });
  }
  auto modelSetup = std::make_shared<localmodels::LocalModelSetup>(localmodels::SetupEnv::live(modelServices));
  // A cancelled install quits the whole product, the daemon included: nothing records
  // after the user said no. The daemon is told it was the install cancelled, not a Quit.
  menu::LocalModelsPass localModels({mainQueue, work, modelSetup,
                                     [&model] { model.quitAll(wire::ShutdownReason::cancelInstall); }, {},
                                     [env = modelSetup->env()](const std::string& name) {
                                       return localmodels::ModelHost::deleteModel(env, name);
                                     }});
  if (notifier) {
    notifier->observe(kit::LocalModelsDoor::cancelNotification(), [mainQueue, &localModels](const kit::Notification&) {
      mainQueue->post([&localModels] { localModels.cancel(); });
    });
  }

  // The stop signals (a session's end, `make run`'s Ctrl-C) end the settings app with
  // this one: it would stay on screen over a product that is gone.
  static int stopPipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action {};
    action.sa_handler = [](int signal) {
      const char c = static_cast<char>(signal);
      [[maybe_unused]] const auto n = ::write(stopPipe[1], &c, 1);
    };
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    stopNotifier = std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &app, [settingsApp] {
      char c = 0;
      while (::read(stopPipe[0], &c, 1) == 1) {
      }
      say(std::string("got ") + (c == SIGINT ? "SIGINT" : c == SIGHUP ? "SIGHUP" : "SIGTERM") +
          "; ending the settings app and this one");
      settingsApp->quit();
      QApplication::quit();
    });
  }

  auto ending = std::make_shared<std::atomic<bool>>(false);
  work->run([root, home, folders, ending] { startDaemonAtLaunch(root, home, folders, *ending); });
  model.start();
  passes.start();
  host.start();
  localModels.launch();
  if (requested) openWindow(*requested, true);
  const int status = QApplication::exec();
  ending->store(true);
  // Drop the observers before the model they post to goes away.
  notifier.reset();
  // A pass still running ends now (its download or tool stops), before the work joins.
  modelSetup->env().cancel.cancel();
  modelSetup->wait();
  if (relaunch) {
    // A settings app of this build would stay on screen saying the daemon does not
    // answer: the new build's daemon admits only its own programs. It ends here, and the
    // new menu app starts its own settings app when a window is asked for.
    settingsApp->quit();
    // The new build's menu app takes over: the single-instance lock goes first.
    lock.instance.reset();
    const std::string next = *relaunch;
    ::execl(next.c_str(), next.c_str(), static_cast<char*>(nullptr));
    say("could not start the new build's menu app at " + next);
  }
  return status;
}
