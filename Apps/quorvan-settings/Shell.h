// The windowed app's shell: it makes each window once, on its first request, keeps it
// for the life of the process and fronts it on later requests (closing only hides it);
// gives every window its menu bar (the application menu, Edit, Window, and on the
// editor-side windows the World menu between Edit and Window); rebuilds the journey
// from a fresh model when it is asked for after being closed; and says when the
// journey window shows and closes. The shell sends nothing to the daemon: the roots
// it hosts come from the hooks, whose models do.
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
  // A fresh journey model and root, at each build and at each refresh.
  std::function<QWidget*()> journeyRoot;
  // The journey window showed (true) or closed (false).
  std::function<void(bool)> journeyVisible;
  // The editor's world switcher, made on first need by the callee: the index of the
  // current world in ShellPlan::worldActions, a switch, a reset.
  std::function<int()> currentWorld;
  std::function<void(int)> switchWorld;
  std::function<void()> resetWorld;
};

class SettingsShell : public QObject {
 public:
  explicit SettingsShell(ShellHooks hooks);
  ~SettingsShell() override;

  // A pane request from the command line (front false) or the open-window door.
  void present(kit::WindowDoor::Pane pane, bool front);
  void present(ShellPlan::Window window);
  void presentJourney(bool front);

  // The window of a slot, once made; nullptr before.
  QWidget* window(ShellPlan::Window window) const;
  QWidget* journeyWindow() const { return journey_; }
  // The menu bar the shell gave a window (for the view tests).
  static QMenuBar* menuBar(QWidget* window);
  // Runs a menu row by its action name, as a click on it would.
  void trigger(const std::string& action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* make(ShellPlan::Window window);
  void installMenus(QWidget* window, bool editorSide);
  void front(QWidget* window);
  void replaceJourneyRoot();
  ShellHooks hooks_;
  std::map<ShellPlan::Window, QWidget*> windows_;
  std::map<ShellPlan::Window, std::unique_ptr<QWidget>> owned_;
  std::unique_ptr<QWidget> journeyOwned_;
  QWidget* journey_ = nullptr;
};

}  // namespace quorvan::settings
