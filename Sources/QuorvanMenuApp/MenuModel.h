// MenuModel: the menu-bar app's state and behaviour without any toolkit. It refreshes
// what the daemon is doing (at start, every 30 seconds, when the menu opens, after a
// pause or resume, when the journey window appears or goes), pauses and resumes
// recording, opens the settings app's windows, follows the update row and quits the
// product. Every request to the daemon is bounded: a daemon that never answers costs
// the menu one deadline and shows as needing attention; the menu never waits on it.
//
// Runs on its MainQueue only; the door calls run on BlockingWork. Views read state()
// and rows(), and are told of every change through the change callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanKit/WindowDoor.h"
#include "QuorvanMenuApp/MenuDoor.h"
#include "QuorvanMenuApp/MenuRows.h"
#include "QuorvanUpdate/UpdateMenuLine.h"

namespace quorvan::menu {

class MenuModel {
 public:
  static constexpr std::chrono::milliseconds refreshEvery{30000};
  // While the menu is open its progress rows follow the work at this pace.
  static constexpr std::chrono::milliseconds tickEvery{500};

  struct Seams {
    std::shared_ptr<kit::MainQueue> main;
    std::shared_ptr<kit::BlockingWork> work;
    std::shared_ptr<MenuDoor> door;
    // Opens (or raises) a pane of the settings app.
    std::function<void(kit::WindowDoor::Pane, bool front)> openWindow;
    // Ends this process (after the quit sequence).
    std::function<void()> terminate;
    // Shows one sentence to the user in a small alert with an OK button.
    std::function<void(const std::string&)> alert;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::chrono::milliseconds silence{12000};
    // The updater, when this build has one: a check from the menu (its answer comes
    // back on the main queue), the row's install now, and the migrate-now item.
    std::function<void(std::function<void(const update::UpdateMenuAnswer&)>)> checkUpdate;
    std::function<bool()> installUpdate;
    std::function<void(std::function<void(const std::string&)>)> migrate;
  };

  explicit MenuModel(Seams seams);
  ~MenuModel();
  MenuModel(const MenuModel&) = delete;
  MenuModel& operator=(const MenuModel&) = delete;

  // The first refresh, the 30-second timer and the front-state subscription.
  void start();
  // One pass of questions to the daemon; does nothing while one runs.
  void refresh();
  bool refreshing() const { return refreshing_; }

  void pauseQuarter();
  void pauseHour();
  void pauseForever();
  void resumeNow();
  void openStats();
  void openSettings();
  void openOnboarding();
  // Call before the menu shows (and before setMenuOpen(true)).
  void menuWillOpen();
  // "Check for Update…": until the updater exists the answer is where to download.
  void checkForUpdate();
  // The update row's click: install the held update without waiting for the call.
  void installUpdateNow();
  // "Migrate now": the store migration again; its sentence in an alert.
  void migrateNow();
  void setMigrationOwed(bool owed);
  // The confirmed quit: ask the daemon to shut down (bounded), then end this process.
  void quitAll();
  // A second launch of the app (or the app opened again): which window it asks for.
  void reopen();

  void setJourneyVisible(bool visible);
  void frontChanged(wire::FrontRecording front);
  void updateEvent(const update::UpdateMenuLine::AnyEvent& event);
  // Rows that may appear or vanish only while the menu is closed.
  void setMenuOpen(bool open);

  const MenuState& state() const { return state_; }
  std::vector<MenuRow> rows() const { return MenuRows::rows(state_); }
  TrayIcon icon() const { return MenuRows::icon(state_); }
  std::optional<update::UpdateMenuLine::State> updateState() const { return updateState_; }

  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  void pause(wire::ControlRequest request);
  void afterHealth(MenuDoor::HealthReading reading);
  void afterJourney(MenuDoor::HealthReading reading, std::optional<bool> warranted);
  void finishRefresh(std::optional<kit::DoorFault> fault);
  void applyMenuMode();
  void noteRefusal(std::optional<kit::DoorFault> fault);
  void syncUpdateRow();
  void syncModelsLine();
  void armTimer();
  void armTicker();
  void publish();
  template <class T>
  void call(T ifSilent, std::function<T(MenuDoor&)> body, std::function<void(MenuModel&, T, bool)> done);

  Seams seams_;
  std::shared_ptr<MenuModel*> self_;  // cleared on destruction: late answers find no model
  MenuState state_;
  bool refreshing_ = false;
  bool journeyVisible_ = false;
  std::optional<bool> lastWarranted_;
  std::optional<kit::MainQueue::Clock::time_point> refusedSince_;
  bool reportedRefusal_ = false;
  bool menuOpen_ = false;
  std::uint64_t tickerRun_ = 0;  // a new run on every open and close; older ticks stop
  bool started_ = false;
  std::optional<update::UpdateMenuLine::State> updateState_;
  std::function<void()> changed_;
};

}  // namespace quorvan::menu
