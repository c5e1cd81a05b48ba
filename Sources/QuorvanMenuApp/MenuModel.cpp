#include "QuorvanMenuApp/MenuModel.h"

#include <string_view>
#include <utility>

#include "QuorvanKit/HoldWords.h"
#include "QuorvanMenuApp/DaemonBounce.h"
#include "QuorvanUpdate/BoundedDoorCall.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/ClientProfile.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::menu {

namespace {
std::string product() { return std::string(wire::ClientInstance::productName); }
}  // namespace

MenuModel::MenuModel(Seams seams) : seams_(std::move(seams)), self_(std::make_shared<MenuModel*>(this)) {
  state_.header = kit::MenuHeaderTitle::title(wire::ClientInstance::productName, seams_.version, seams_.build);
  // Appended rather than added up: g++ 12 at -O2 warns falsely that moving the sum's
  // temporary copies past its short buffer (-Warray-bounds).
  state_.alertLabel = product();
  state_.alertLabel += " \u2014 attention";
}

MenuModel::~MenuModel() { *self_ = nullptr; }

template <class T>
void MenuModel::call(T ifSilent, std::function<T(MenuDoor&)> body, std::function<void(MenuModel&, T, bool)> done) {
  callWithin<T>(seams_.silence, std::move(ifSilent), std::move(body), std::move(done));
}

template <class T>
void MenuModel::callWithin(std::chrono::milliseconds silence, T ifSilent, std::function<T(MenuDoor&)> body,
                           std::function<void(MenuModel&, T, bool)> done) {
  std::weak_ptr<MenuModel*> weak = self_;
  auto door = seams_.door;
  update::BoundedDoorCall::run<T>(
      seams_.main, *seams_.work, silence, std::move(ifSilent), [door, body] { return body(*door); },
      [weak, done](T value, bool answered) {
        auto self = weak.lock();
        if (!self || !*self) return;
        done(**self, std::move(value), answered);
      });
}

void MenuModel::start() {
  if (started_) return;
  started_ = true;
  std::weak_ptr<MenuModel*> weak = self_;
  auto main = seams_.main;
  startedAt_ = main->now();
  // Once the daemon has had its time, what it is is said again, whatever else asks.
  main->postAfter(seams_.startingFor, [weak] {
    auto self = weak.lock();
    if (self && *self) (*self)->refresh();
  });
  seams_.door->subscribe([weak, main](wire::FrontRecording front) {
    main->post([weak, front] {
      auto self = weak.lock();
      if (self && *self) (*self)->frontChanged(front);
    });
  });
  refresh();
  openJourneyIfWarranted();
  armTimer();
  armPulse();
  // The build comparison only once the service is registered and healed: a daemon
  // started by that heal is asked, not the one it replaced.
  auto ensure = seams_.ensureService;
  seams_.work->run([weak, main, ensure] {
    if (ensure) ensure();
    main->post([weak] {
      auto self = weak.lock();
      if (self && *self) (*self)->compareDaemonBuild();
    });
  });
}

void MenuModel::openJourneyIfWarranted() {
  call<std::optional<bool>>(std::nullopt, [](MenuDoor& d) { return d.journeyWarranted(); },
                            [](MenuModel& m, std::optional<bool> warranted, bool) { m.decideLaunchJourney(warranted); });
}

void MenuModel::decideLaunchJourney(std::optional<bool> warranted) {
  // Once per launch, on the first answer that says yes or no: a daemon still starting
  // beside the menu cannot tell yet, and the next refresh asks again.
  if (journeyDecided_ || !warranted || quitting_) return;
  journeyDecided_ = true;
  if (*warranted && seams_.openWindow) seams_.openWindow(kit::WindowDoor::Pane::onboarding, false);
}

void MenuModel::compareDaemonBuild() {
  const auto own = seams_.build;
  call<std::optional<std::string>>(
      std::nullopt, [](MenuDoor& d) { return d.daemonBuild(); },
      [own](MenuModel& m, std::optional<std::string> daemon, bool) {
        if (DaemonBounce::decide(own, daemon) != DaemonBounce::Verdict::kickstart || m.quitting_) return;
        const std::string line = "[quorvan-menu] the daemon is on build " + daemon.value_or("?") +
                                 " and this app is on " + own.value_or("?") +
                                 " \u2014 restarting its service so that every process runs one build";
        m.seams_.door->log(line);
        m.seams_.door->note(line);
        if (m.seams_.bounceDaemon) m.seams_.work->run(m.seams_.bounceDaemon);
      });
}

void MenuModel::armTimer() {
  std::weak_ptr<MenuModel*> weak = self_;
  seams_.main->postAfter(refreshEvery, [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    MenuModel& m = **self;
    // A daemon that restarted dropped the event subscription: it is opened again here.
    auto door = m.seams_.door;
    m.seams_.work->run([door] { door->ensureSubscribed(); });
    m.refresh();
    m.armTimer();
  });
}

void MenuModel::armPulse() {
  if (seams_.pulseEvery.count() <= 0) return;
  std::weak_ptr<MenuModel*> weak = self_;
  seams_.main->postAfter(seams_.pulseEvery, [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->pulse();
    (*self)->armPulse();
  });
}

void MenuModel::pulse() {
  if (quitting_ || pulseBusy_->exchange(true)) return;
  auto busy = pulseBusy_;
  MenuDoor::HealthReading silent{
      wire::GatewayResponse::failure(kit::DoorFaults::silentMessage(seams_.pulseSilence)), std::nullopt};
  callWithin<MenuDoor::HealthReading>(
      seams_.pulseSilence, silent,
      [busy](MenuDoor& d) {
        auto reading = d.pulse();
        busy->store(false);
        return reading;
      },
      [](MenuModel& m, MenuDoor::HealthReading reading, bool) { m.afterPulse(std::move(reading)); });
}

void MenuModel::afterPulse(MenuDoor::HealthReading reading) {
  if (quitting_) return;
  if (reading.reply.as<wire::reply::Failure>()) {
    // Not answering, or gone: said at once, without waiting out a full refresh. The
    // rest of what the menu showed stays as it was.
    const auto before = state_;
    applyHealth(reading);
    applyMenuMode();
    if (!(state_ == before)) publish();
    return;
  }
  // It answers. A menu that showed it as not answering, or whose daemon moved on
  // (paused, resumed, gated) since the last refresh, asks again in full.
  const auto health = kit::MenuHealth::decide(reading.reply, reading.fault, wire::ClientProfile::production);
  if (state_.unreachable || !lastHealth_ || !(health == *lastHealth_)) refreshSoon();
}

void MenuModel::refreshSoon() {
  if (refreshing_) {
    refreshAgain_ = true;
    return;
  }
  refresh();
}

void MenuModel::refresh() {
  if (refreshing_ || quitting_) return;
  refreshing_ = true;
  const auto silence = seams_.silence;
  // The stand-by tells the wait the menu really gave, not the client's own redial.
  MenuDoor::HealthReading silent{wire::GatewayResponse::failure(kit::DoorFaults::silentMessage(silence)),
                                 std::nullopt};
  call<MenuDoor::HealthReading>(silent, [](MenuDoor& d) { return d.health(); },
                                [](MenuModel& m, MenuDoor::HealthReading r, bool) { m.afterHealth(std::move(r)); });
}

void MenuModel::afterHealth(MenuDoor::HealthReading reading) {
  auto shared = std::make_shared<MenuDoor::HealthReading>(std::move(reading));
  using Answer = std::pair<std::optional<bool>, std::optional<bool>>;
  call<Answer>(Answer{}, [](MenuDoor& d) { return Answer{d.journeyWarranted(), d.termsAgreed()}; },
               [shared](MenuModel& m, Answer answer, bool) {
                 if (answer.second) m.termsAgreed_ = answer.second;
                 m.afterJourney(std::move(*shared), answer.first);
               });
}

namespace {
constexpr std::string_view migrationWaitLead = "your data waits for a migration to this version's format";
constexpr std::string_view noMigrationHere =
    "your data waits for a migration to this version's format, and this build carries no migrator to run it: nothing "
    "is shown or recorded until an installed build migrates it (or quorvan-migrator --apply is run on it); nothing "
    "was changed or lost";
constexpr std::string_view captureHeldLead = "nothing is recorded while ";
constexpr std::string_view migrationPostponedHere =
    "your data waits for a migration to this version's format that failed and is postponed, so this version shows "
    "and records nothing over it; your data is kept exactly as it was";
}  // namespace

void MenuModel::applyHealth(const MenuDoor::HealthReading& reading) {
  auto health = kit::MenuHealth::decide(reading.reply, reading.fault, wire::ClientProfile::production);
  // A failure reply is a daemon that did not answer (gone, hung, refusing).
  state_.unreachable = reading.reply.as<wire::reply::Failure>() != nullptr;
  // Down, and its supervisor says when it starts it again: that, not "isn't running".
  const bool restarting = state_.unreachable && reading.restarting.has_value();
  if (restarting) health = {kit::MenuHealth::Attention{*reading.restarting}};
  // Down because it was stopped on purpose: said so, for nothing will restart it.
  const bool stopped = state_.unreachable && !restarting && reading.stopped.has_value();
  if (stopped) health = {kit::MenuHealth::Attention{*reading.stopped}};
  // It runs and waits for its data folder: the wait in its words, answered or not.
  const bool waiting = !restarting && reading.waiting.has_value();
  if (waiting && state_.unreachable) health = {kit::MenuHealth::Attention{*reading.waiting}};
  if (!state_.unreachable) everAnswered_ = true;
  // Not there yet at the menu's start, before it had its time: starting, not "isn't
  // running" (and no "Start Quorvan" row for a daemon being started).
  const bool starting = state_.unreachable && !restarting && !stopped && !waiting && !everAnswered_ &&
                        reading.fault == kit::DoorFault::absent && startedAt_ &&
                        seams_.main->now() - *startedAt_ < seams_.startingFor;
  if (starting) health = {kit::MenuHealth::Attention{std::string(startingLine)}};
  state_.daemonDown =
      state_.unreachable && !restarting && !waiting && !starting && reading.fault == kit::DoorFault::absent;
  lastHealth_ = health;
  const auto* attention = std::get_if<kit::MenuHealth::Attention>(&health.value);
  // Before the terms are agreed nothing records, whatever else the daemon has to say
  // (a first launch's health may lead with another line): the setup rows only.
  state_.setupUnfinished =
      (attention && attention->text == wire::StoreMessage::setupUnfinished) || termsAgreed_ == false;
  const bool keyringWaits =
      attention && (attention->text.starts_with(wire::StoreMessage::keyringLockedWait) ||
                    attention->text.starts_with("waiting for the login keyring") ||
                    attention->text.starts_with("the login keyring cannot be reached"));
  state_.storeAway = waiting || keyringWaits;
  // A daemon up over no store (a wait, a stop it stays up to explain) records nothing.
  state_.storeWaits = state_.storeAway ||
                      (attention && (attention->text.starts_with(migrationWaitLead) ||
                                     wire::StoreMessage::servesNoStore(attention->text)));
  // The daemon's words while it holds capture over a rule it cannot read (the rule
  // table, or one or more rows of it).
  state_.captureHeld = attention && !state_.unreachable && attention->text.starts_with(captureHeldLead);
  if (auto paused = std::get_if<kit::MenuHealth::Paused>(&health.value)) {
    state_.paused = true;
    state_.alert = false;
    state_.resumesAt = paused->resumesAt;
    state_.statusTitle = kit::HoldWords::pausedTitle(paused->resumesAt);
    state_.statusDot = false;
    // A pause the store did not take holds until a restart: said under the state.
    if (const auto* said = reading.reply.as<wire::reply::Text>()) {
      const std::string& text = said->value;
      for (const std::string_view lead : {"the pause could not be saved", "the stop could not be saved"})
        if (const auto at = text.find(lead); at != std::string::npos) {
          const auto end = text.find(" \u00b7 ", at);
          std::string why = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
          why[0] = 'T';
          state_.statusTitle += ". " + why;
        }
    }
  } else if (attention) {
    state_.paused = false;
    state_.resumesAt.reset();
    state_.alert = !(lastWarranted_.value_or(false) || journeyVisible_);
    state_.alertLabel = product() + (restarting                                  ? " \u2014 restarting"
                                     : starting                                  ? " \u2014 starting"
                                     : waiting                                   ? " \u2014 waiting"
                                     : stopped                                   ? " \u2014 stopped"
                                     : reading.fault == kit::DoorFault::absent ? " \u2014 not running"
                                     : state_.unreachable                      ? " \u2014 not answering"
                                                                               : " \u2014 attention");
    state_.statusTitle = attention->text;
    // The daemon says its store waits for a migration "until it has run", and that this
    // menu says what can be done; a build that carries no migrator never runs one, so it
    // says what will instead.
    if (seams_.runsMigrations && !seams_.runsMigrations() && attention->text.starts_with(migrationWaitLead))
      state_.statusTitle = std::string(noMigrationHere);
    // A build whose migration was postponed for good never runs it: its words say so,
    // beside the row that says the data could not be brought to this version.
    else if (attention->text.starts_with(migrationWaitLead) && seams_.door->postponedSentence())
      state_.statusTitle = std::string(migrationPostponedHere);
    state_.statusDot = false;
    // A pause that holds behind what needs attention (setup unfinished, a grant missing,
    // a rule that cannot be read) still keeps everything out: the state row says it
    // first, and the rows offer to end it, never to pause again.
    if (const auto behind = health.pausedBehind; behind && !state_.unreachable) {
      state_.paused = true;
      state_.resumesAt = behind->resumesAt;
      std::string then = state_.statusTitle;
      if (!then.empty() && then[0] >= 'a' && then[0] <= 'z') then[0] = static_cast<char>(then[0] - 'a' + 'A');
      state_.statusTitle = kit::HoldWords::pausedTitle(behind->resumesAt) + ". " + then;
    }
  } else {
    state_.paused = false;
    state_.resumesAt.reset();
    state_.alert = false;
    // Recording, but not all that is on screen: never said plainly while windows are left
    // out, nor as an alarm (the rest records).
    const auto* recording = std::get_if<kit::MenuHealth::Recording>(&health.value);
    state_.statusTitle = recording && recording->leftOut
                             ? "Recording, with windows left out: " + *recording->leftOut
                             : std::string("Recording");
    // Recording what was allowed so far while the journey still waits for a step (the
    // recovery key, an AI app): said, so that it is never news at the next login.
    if (lastWarranted_.value_or(false) || journeyVisible_) state_.statusTitle += setupUnfinishedTail;
    state_.statusDot = true;
  }
}

void MenuModel::afterJourney(MenuDoor::HealthReading reading, std::optional<bool> warranted) {
  lastWarranted_ = warranted;
  if (started_) decideLaunchJourney(warranted);
  applyHealth(reading);
  applyMenuMode();
  auto fault = reading.fault;
  if (state_.alert || state_.unreachable) {
    finishRefresh(fault);
    return;
  }
  call<wire::GatewayResponse>(
      wire::GatewayResponse::failure(kit::DoorFaults::silentMessage(seams_.silence)),
      [](MenuDoor& d) { return d.frontState(); },
      [fault](MenuModel& m, wire::GatewayResponse reply, bool) {
        auto front = reply.as<wire::reply::FrontState>();
        m.state_.lastFront = front ? front->value : wire::FrontRecording::full;
        m.finishRefresh(fault);
      });
}

void MenuModel::finishRefresh(std::optional<kit::DoorFault> fault) {
  noteRefusal(fault);
  refreshing_ = false;
  publish();
  if (refreshAgain_) {
    refreshAgain_ = false;
    refresh();
  }
}

void MenuModel::applyMenuMode() {
  state_.setupMode = journeyVisible_ || lastWarranted_.value_or(false);
  syncUpdateRow();
}

void MenuModel::noteRefusal(std::optional<kit::DoorFault> fault) {
  if (fault != kit::DoorFault::refused) {
    refusedSince_.reset();
    reportedRefusal_ = false;
    return;
  }
  auto now = seams_.main->now();
  if (!refusedSince_) refusedSince_ = now;
  double seconds = std::chrono::duration<double>(now - *refusedSince_).count();
  if (kit::RefusalNotice::decide(fault, seconds, reportedRefusal_) == kit::RefusalNotice::Action::report) {
    reportedRefusal_ = true;
    seams_.door->log("[quorvan-menu] the daemon has been up and refusing this connection for " +
                     std::to_string(static_cast<int>(kit::RefusalNotice::settleWindow)) +
                     "s \u2014 it is judging this process's code identity, which no reconnect can change. This menu "
                     "must be restarted to talk to it again (m:227).");
  }
}

void MenuModel::pause(wire::ControlRequest request) {
  std::string verb(request.verb());
  call<wire::GatewayResponse>(
      wire::GatewayResponse::failure(kit::DoorFaults::silentMessage(seams_.silence)),
      [request](MenuDoor& d) { return d.control(request); },
      [verb](MenuModel& m, wire::GatewayResponse reply, bool) {
        if (reply.as<wire::reply::Ok>()) {
        } else if (auto u = reply.as<wire::reply::Unimplemented>()) {
          m.seams_.door->note(verb + " refused \u2014 this daemon does not accept " + u->verb);
        } else if (auto f = reply.as<wire::reply::Failure>()) {
          m.seams_.door->note(verb + " refused \u2014 " + f->message);
        } else {
          m.seams_.door->note(verb + " answered with an unexpected reply shape");
        }
        m.refresh();
      });
}

void MenuModel::pauseQuarter() { pause(wire::ControlRequest::PauseFor{15}); }
void MenuModel::pauseHour() { pause(wire::ControlRequest::PauseFor{60}); }
void MenuModel::pauseForever() { pause(wire::ControlRequest::Pause{}); }
void MenuModel::resumeNow() { pause(wire::ControlRequest::Resume{}); }

void MenuModel::openStats() {
  if (seams_.openWindow) seams_.openWindow(kit::WindowDoor::Pane::stats, false);
}
void MenuModel::openSettings() {
  if (seams_.openWindow) seams_.openWindow(kit::WindowDoor::Pane::settings, false);
}
void MenuModel::openRecovery() {
  if (seams_.openWindow) seams_.openWindow(kit::WindowDoor::Pane::recovery, false);
}
void MenuModel::openStatus() {
  // The row opens what it names: a recording line the place where what is recorded is
  // set, also while the setup is not finished (the setup's own row opens the setup).
  if (state_.statusDot && !state_.paused) {
    if (seams_.openWindow) seams_.openWindow(kit::WindowDoor::Pane::recordingControl, false);
    return;
  }
  if (state_.setupUnfinished || state_.setupMode) return openOnboarding();
  if (state_.statusTitle.find(MenuRows::recoveryPlace) != std::string::npos) return openRecovery();
  if (seams_.openWindow) seams_.openWindow(kit::WindowDoor::Pane::recordingControl, false);
}
void MenuModel::openOnboarding() {
  if (seams_.openWindow) seams_.openWindow(kit::WindowDoor::Pane::onboarding, true);
}

void MenuModel::startDaemon() {
  if (!seams_.startDaemon || quitting_) return;
  auto start = seams_.startDaemon;
  call<bool>(false, [start](MenuDoor&) { return start(); }, [](MenuModel& m, bool started, bool answered) {
    if (!started && answered) m.seams_.door->log("[quorvan-menu] the daemon could not be started from the menu");
    m.refreshSoon();
  });
}

void MenuModel::menuWillOpen() {
  // Rows appear or vanish only now, while the menu is still counted closed.
  menuOpen_ = false;
  ++tickerRun_;
  state_.postponedSentence = seams_.door->postponedSentence();
  state_.migrationReport = state_.postponedSentence ? seams_.door->postponedReport() : std::nullopt;
  state_.previousBuild = seams_.previousBuild ? seams_.previousBuild() : std::nullopt;
  if (seams_.migrationOwed) state_.migrationOwed = seams_.migrationOwed();
  state_.migrating = seams_.migrating && seams_.migrating();
  syncModelsLine();
  publish();
  refresh();
}

void MenuModel::syncModelsLine() {
  const auto progress = seams_.door->modelsProgress();
  const auto line = kit::LocalModelsMenuLine::line(progress);
  if (!menuOpen_) {
    if (line) {
      state_.models = ModelsLine{line->title, line->fraction, false};
    } else {
      state_.models.reset();
    }
    return;
  }
  // Open: a row is never added or taken away under the pointer, only updated; a pass
  // that ends with every download done fills the row to its end until the menu closes.
  if (!state_.models) return;
  if (line) {
    state_.models = ModelsLine{line->title, line->fraction, false};
  } else if (progress && progress->allDownloadsDone()) {
    state_.models->complete = true;
  }
}

void MenuModel::armTicker() {
  std::weak_ptr<MenuModel*> weak = self_;
  const auto run = tickerRun_;
  seams_.main->postAfter(tickEvery, [weak, run] {
    auto self = weak.lock();
    if (!self || !*self) return;
    MenuModel& m = **self;
    if (!m.menuOpen_ || run != m.tickerRun_) return;
    const auto before = m.state_;
    m.syncModelsLine();
    m.syncUpdateRow();
    if (!(m.state_ == before)) m.publish();
    m.armTicker();
  });
}

void MenuModel::checkForUpdate() {
  if (!seams_.checkUpdate) {
    auto sentence = update::UpdateMenuAnswer{update::UpdateMenuAnswer::NoFeed{}}.sentence();
    if (sentence && seams_.alert) seams_.alert(*sentence);
    return;
  }
  std::weak_ptr<MenuModel*> weak = self_;
  seams_.checkUpdate([weak](const update::UpdateMenuAnswer& answer) {
    auto self = weak.lock();
    if (!self || !*self) return;
    auto sentence = answer.sentence();
    if (sentence && (*self)->seams_.alert) (*self)->seams_.alert(*sentence);
  });
}

void MenuModel::installUpdateNow() {
  if (seams_.installUpdate) seams_.installUpdate();
}

void MenuModel::migrateNow() {
  if (!seams_.migrate) return;
  std::weak_ptr<MenuModel*> weak = self_;
  seams_.migrate([weak](const std::string& sentence) {
    auto self = weak.lock();
    if (self && *self && (*self)->seams_.alert) (*self)->seams_.alert(sentence);
  });
}

void MenuModel::usePreviousVersion() {
  if (seams_.usePrevious && state_.previousBuild) seams_.usePrevious();
}

void MenuModel::showMigrationReport() {
  if (seams_.showFile && state_.migrationReport) seams_.showFile(*state_.migrationReport);
}

void MenuModel::setMigrationOwed(bool owed) {
  if (state_.migrationOwed == owed) return;
  state_.migrationOwed = owed;
  publish();
}

void MenuModel::setClockBehind(const std::string& sentence) {
  if (state_.clockBehind == sentence) return;
  state_.clockBehind = sentence;
  publish();
}

void MenuModel::quitAll(wire::ShutdownReason reason) {
  if (quitting_) return;
  quitting_ = true;
  // The settings app's windows would show a product that is gone: it ends first (on
  // the worker: it is given a moment to go). The daemon then marks the quit and exits;
  // whatever it answers, or if it stays silent, this process ends after the one bounded
  // wait.
  // After a Cancel install the daemon is told first: consent taken back ends recording
  // before anything else is waited for (the settings app, which asked, knows it ends).
  auto settings = seams_.quitSettings;
  call<wire::GatewayResponse>(wire::GatewayResponse::failure("silent"),
                              [settings, reason](MenuDoor& d) {
                                const bool daemonFirst = reason == wire::ShutdownReason::cancelInstall;
                                if (settings && !daemonFirst) settings();
                                auto answer = d.control(wire::ControlRequest::Shutdown{
                                    std::string(wire::ShutdownReasons::word(reason))});
                                if (settings && daemonFirst) settings();
                                return answer;
                              },
                              [](MenuModel& m, wire::GatewayResponse, bool) {
                                if (m.seams_.terminate) m.seams_.terminate();
                              });
}

void MenuModel::reopen() {
  if (quitting_) return;
  const bool visible = journeyVisible_;
  call<std::optional<bool>>(std::nullopt, [](MenuDoor& d) { return d.journeyWarranted(); },
                            [visible](MenuModel& m, std::optional<bool> warranted, bool) {
                              if (!m.seams_.openWindow) return;
                              if (visible || warranted == true) {
                                m.seams_.openWindow(kit::WindowDoor::Pane::onboarding, false);
                              } else if (warranted == false) {
                                m.seams_.openWindow(kit::WindowDoor::Pane::settings, false);
                              }
                            });
}

void MenuModel::setJourneyVisible(bool visible) {
  journeyVisible_ = visible;
  applyMenuMode();
  publish();
  refreshSoon();
}

bool MenuModel::journeyShown(const std::optional<std::string>& object) { return object && *object == "1"; }

void MenuModel::frontChanged(wire::FrontRecording front) {
  state_.lastFront = front;
  publish();
}

void MenuModel::updateEvent(const update::UpdateMenuLine::AnyEvent& event) {
  updateState_ = update::UpdateMenuLine::next(updateState_, event);
  syncUpdateRow();
  publish();
}

void MenuModel::setMenuOpen(bool open) {
  if (open == menuOpen_) return;
  menuOpen_ = open;
  ++tickerRun_;
  if (open) {
    armTicker();
    return;
  }
  syncModelsLine();
  syncUpdateRow();
  publish();
}

void MenuModel::syncUpdateRow() {
  auto line = update::UpdateMenuLine::line(updateState_);
  // A row never appears or vanishes under the user's pointer: while the menu is open
  // only the title of a row already shown follows the state.
  if (menuOpen_) {
    if (state_.updateLine && line) state_.updateLine->title = line->title;
    return;
  }
  state_.updateLine = line;
}

void MenuModel::publish() {
  if (changed_) changed_();
}

}  // namespace quorvan::menu
