// MenuView: the tray's menu drawn from the model's rows (text rows only: a tray menu
// travels over D-Bus to the panel, where widget rows arrive empty), and TrayView: the
// status icon with its accessible text. Both render the model after every change and
// forward clicks to it; they hold no state of their own beyond their Qt objects.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "QuorvanMenuApp/MenuModel.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorvan::menu {

class MenuView {
 public:
  // `confirmQuit` asks the user before the whole product quits.
  MenuView(MenuModel& model, std::function<bool()> confirmQuit);
  ~MenuView();
  MenuView(const MenuView&) = delete;
  MenuView& operator=(const MenuView&) = delete;

  QMenu* menu() const { return menu_.get(); }
  QAction* action(RowId id) const;
  void render();
  // What a click on a row does.
  void trigger(RowId id);
  // Also told when the menu is about to show (the launch passes lift a held quit).
  void onWillOpen(std::function<void()> willOpen) { willOpen_ = std::move(willOpen); }

 private:
  void keepOnScreen();

  MenuModel& model_;
  std::function<bool()> confirmQuit_;
  std::function<void()> willOpen_;
  std::unique_ptr<QMenu> menu_;
  std::vector<std::pair<RowId, QAction*>> actions_;
};

// The question before the whole product quits, with the product's mark: true for Quit.
bool confirmQuit();

class TrayView {
 public:
  TrayView(MenuModel& model, MenuView& menu);
  ~TrayView();
  void render();
  QSystemTrayIcon* tray() const { return tray_.get(); }

 private:
  MenuModel& model_;
  MenuView& menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace quorvan::menu
