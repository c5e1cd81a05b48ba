// MenuModel: the menu-bar app's state and behaviour without any toolkit. At start it
// registers the daemon's service, restarts a daemon older than this build, opens the
// first-run journey when it is warranted and subscribes to the daemon's events. It
// refreshes what the daemon is doing (at start, every 30 seconds, when the menu opens,
// after a pause or resume, when the journey window appears or goes, and when the
// liveness pulse sees the daemon change), pauses and resumes recording, opens the
// settings app's windows, follows the update row and quits the whole product (the
// settings app first, then the daemon, then itself). Every request to the daemon is
// bounded: a daemon that never answers costs the menu one deadline and shows as not
// answering within a few seconds (the pulse); the menu never waits on it, keeps what
// it showed, and reloads by itself once the daemon answers again.
//
// Runs on its MainQueue only; the door calls run on BlockingWork. Views read state()
// and rows(), and are told of every change through the change callback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanKit/MenuHealth.h"
#include "QuorvanKit/WindowDoor.h"
#include "QuorvanMenuApp/MenuDoor.h"
#include "QuorvanMenuApp/MenuRows.h"
#include "QuorvanUpdate/UpdateMenuLine.h"
#include "QuorvanWire/ShutdownReason.h"

namespace quorvan::menu {

class MenuModel {
 public:
  static constexpr std::chrono::milliseconds refreshEvery{30000};
  // While the menu is open its progress rows follow the work at this pace.
  static constexpr std::chrono::milliseconds tickEvery{500};
  // The liveness pulse: one quick health question this often, never two at a time.
  static constexpr std::chrono::milliseconds pulseEvery{1500};
  static constexpr std::chrono::milliseconds pulseSilence{2500};
  // How long after the menu starts a daemon that is not there yet is taken as starting
  // (the launch starts its service; a first boot opens the store and its key), rather
  // than as not running.
  static constexpr std::chrono::milliseconds startingFor{20000};
  static constexpr std::string_view startingLine = "Quorvan is starting…";
  // What the status says after the recording line while the setup is not finished: the
  // daemon records what the user has allowed so far.
  static constexpr std::string_view setupUnfinishedTail = " — setup isn’t finished yet";

  struct Seams {
    std::shared_ptr<kit::MainQueue> main;
    std::shared_ptr<kit::BlockingWork> work;
    std::shared_ptr<MenuDoor> door;
    // Opens (or raises) a pane of the settings app.
    std::function<void(kit::WindowDoor::Pane, bool front)> openWindow;
    // Ends this process (after the quit sequence).
    std::function<void()> terminate;
    // Asks the settings app to end: the first step of quitting the product. Blocking
    // (it gives the app a moment); runs on BlockingWork.
    std::function<void()> quitSettings;
    // Registers (and starts when stopped) the daemon's service; blocking, on
    // BlockingWork. The build comparison waits for it.
    std::function<void()> ensureService;
    // Starts a daemon that is down (the "Start Quorvan" row): lifts a quit the user
    // made and has the daemon's supervisor start it, starting the supervisor where none
    // runs. Blocking, on BlockingWork; false when it could not.
    std::function<bool()> startDaemon;
    // Restarts the daemon's service so that it runs this build; blocking.
    std::function<void()> bounceDaemon;
    // Shows one sentence to the user in a small alert with an OK button.
    std::function<void(const std::string&)> alert;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::chrono::milliseconds silence{12000};
    std::chrono::milliseconds pulseEvery = MenuModel::pulseEvery;
    std::chrono::milliseconds pulseSilence = MenuModel::pulseSilence;
    std::chrono::milliseconds startingFor = MenuModel::startingFor;
    // The updater, when this build has one: a check from the menu (its answer comes
    // back on the main queue), the row's install now, and the migrate-now item.
    std::function<void(std::function<void(const update::UpdateMenuAnswer&)>)> checkUpdate;
    std::function<bool()> installUpdate;
    std::function<void(std::function<void(const std::string&)>)> migrate;
    // Whether the last migration (the launch's, or a migrate-now) did not end green, and
    // whether one runs now: asked each time the menu opens, so that a launch migration
    // that failed offers Migrate now, greyed out while a run is under way.
    std::function<bool()> migrationOwed;
    std::function<bool()> migrating;
    // Whether this build can run a migration at all (it carries its migrator); absent,
    // it is taken as able.
    std::function<bool()> runsMigrations;
    // The build kept for one rollback (none when there is none), going back to it, and
    // showing a file (the migration report) to the user.
    std::function<std::optional<std::string>()> previousBuild;
    std::function<void()> usePrevious;
    std::function<void(const std::string& path)> showFile;
  };

  explicit MenuModel(Seams seams);
  ~MenuModel();
  MenuModel(const MenuModel&) = delete;
  MenuModel& operator=(const MenuModel&) = delete;

  // The launch: the service and the build comparison, the journey when warranted, the
  // first refresh, the 30-second timer, the pulse and the front-state subscription.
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
  // The settings window at its Recovery pane, started or already running.
  void openRecovery();
  void openOnboarding();
  // The status row chosen: where its state is acted on. The setup while it is not
  // finished, Recovery where the sentence sends the user there, Recording Control
  // otherwise (what is recorded and what is left out, and how to include it).
  void openStatus();
  // "Start Quorvan": the daemon started, then asked again soon.
  void startDaemon();
  // Call before the menu shows (and before setMenuOpen(true)).
  void menuWillOpen();
  // "Check for Update…": until the updater exists the answer is where to download.
  void checkForUpdate();
  // The update row's click: install the held update without waiting for the call.
  void installUpdateNow();
  // "Migrate now": the store migration again; its sentence in an alert.
  void migrateNow();
  void setMigrationOwed(bool owed);
  // A migration found this computer's clock behind the store: the menu says so (and
  // how to set it) until the app ends.
  void setClockBehind(const std::string& sentence);
  // While a migration stands postponed for good: back to the build the update kept, and
  // the postponed run's report.
  void usePreviousVersion();
  void showMigrationReport();
  // The confirmed quit, and the end of a cancelled install: ask the settings app to
  // end, ask the daemon to shut down (bounded) saying which of the two it is, then end
  // this process. Once only: the first reason asked is the one the daemon is told.
  void quitAll(wire::ShutdownReason reason = wire::ShutdownReason::quit);
  bool quitting() const { return quitting_; }
  // A second launch of the app (or the app opened again): which window it asks for.
  void reopen();

  void setJourneyVisible(bool visible);
  // The journey's visibility notice: its object is "1" while the window shows, "0"
  // once it has gone; anything else counts as gone.
  static bool journeyShown(const std::optional<std::string>& object);
  void journeyNotice(const std::optional<std::string>& object) { setJourneyVisible(journeyShown(object)); }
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
  void applyHealth(const MenuDoor::HealthReading& reading);
  void openJourneyIfWarranted();
  void decideLaunchJourney(std::optional<bool> warranted);
  void compareDaemonBuild();
  void armPulse();
  void pulse();
  void afterPulse(MenuDoor::HealthReading reading);
  void refreshSoon();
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
  template <class T>
  void callWithin(std::chrono::milliseconds silence, T ifSilent, std::function<T(MenuDoor&)> body,
                  std::function<void(MenuModel&, T, bool)> done);

  Seams seams_;
  std::shared_ptr<MenuModel*> self_;  // cleared on destruction: late answers find no model
  MenuState state_;
  bool refreshing_ = false;
  bool refreshAgain_ = false;  // asked for while one ran: another follows at its end
  bool quitting_ = false;
  bool journeyDecided_ = false;  // the launch's journey question has had its answer
  // Set while a pulse's door call runs, cleared by that call itself (not by its
  // deadline): a daemon that hangs holds one pulse, never a pile of them.
  std::shared_ptr<std::atomic<bool>> pulseBusy_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<kit::MenuHealth> lastHealth_;
  bool journeyVisible_ = false;
  std::optional<bool> lastWarranted_;
  std::optional<bool> termsAgreed_;  // the last answer that could tell
  std::optional<kit::MainQueue::Clock::time_point> refusedSince_;
  bool reportedRefusal_ = false;
  bool menuOpen_ = false;
  std::uint64_t tickerRun_ = 0;  // a new run on every open and close; older ticks stop
  bool started_ = false;
  std::optional<kit::MainQueue::Clock::time_point> startedAt_;
  bool everAnswered_ = false;  // the daemon answered once since this menu started
  std::optional<update::UpdateMenuLine::State> updateState_;
  std::function<void()> changed_;
};

}  // namespace quorvan::menu
