// quorvan-settings: the windowed app: the settings window with its panes (General,
// Connected Apps, Recording Control, Local AI Classifier, Recovery).
//
//   quorvan-settings [--window=settings|stats|editor|onboarding]
//
// One copy runs per user: a second launch hands its request to the running one over
// the session bus (the same open-window notification the menu-bar app posts) and exits
// 0. The app quits when its last window closes. Windows this build does not have yet
// (stats, the first-run journey) open the settings window instead, and say so on
// standard error (the journal).
#include <unistd.h>

#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platforms/Linux/NotifyLinux/LiveSessionBusNotifier.h"
#include "QuorvanConnectors/Connectors.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/DiagnosticRelay.h"
#include "QuorvanKit/SingleInstance.h"
#include "QuorvanKit/WindowDoor.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanWidgets/QtMainQueue.h"
#include "QuorvanWire/ClientInstance.h"
#include "EditorViews.h"
#include "SettingsViews.h"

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
  QApplication app(argc, argv);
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

  std::optional<kit::SingleInstance> instance;
  try {
    instance = kit::SingleInstance::claim(kit::SingleInstance::lockPath(folders.temporaryFolder(), settingsID));
  } catch (const std::exception& e) {
    say(std::string("cannot take the single-instance lock: ") + e.what());
    return 1;
  }
  if (!instance) {
    if (notifier) {
      notifier->post({std::string(kit::WindowDoor::notification), std::string(kit::WindowDoor::rawValue(requested)),
                      kit::WindowDoor::userInfo(true)});
      say("already running; handed this request to it");
    } else {
      say("already running; with no session bus this request cannot be handed over");
    }
    return 0;
  }

  auto client = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID));
  auto relay = std::make_shared<kit::DiagnosticRelay>(wire::DiagnosticSource::settings, client);
  auto mainQueue = std::make_shared<widgets::QtMainQueue>(&app);
  settings::SettingsSeams seams;
  seams.client = client;
  seams.main = mainQueue;
  seams.work = std::make_shared<kit::ThreadWork>();
  seams.note = [relay](const std::string& line) { relay->note(line); };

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
  settings::ConnectedAppsModel connected(agentConnectors, mainQueue, seams.work, noMCP);
  const auto apps = settings::DesktopApps::scan(
      settings::DesktopApps::folders(env("XDG_DATA_HOME"), env("XDG_DATA_DIRS"), folders.home));
  settings::SettingsWindow window(privacy, recording, recovery, classifier, connected, apps);

  // The Memories window and its worlds are made on first use and kept for the process.
  std::unique_ptr<editor::EditorWorlds> worlds;
  std::unique_ptr<editorview::EditorWindow> editorWindow;
  auto present = [&](kit::WindowDoor::Pane pane) {
    if (pane == kit::WindowDoor::Pane::editor) {
      if (!worlds) {
        worlds = std::make_unique<editor::EditorWorlds>(client, editor::EditorWorld::realData, *mainQueue, *seams.work,
                                                        [](const std::string& line) { say("editor-open " + line); });
      }
      if (!editorWindow) editorWindow = std::make_unique<editorview::EditorWindow>(*worlds, *mainQueue);
      editorWindow->present();
      return;
    }
    if (pane != kit::WindowDoor::Pane::settings) {
      say("the " + std::string(kit::WindowDoor::rawValue(pane)) +
          " window is not in this build yet; showing the settings window");
    }
    window.present();
  };

  if (notifier) {
    notifier->observe(std::string(kit::WindowDoor::notification), [mainQueue, &present](const kit::Notification& n) {
      if (!n.object) return;
      const auto pane = kit::WindowDoor::pane(*n.object);
      if (!pane) return;
      say("door: menu asked for " + *n.object);
      mainQueue->post([&present, pane] { present(*pane); });
    });
  }

  present(requested);
  const int status = QApplication::exec();
  // Drop the observers before what they post to goes away.
  notifier.reset();
  return status;
}
