#include "QuorvanMenuApp/UpdateHost.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "QuorvanMenuApp/LiveMigrationDance.h"
#include "QuorvanUpdate/InstallRoot.h"
#include "QuorvanUpdate/PostponedUpdate.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::menu {

std::chrono::seconds DailyClock::firstDelay(std::optional<std::int64_t> lastCheck, std::int64_t now,
                                            std::chrono::seconds every) {
  if (!lastCheck) return std::chrono::seconds(0);
  auto elapsed = now - *lastCheck;
  if (elapsed < 0) elapsed = 0;
  if (elapsed > every.count()) elapsed = every.count();
  return std::chrono::seconds(every.count() - elapsed);
}

namespace {
std::string isoNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}
}  // namespace

UpdateHost::UpdateHost(Seams seams) : seams_(std::move(seams)), self_(std::make_shared<UpdateHost*>(this)) {
  auto system = seams_.system ? seams_.system : update::UpdateLogRelay::System(update::UpdateLogRelay::systemLog);
  relay_ = std::make_shared<update::UpdateLogRelay>(seams_.client, system);
  hold_ = std::make_shared<update::MigrationHold>(std::make_shared<update::LiveMeetingReporter>(seams_.client));
  auto relay = relay_;
  gate_ = std::make_shared<update::UpdateInstallGate>(update::UpdateInstallGate::Seams{
      seams_.main, seams_.work, hold_, [relay](const std::string& l) { relay->note(l); },
      [system](const std::string& l) { system(l); }, update::UpdateDoorDeadlines::shipped()});
  gate_->onRow([this](const update::UpdateMenuLine::AnyEvent& e) {
    if (seams_.row) seams_.row(e);
  });
}

UpdateHost::~UpdateHost() { *self_ = nullptr; }

void UpdateHost::start() {
  std::weak_ptr<UpdateHost*> weak = self_;
  migrate(true, [weak](const std::string&) {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->buildUpdater();
  });
}

void UpdateHost::migrate(bool atLaunch, std::function<void(const std::string&)> then) {
  if (migrating_) return;
  migrating_ = true;
  hold_->setRunning(true);
  std::weak_ptr<UpdateHost*> weak = self_;
  const Seams s = seams_;
  auto relay = relay_;
  auto client = seams_.client;
  // The host outlives its worker jobs only through `weak`; the job keeps what it needs.
  // The daemon names its build by the version in its install.json.
  auto answers = [client, build = s.version](std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      const auto reply = client->send(wire::ReadRequest::DaemonBuild{});
      if (const auto* text = reply.as<wire::reply::Text>(); text && text->value == build) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  };
  seams_.work->run([weak, s, relay, client, answers, atLaunch, then] {
    const std::string store = s.productFolder + "/" + std::string(wire::ClientInstance::databaseName);
    update::PostponedUpdate ledger(s.productFolder);
    std::vector<std::string> lines;
    bool serving = false;
    std::string sentence;
    bool owed = false;
    bool retriable = false;
    std::optional<std::string> clockBehind;
    if (atLaunch && ledger.postponed(s.build)) {
      owed = true;
      serving = answers(update::MigrationDance::servingBudget);
      lines.push_back(update::MigrationDance::launchLine(s.build, std::nullopt, std::nullopt,
                                                         "red, postponed for build " + s.build + " (standing marker)"));
      sentence = update::PostponedUpdate::redRow;
    } else {
      LiveMigrationDance::Seams ls;
      ls.buildRoot = s.buildRoot;
      ls.support = s.productFolder;
      ls.meeting = std::make_shared<update::LiveMeetingReporter>(client);
      ls.say = [relay](const std::string& l) { relay->say(l); };
      ls.serves = answers;
      ls.servesStore = [client, build = s.version](std::chrono::seconds within) {
        return update::StoreServing::notServedBy(*client, build, within);
      };
      ls.stopService = s.stopService;
      ls.startService = s.startService;
      ls.socketPath = s.socketPath;
      auto live = std::make_shared<LiveMigrationDance>(ls);
      update::MigrationDance dance(live, store, s.productFolder,
                                   store + ".migrate." + std::to_string(std::time(nullptr)) + ".log", isoNow);
      const auto result = dance.migrateInstalled(s.build);
      auto line = update::MigrationDance::launchLine(s.build, result.pending, live->lastPlanMs(), result.verdict);
      const auto marker = ledger.settle(result.verdict, s.build);
      if (const auto* failed = std::get_if<update::MarkerWrite::Failed>(&marker.value)) {
        line += " · the red marker at " + failed->path + " could NOT be changed — " + failed->because;
      }
      if (result.restoreLine) lines.push_back(*result.restoreLine);
      lines.push_back(line);
      serving = result.serving;
      owed = update::MigrationDance::owed(result.verdict);
      retriable = std::holds_alternative<update::MigrationVerdict::PostponeAndRetry>(result.verdict);
      sentence = update::MigrationDance::answer(result.verdict, result.pending);
      clockBehind = result.clockBehind;
    }
    for (const auto& l : lines) {
      if (serving) relay->say(l);
      else update::UpdateLogRelay::systemLog(l + " · the daemon did not answer on build " + s.build +
                                             ", so this line reached the system log only");
    }
    s.main->post([weak, owed, retriable, sentence, clockBehind, then] {
      auto self = weak.lock();
      if (!self || !*self) return;
      UpdateHost& host = **self;
      if (clockBehind && host.seams_.clockBehind) host.seams_.clockBehind(*clockBehind);
      host.migrationOwed_ = owed;
      host.migrating_ = false;
      host.hold_->setRunning(false);
      if (retriable) {
        host.retryLater();
      } else {
        host.retryPause_ = std::chrono::seconds(0);
        host.retriedFor_ = std::chrono::seconds(0);
      }
      if (host.installWhenMigrated_) {
        host.installWhenMigrated_ = false;
        if (!host.gate_->installNow()) {
          host.relay_->say("install now: the migration ended with no install held — nothing to swap; the next check offers it");
        }
      }
      if (then) then(sentence);
    });
  });
}

void UpdateHost::retryLater() {
  if (retriedFor_ >= retryLimit) {
    relay_->say("migration postponed for a passing cause is no longer retried by itself (a day of tries); Migrate now "
                "runs it");
    return;
  }
  retryPause_ = retryPause_.count() == 0 ? retryFirstPause : std::min(retryPause_ * 2, retryLongestPause);
  retriedFor_ += retryPause_;
  relay_->say("migration postponed for a passing cause · tried again by itself in " +
              std::to_string(retryPause_.count()) + " s");
  std::weak_ptr<UpdateHost*> weak = self_;
  seams_.main->postAfter(retryPause_, [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    UpdateHost& host = **self;
    if (host.migrationOwed_ && !host.migrating_) host.migrate(true, nullptr);
  });
}

void UpdateHost::buildUpdater() {
  if (!seams_.source || seams_.base.empty()) {
    relay_->say("NOT starting the updater: this build's install.json carries no update_feed or update_key, or it does "
                "not run from an install root's current link — it was installed to stay as it is");
    return;
  }
  update::SelfUpdater::Seams u;
  u.main = seams_.main;
  u.work = seams_.work;
  u.source = *seams_.source;
  u.installedBuild = seams_.build;
  u.installedVersion = seams_.version;
  u.base = seams_.base;
  u.gate = gate_;
  u.optedIn = seams_.optedIn;
  u.restart = seams_.restartAfterUpdate;
  auto relay = relay_;
  u.log = [relay](const std::string& l) { relay->say(l); };
  u.row = [this](const update::UpdateMenuLine::AnyEvent& e) {
    if (seams_.row) seams_.row(e);
  };
  u.answer = [this](const update::UpdateMenuAnswer& a) {
    if (!pendingAnswer_) return;
    auto say = std::move(pendingAnswer_);
    pendingAnswer_ = nullptr;
    say(a);
  };
  updater_ = std::make_unique<update::SelfUpdater>(std::move(u));
  relay_->say("updater started · feed " + seams_.source->feed + " · OUR clock, checking once a day · auto-install=" +
              std::string(seams_.optedIn && seams_.optedIn() ? "true" : "false"));
  armDailyClock();
}

void UpdateHost::armDailyClock() {
  const auto every = seams_.testLane ? std::chrono::seconds(60) : update::UpdateCadence::daily;
  const auto delay = DailyClock::firstDelay(seams_.lastCheck ? seams_.lastCheck() : std::nullopt, std::time(nullptr), every);
  relay_->say("daily clock armed · first tick in " + std::to_string(delay.count()) + "s, then every " +
              std::to_string(every.count()) + "s" + (seams_.testLane ? " · TEST LANE, not the shipped cadence" : ""));
  const auto run = ++clockRun_;
  std::weak_ptr<UpdateHost*> weak = self_;
  seams_.main->postAfter(delay, [weak, run] {
    auto self = weak.lock();
    if (self && *self) (*self)->tick(run);
  });
}

void UpdateHost::tick(std::uint64_t run) {
  if (run != clockRun_ || !updater_) return;
  const auto every = seams_.testLane ? std::chrono::seconds(60) : update::UpdateCadence::daily;
  const std::string period = "(every " + std::to_string(every.count()) + "s)";
  const auto phase = updater_->phase();
  if (pendingAnswer_) {
    relay_->say("daily check: tick stood down " + period + " · a menu click is still owed an answer");
  } else if (phase == update::SelfUpdater::Phase::fetching || phase == update::SelfUpdater::Phase::checking) {
    relay_->say("daily check: tick stood down " + period + " · an update is downloading");
  } else if (phase == update::SelfUpdater::Phase::held || phase == update::SelfUpdater::Phase::installed) {
    relay_->say("daily check: tick stood down " + period + " · an update is waiting for a call to end");
  } else {
    relay_->say("daily check: tick fired " + period + " · asking the feed");
    if (seams_.checked) seams_.checked(std::time(nullptr));
    updater_->check(false);
  }
  std::weak_ptr<UpdateHost*> weak = self_;
  seams_.main->postAfter(every, [weak, run] {
    auto self = weak.lock();
    if (self && *self) (*self)->tick(run);
  });
}

void UpdateHost::check(std::function<void(const update::UpdateMenuAnswer&)> answer) {
  if (!updater_) {
    answer({update::UpdateMenuAnswer::NoFeed{}});
    return;
  }
  if (updater_->bitsInFlight()) {
    answer({update::UpdateMenuAnswer::Failed{"an update is already downloading"}});
    return;
  }
  if (pendingAnswer_) pendingAnswer_({update::UpdateMenuAnswer::Failed{"another check just started, try again in a moment"}});
  pendingAnswer_ = std::move(answer);
  relay_->say("check for updates: asked from the menu");
  if (seams_.checked) seams_.checked(std::time(nullptr));
  updater_->check(true);
}

void UpdateHost::accept() {
  if (updater_) updater_->accept();
}

bool UpdateHost::installNow() {
  if (migrating_) {
    installWhenMigrated_ = true;
    return true;
  }
  return gate_->installNow();
}

std::optional<std::string> UpdateHost::previousBuild() const {
  if (seams_.base.empty()) return std::nullopt;
  return update::InstallRoot(seams_.base).previous();
}

void UpdateHost::usePrevious() {
  const auto previous = previousBuild();
  if (!previous) return;
  if (const auto refused = update::InstallRoot(seams_.base).rollback()) {
    relay_->say("going back to build " + *previous + " was refused: " + *refused);
    return;
  }
  relay_->say("went back to build " + *previous + ", kept by the update, while build " + seams_.build +
              "'s migration stands postponed; its daemon and menu app take over");
  if (seams_.restartAfterUpdate) seams_.restartAfterUpdate(*previous);
}

void UpdateHost::migrateNow(std::function<void(const std::string&)> sentence) {
  if (migrating_) {
    sentence(update::MigrationDance::notNow);
    return;
  }
  migrate(false, std::move(sentence));
}

}  // namespace quorvan::menu
