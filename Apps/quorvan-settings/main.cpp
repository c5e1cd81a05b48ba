// quorvan-settings: the windowed app: the settings window with its panes (General,
// Connected Apps, Recording Control, Local AI Classifier, Recovery), the Stats window
// and the first-run journey.
//
//   quorvan-settings [--window=settings|stats|editor|onboarding|recovery]
//
// One copy runs per user: a second launch hands its request to the running one over
// the session bus (the same open-window notification the menu-bar app posts) and exits
// 0. The app quits when its last window closes. Each window is made on its first
// request and kept; the shell (Shell.h) gives each its menus.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QString>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <any>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platforms/Linux/KeyringEraseLinux/StoreKeyEraser.h"
#include "Platforms/Linux/NotifyLinux/AccessibilityBusWait.h"
#include "Platforms/Linux/NotifyLinux/Qt/AccessibilityRegistryQt.h"
#include "Platforms/Linux/NotifyLinux/LiveSessionBusNotifier.h"
#include "Platforms/Linux/ServiceManagerLinux/LiveServiceManager.h"
#include "QuorvanConnectors/Connectors.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/DiagnosticRelay.h"
#include "QuorvanKit/LoginItems.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanKit/SingleInstance.h"
#include "QuorvanKit/WindowDoor.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanRemoval/Removal.h"
#include "QuorvanSettingsApp/RemovalModel.h"
#include "QuorvanLocalModels/ModelPull.h"
#include "QuorvanWidgets/QtMainQueue.h"
#include "QuorvanWire/ClientInstance.h"
#include "JourneyViews.h"
#include "QuorvanSettingsApp/JourneyLive.h"
#include "EditorViews.h"
#include "SettingsViews.h"
#include "BenchWindows.h"
#include "DaemonBanner.h"
#include "QuorvanSettingsApp/DaemonPulse.h"
#include "Shell.h"
#include "StatsViews.h"

namespace {

using namespace quorvan;

void say(const std::string& line) {
  std::fprintf(stderr, "[quorvan-settings] %s\n", line.c_str());
  std::fflush(stderr);
}

// The install root: this program lies in <root>/bin.
std::string installRoot() {
  std::error_code ec;
  auto self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path().parent_path().string();
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // Qt's accessibility bridge asks for the accessibility bus once, as the application
  // is made: the bus is waited for first, so that a busy session's slow answer does not
  // leave the window unheard by screen readers for its whole life.
  platform::waitForAccessibilityBusBeforeQt(say);
  QApplication app(argc, argv);
  // Qt asks the accessibility registry once to take the app in: the app looks that it
  // stays among the registry's apps, and is taken in again when it is not.
  platform::watchAccessibilityRegistry(say);
  // A text caret that does not blink: a window left open at rest with a field focused
  // (the Memories window's search) is then redrawn only when something changes, not
  // twice a second for as long as it stays open.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  QApplication::setApplicationName(QString::fromUtf8(wire::ClientInstance::productName.data(),
                                                     static_cast<int>(wire::ClientInstance::productName.size())));
  QApplication::setDesktopFileName(QString::fromUtf8(wire::ClientInstance::settingsID.data(),
                                                     static_cast<int>(wire::ClientInstance::settingsID.size())));

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto requested = kit::WindowDoor::requested(arguments).value_or(kit::WindowDoor::Pane::settings);
  const std::string settingsID(wire::ClientInstance::settingsID);
  const auto folders = engine::UserFolders::current();

  std::shared_ptr<kit::Notifier> notifier;
  try {
    notifier = std::make_shared<platform::LiveSessionBusNotifier>();
  } catch (const std::exception& e) {
    say(std::string("no session bus: ") + e.what() + "; the menu's requests and second launches go unheard");
  }

  auto lock = kit::claimOrHandOver(
      kit::SingleInstance::lockPath(folders.temporaryFolder(), settingsID), notifier.get(),
      {std::string(kit::WindowDoor::notification), std::string(kit::WindowDoor::rawValue(requested)),
       kit::WindowDoor::userInfo(true)},
      say);
  if (!lock.instance) return lock.exitCode;

  auto client = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID));
  auto relay = std::make_shared<kit::DiagnosticRelay>(wire::DiagnosticSource::settings, client);
  auto mainQueue = std::make_shared<widgets::QtMainQueue>(&app);
  settings::SettingsSeams seams;
  seams.client = client;
  seams.main = mainQueue;
  seams.work = std::make_shared<kit::ThreadWork>();
  seams.note = [relay](const std::string& line) { relay->note(line); };

  // Whether the daemon answers, for every window: each says so within a few seconds
  // of it going quiet and reads again when it is back.
  settings::DaemonPulse pulse(seams);
  pulse.start();

  settings::PrivacyModel privacy(seams, std::chrono::seconds(2));
  settings::RecordingControlModel recording(seams);
  settings::RecoveryModel recovery(seams, settings::RecoveryPaneView::systemClipboard());
  settings::ClassifierModel classifier(seams);
  const std::string root = installRoot();
  settings::ConnectedAppsModel::Connectors agentConnectors;
  for (auto& c : connectors::Connectors::all(connectors::Connectors::Places::current(root))) agentConnectors.push_back(std::move(c));
  std::optional<std::string> noMCP;
  if (root.empty() || ::access((root + "/bin/quorvan-mcp").c_str(), X_OK) != 0) {
    noMCP = "Quorvan is not running from an install, so there is no quorvan-mcp here to point an app at.";
  }
  settings::ConnectedAppsModel connected(agentConnectors, mainQueue, seams.work, noMCP, folders.home);
  const auto apps = settings::DesktopApps::scan(
      settings::DesktopApps::folders(env("XDG_DATA_HOME"), env("XDG_DATA_DIRS"), folders.home));
  settings::SettingsWindow window(privacy, recording, recovery, classifier, connected, apps);
  window.followDaemon(pulse);

  // Remove Quorvan, from the General pane. While it runs this app stays up: the removal
  // ends the menu-bar app, whose end would otherwise end this one before it has said
  // what it removed.
  static std::atomic<bool> removing{false};
  settings::RemovalModel::Effects removalEffects;
  {
    auto places = std::make_shared<removal::Places>(removal::Places::current());
    auto removalSeams = std::make_shared<removal::Seams>();
    removalSeams->connectors = agentConnectors;
    if (auto systemd = std::make_shared<platform::LiveSystemdServiceManager>(folders.home); systemd->available())
      removalSeams->services = systemd;
    removalSeams->forgetStoreKey = [] { return keyring::linux_live::eraseStoreKeyItems(); };
    removalSeams->log = [](const std::string& line) { kit::SetupLog::line(line); };
    removalSeams->flushLog = [] { kit::SetupLog::flush(); };
    removalEffects.plan = [places, removalSeams] { return removal::plan(*places, *removalSeams); };
    removalEffects.carryOut = [places, removalSeams](bool withMemory, bool withOthers) {
      return removal::carryOut(*places, *removalSeams, withMemory, withOthers);
    };
    removalEffects.holdApp = [] {
      removing = true;
      for (int signal : {SIGTERM, SIGHUP, SIGINT}) std::signal(signal, SIG_IGN);
    };
  }
  settings::RemovalModel removalModel(removalEffects, mainQueue, seams.work);
  window.privacyPane().offerRemoval(removalModel);

  // The journey window, made on its first request and kept (its model is made afresh
  // whenever it is shown again after a close).
  std::unique_ptr<settings::JourneyWindow> journey;
  auto makeJourneyModel = [&, agentConnectors, noMCP]() {
    auto journeyApps = std::make_shared<settings::ConnectedAppsModel>(agentConnectors, mainQueue, seams.work, noMCP, folders.home);
    settings::LiveJourneyPlaces places{folders.supportParent(), folders.home, root, std::nullopt};
    if (std::ifstream in(root + "/share/quorvan/install.json"); in) {
      const auto json = nlohmann::json::parse(in, nullptr, false);
      if (json.is_object() && json.contains("build") && json["build"].is_string()) places.build = json["build"].get<std::string>();
    }
    settings::LiveJourneyParts parts;
    parts.seams = seams;
    parts.notifier = notifier;
    // The end-to-end tests hold the cancel's worker back after it has asked the menu to
    // stop, so that the menu ends the product first (milliseconds, at most a minute).
    if (const char* hold = std::getenv("QUORVAN_TEST_CANCEL_HOLD_MS"))
      parts.holdAfterAsking = std::chrono::milliseconds(std::clamp(std::atol(hold), 0L, 60000L));
    // The undo takes out what the setup pass installed: the pulled model through the
    // model host, before its user unit goes (the host must still answer to delete).
    // Without user systemd the menu-bar app supervises the host itself; only the unit
    // file is removed from here then.
    std::shared_ptr<kit::ServiceManager> modelServices;
    if (auto systemd = std::make_shared<platform::LiveSystemdServiceManager>(folders.home); systemd->available()) {
      modelServices = systemd;
    }
    parts.performer.services = modelServices.get();
    parts.performer.deleteModel = [env = localmodels::SetupEnv::live(modelServices), modelServices](const std::string& name) {
      return localmodels::ModelHost::deleteModel(env, name);
    };
    // The recorder this installation runs, by its program, for a cancel the menu-bar app
    // did not answer; and its stop through the user's systemd where one runs it.
    if (!root.empty()) {
      parts.recorderRunning = [daemon = root + "/libexec/quorvan/quorvan"] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
          const auto name = e.path().filename().string();
          if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
          struct stat st {};
          if (::stat(e.path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
          std::error_code rec;
          if (std::filesystem::read_symlink(e.path() / "exe", rec).string() == daemon) return true;
        }
        return false;
      };
    }
    parts.stopRecorderService = [home = folders.home] {
      platform::LiveSystemdServiceManager systemd(home);
      return systemd.available() && systemd.stop(kit::LoginItems::daemonAgentUnitName());
    };
    parts.wakeWriter = [root] {
      const std::string menu = root + "/bin/quorvan-menu";
      if (::access(menu.c_str(), X_OK) != 0 || !QProcess::startDetached(QString::fromStdString(menu), {})) {
        kit::SetupLog::line("wake: no application for " + std::string(wire::ClientInstance::menubarID) + "; nothing to open");
      }
    };
    return std::make_unique<settings::JourneyModel>(journeyApps, settings::liveJourneyEffects(places, parts), mainQueue,
                                                    seams.work);
  };
  // How long a person waits for the window's first pane: one journal line per start.
  auto sinceStart = [started] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  auto shownAt = std::make_shared<double>(0);
  window.onFirstFilled([sinceStart, shownAt] {
    char line[128];
    std::snprintf(line, sizeof line, "window shown %.1f ms, first pane filled %.1f ms after start", *shownAt,
                  sinceStart());
    say(line);
  });

  // The editor's worlds: made on first need (the Memories window or the World menu) and
  // kept for the process; declared before the shell, whose windows hold on to them.
  std::unique_ptr<editor::EditorWorlds> worlds;
  auto editorWorlds = [&]() -> editor::EditorWorlds& {
    if (!worlds) {
      worlds = std::make_unique<editor::EditorWorlds>(client, editor::EditorWorld::realData, *mainQueue, *seams.work,
                                                      [](const std::string& line) { say("editor-open " + line); });
    }
    return *worlds;
  };

  settings::ShellHooks hooks;
  hooks.roots[settings::ShellPlan::Window::editor] = [&] {
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The live memories are read again once the daemon answers after a silence.
    column->addWidget(new settings::DaemonBanner(pulse, [&] {
      if (worlds && worlds->world() == editor::EditorWorld::realData) worlds->resetWorld();
    }, host));
    column->addWidget(new editorview::EditorHost(editorWorlds(), *mainQueue), 1);
    // The memories' moves come over the gateway's subscription, opened with the first
    // Memories window; one lost (the daemon restarted) is opened again, which tells the
    // newest state at once. Looking whether it is live asks the daemon nothing.
    static bool subscribed = false;
    if (!subscribed) {
      subscribed = true;
      client->subscribe([mainQueue](const wire::GatewayEvent& event) {
        const auto* moved = std::get_if<wire::GatewayEvent::StoreMoved>(&event.value);
        if (!moved) return;
        mainQueue->post([generation = moved->generation, held = moved->held] {
          editorview::StoreMoves::shared().arrived(generation, held);
        });
      });
    }
    auto* resubscribe = new QTimer(host);
    resubscribe->setInterval(2000);
    QObject::connect(resubscribe, &QTimer::timeout, host, [client] { client->ensureSubscribed(); });
    resubscribe->start();
    return host;
  };
  hooks.currentWorld = [&] { return static_cast<int>(editorWorlds().world()); };
  hooks.switchWorld = [&](int index) {
    if (index >= 0 && index < static_cast<int>(std::size(editor::kAllEditorWorlds))) {
      editorWorlds().switchWorld(editor::kAllEditorWorlds[index]);
    }
  };
  hooks.resetWorld = [&] { editorWorlds().resetWorld(); };
  {
    using W = settings::ShellPlan::Window;
    const W benches[] = {W::workbench, W::controlsBench, W::filtersBench, W::searchBench, W::rowsBench};
    const auto& roots = settings::benchWindows();
    for (std::size_t i = 0; i < roots.size() && i < std::size(benches); ++i) hooks.roots[benches[i]] = roots[i].makeRoot;
  }
  hooks.settingsWindow = [&window] { return window.widget(); };
  // When the settings window itself first showed: the app may have started for another
  // window and opened this one much later.
  hooks.settingsShown = [&window, shownAt, sinceStart] {
    if (*shownAt == 0) *shownAt = sinceStart();
    window.present();
  };
  hooks.recoveryAsked = [&window] { window.select(settings::Pane::recovery); };
  hooks.recordingControlAsked = [&window] { window.select(settings::Pane::recording); };
  hooks.roots[settings::ShellPlan::Window::stats] = [&seams, &pulse] {
    auto* stats = new settings::StatsWindow(seams);
    stats->followDaemon(pulse);
    return stats;
  };
  hooks.presentJourney = [&](bool front) {
    if (!journey) {
      journey = std::make_unique<settings::JourneyWindow>(
          makeJourneyModel,
          [weak = std::weak_ptr<kit::Notifier>(notifier)](bool shown) {
            if (auto bus = weak.lock())
              bus->post({std::string(wire::ClientInstance::journeyVisibleNotification), shown ? "1" : "0", std::nullopt});
          },
          [] { QApplication::quit(); });
      journey->followDaemon(pulse);
    }
    journey->present(front);
  };
  settings::SettingsShell shell(std::move(hooks));

  if (notifier) {
    notifier->observe(std::string(kit::WindowDoor::notification), [mainQueue, &shell](const kit::Notification& n) {
      const auto request = settings::ShellPlan::doorRequest(n.object, n.userInfo);
      if (!request) return;
      kit::SetupLog::line(settings::ShellPlan::doorLine(request->pane, request->front));
      mainQueue->post([&shell, request] { shell.present(request->pane, request->front); });
    });
    // The product is quitting (the menu's Quit, or a cancelled install): the windows
    // close with it rather than show a product that is gone.
    notifier->observe(std::string(kit::WindowDoor::quitNotification), [mainQueue](const kit::Notification&) {
      mainQueue->post([] {
        if (removing) {
          say("the menu asked the settings app to end; it stays to finish removing Quorvan");
          return;
        }
        say("the menu asked the settings app to end");
        QApplication::quit();
      });
    });
  }

  shell.present(requested, false);
  const int status = QApplication::exec();
  // Drop the observers before what they post to goes away.
  notifier.reset();
  journey.reset();
  kit::SetupLog::flush();
  return status;
}
