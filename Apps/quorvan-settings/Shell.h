// The windowed app's shell: it makes each window once, on its first request, keeps it
// for the life of the process and fronts it on later requests (closing only hides it);
// gives every window its menu bar (the application menu, Edit, Window, and on the
// editor-side windows the World menu between Edit and Window); and hands requests for
// the first-run journey to its presenter. The shell sends nothing to the daemon: the
// roots it hosts come from the hooks, whose models do.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "QuorvanKit/WindowDoor.h"
#include "QuorvanSettingsApp/ShellPlan.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace quorvan::settings {

struct ShellHooks {
  // The root view of a window, made on its first request; the window takes it over. A
  // window with no hook shows a line saying it is not in this build.
  std::map<ShellPlan::Window, std::function<QWidget*()>> roots;
  // The settings window is made by its own view (it owns the window); the shell adds
  // its menus and presents it. Called once; `settingsShown` after every presenting.
  std::function<QWidget*()> settingsWindow;
  std::function<void()> settingsShown;
  // The settings window's Recovery pane chosen, once the window is presented for a
  // request of that pane.
  std::function<void()> recoveryAsked;
  // Its Recording Control pane chosen, likewise (the menu's status row asks for it).
  std::function<void()> recordingControlAsked;
  // The journey's presenter (its window keeps its own rule: built, refreshed with a
  // fresh model after a close, fronted, or left), given whether to front it.
  std::function<void(bool front)> presentJourney;
  // The editor's world switcher, made on first need by the callee: the index of the
  // current world in ShellPlan::worldActions, a switch, a reset.
  std::function<int()> currentWorld;
  std::function<void(int)> switchWorld;
  std::function<void()> resetWorld;
};

// Sizes and places a window on the screen it opens on (the one under the pointer, else
// its own or the primary one): no larger than that screen's free area leaves once the
// window manager's frame is counted, centred, its title bar on the screen. A minimum
// size the screen cannot hold is lowered to fit.
void placeOnScreen(QWidget* window, int width, int height);
// The window's frame as the window manager draws it, once shown; a typical one before.
ShellPlan::Frame frameOf(const QWidget* window);

class SettingsShell : public QObject {
 public:
  explicit SettingsShell(ShellHooks hooks);

  // A pane request from the command line (front false) or the open-window door.
  void present(kit::WindowDoor::Pane pane, bool front);
  void present(ShellPlan::Window window);

  // The window of a slot, once made; nullptr before.
  QWidget* window(ShellPlan::Window window) const;
  // The menu bar the shell gave a window (for the view tests).
  static QMenuBar* menuBar(QWidget* window);
  // Runs a menu row by its action name, as a click on it would.
  void trigger(const std::string& action);

 private:
  QWidget* make(ShellPlan::Window window);
  void installMenus(QWidget* window, bool editorSide);
  void front(QWidget* window);
  ShellHooks hooks_;
  std::map<ShellPlan::Window, QWidget*> windows_;
  std::map<ShellPlan::Window, std::unique_ptr<QWidget>> owned_;
};

}  // namespace quorvan::settings
