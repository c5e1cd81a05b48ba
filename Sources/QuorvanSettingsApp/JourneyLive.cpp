#include "QuorvanSettingsApp/JourneyLive.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "QuorvanKit/InstallUndo.h"
#include "QuorvanKit/FirstRunWarm.h"
#include "QuorvanKit/LocalModelsDoor.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/OnboardingTrigger.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanKit/StopRecord.h"
#include "QuorvanKit/UserDefaults.h"
#include "QuorvanSettingsApp/JourneyWiringReceipt.h"
#include "QuorvanUpdate/BoundedDoorCall.h"
#include "QuorvanUpdate/InstallRoot.h"
#include "QuorvanUpdate/UpdateFeed.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/QuorvanClient.h"
#include "QuorvanWire/ShutdownReason.h"

namespace quorvan::settings {

namespace trigger = kit::OnboardingTrigger;
using Progress = kit::LocalModelsProgress;

bool endSetupWriter(std::int32_t pid, std::chrono::milliseconds grace, const std::string& procRoot) {
  if (!Progress::isAlive(pid)) return true;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(procRoot + "/" + std::to_string(pid) + "/exe", ec);
  // A recycled pid or a foreign process is never signalled.
  if (ec || exe.filename().string().rfind("quorvan-menu", 0) != 0) return false;
  const auto gone = [pid](std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (!Progress::isAlive(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !Progress::isAlive(pid);
  };
  ::kill(pid, SIGTERM);
  if (gone(grace)) return true;
  ::kill(pid, SIGKILL);
  return gone(std::chrono::seconds(1));
}

RecorderStop stopRecorder(const LiveJourneyParts& parts) {
  const auto log = [](const std::string& l) { kit::SetupLog::line(l); };
  const auto gone = [&parts](std::chrono::milliseconds within) {
    if (!parts.recorderRunning) return true;
    const auto until = std::chrono::steady_clock::now() + within;
    while (parts.recorderRunning()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  };
  if (parts.recorderRunning && !parts.recorderRunning()) {
    log("cancel-install: Quorvan's recorder had stopped already");
    return RecorderStop::alreadyStopped;
  }
  if (parts.seams.client) {
    const auto answer = parts.seams.client->send(wire::ControlRequest{wire::ControlRequest::Shutdown{
        std::string(wire::ShutdownReasons::word(wire::ShutdownReason::cancelInstall))}});
    const bool ok = answer.as<wire::reply::Ok>() != nullptr;
    log(std::string("cancel-install: asked Quorvan's recorder to stop over the gateway \u2014 ") +
        (ok ? "it agreed" : "no answer"));
    if (ok && gone(parts.recorderStopWait)) return RecorderStop::stoppedWhenAsked;
  }
  if (parts.stopRecorderService) {
    const bool stopped = parts.stopRecorderService();
    log(std::string("cancel-install: asked the service manager to stop Quorvan's recorder \u2014 ") +
        (stopped ? "it did" : "it could not"));
    if (stopped && gone(parts.recorderStopWait)) return RecorderStop::stoppedByServiceManager;
  }
  // It may have stopped by itself meanwhile: its own watch stops it once the receipt is gone.
  if (parts.recorderRunning && !parts.recorderRunning()) return RecorderStop::alreadyStopped;
  log("cancel-install: Quorvan's recorder could NOT be stopped from here");
  return RecorderStop::couldNotStop;
}

JourneyEffects liveJourneyEffects(const LiveJourneyPlaces& places, LiveJourneyParts parts) {
  JourneyEffects fx;
  const std::string support = places.supportParent;
  const std::string root = wire::ClientInstance::supportRoot(support);
  auto door = std::make_shared<SettingsDoor>(parts.seams);
  auto seams = parts.seams;
  auto life = std::make_shared<int>(0);  // the effects live as long as the model holds them
  const auto race = parts.race;

  fx.grants = [seams, race](JourneyEffects::Answer<std::optional<GrantPair>> done) {
    update::BoundedDoorCall::run<wire::GatewayResponse>(
        seams.main, *seams.work, race, wire::GatewayResponse::failure("no answer"),
        [client = seams.client] { return client ? client->send(wire::ReadRequest::Grants{}) : wire::GatewayResponse::failure("none"); },
        [done](wire::GatewayResponse r, bool) {
          const auto* g = r.as<wire::reply::Grants>();
          if (!g) return done(std::nullopt);
          done(GrantPair{trigger::granted(g->value, trigger::screenRecordingKind),
                         trigger::granted(g->value, trigger::accessibilityKind),
                         trigger::granted(g->value, trigger::microphoneKind),
                         trigger::denied(g->value, trigger::microphoneKind)});
        });
  };
  fx.storePresent = [root] { return kit::MarkerFile::exists(root + "/" + std::string(wire::ClientInstance::databaseName)); };
  fx.phrase = [door, life](JourneyEffects::Answer<RecoveryRead> done) {
    door->ask(wire::ControlRequest::RevealPhrase{}, life, [done](const wire::GatewayResponse& r) {
      if (const auto* p = r.as<wire::reply::Phrase>()) return done(RecoveryWords{p->value});
      if (const auto* f = r.as<wire::reply::Failure>()) return done(RecoveryFailed{f->message});
      done(RecoveryFailed{"recovery phrase unavailable"});
    });
  };
  fx.recoveryPassed = [support] { return kit::RecoveryKeyReceipt::isPassed(kit::RecoveryKeyReceipt::path(support)); };
  // Nothing is written in the data folder while the daemon waits for it (a disk not
  // mounted yet, or read-only): the receipt would make the folder on the empty mount
  // point, hidden under the disk once it comes.
  fx.markRecoveryPassed = [support]() -> std::optional<std::string> {
    if (kit::StartFailure::waitingNow()) return std::nullopt;
    return kit::RecoveryKeyReceipt::markPassed(kit::RecoveryKeyReceipt::path(support));
  };
  fx.termsAgreed = [support] { return kit::TermsReceipt::isAgreed(kit::TermsReceipt::path(support)); };
  fx.markTermsAgreed = [support]() -> std::optional<std::string> {
    if (kit::StartFailure::waitingNow()) return std::nullopt;
    return kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(support));
  };
  fx.setAutoInstall = [home = places.home](bool on) {
    kit::UpdateOptIn::write(on, wire::ClientInstance::menubarID, home);
  };
  // An installation updates itself when its install.json names a feed and it runs
  // through its `current` link (the menu's updater asks the same of it).
  fx.canUpdate = [root = places.installRoot] {
    if (root.empty()) return false;
    std::ifstream in(root + "/share/quorvan/install.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!update::UpdateSource::fromInstallJson(text)) return false;
    const auto around = update::InstallRoot::around(root);
    std::error_code ec;
    return around && std::filesystem::is_symlink(around->base() + "/current", ec);
  };
  fx.requestGrant = [door, life](const std::string& kind, std::function<void()> then) {
    door->ask(wire::ControlRequest::RequestGrant{kind}, life, [then](const wire::GatewayResponse&) {
      if (then) then();
    });
  };
  fx.localModels = [support] { return Progress::read(Progress::path(support)); };
  fx.measureAppSize = [installRoot = places.installRoot]() -> std::optional<std::int64_t> {
    if (installRoot.empty()) return std::nullopt;
    return LocalModelsScreen::installBytes(installRoot);
  };
  fx.hello = [seams, race](JourneyEffects::Answer<std::optional<bool>> done) {
    wire::ReadRequest::GetByType read;
    read.type = std::string(trigger::helloKind);
    read.path = std::string(trigger::helloScope);
    update::BoundedDoorCall::run<wire::GatewayResponse>(
        seams.main, *seams.work, race, wire::GatewayResponse::failure("no answer"),
        [client = seams.client, read] { return client ? client->send(read) : wire::GatewayResponse::failure("none"); },
        [done](wire::GatewayResponse r, bool) { done(trigger::helloReceived(r)); });
  };
  fx.warm = [support, build = places.build.value_or("?")] {
    return kit::FirstRunWarm::isWarmAt(kit::FirstRunWarm::path(support), build);
  };
  fx.installRemoves = [home = places.home, support] {
    std::vector<std::string> out;
    for (const auto& item : kit::InstallUndo::removes(home, support)) out.push_back(item.line);
    return out;
  };
  fx.installKeeps = [home = places.home, support] { return kit::InstallUndo::keeps(home, support); };
  fx.cancelInstall = [support, home = places.home, parts](const std::optional<Progress>& progress,
                                                         JourneyEffects::Answer<CancelOutcome> done) {
    auto main = parts.seams.main;
    parts.seams.work->run([support, home, parts, progress, main, done] {
      const std::string path = Progress::path(support);
      const std::string receipt = kit::LocalModelsDoor::receiptPath(support);
      std::remove(receipt.c_str());  // an old receipt must not pass for this answer
      // The download's writer as the cancel was asked: the menu-bar app this cancel is for.
      const auto asked = progress ? progress : Progress::read(path);
      // What would start or record at the next login goes first, before any process is
      // asked to end: the menu quits the whole product, this app with it, once it has
      // done its part, and may do so before this worker runs again.
      const auto logLine = [](const std::string& l) { kit::SetupLog::line(l); };
      auto firstRemoved = kit::InstallUndo::carryOut(home, support, logLine);
      kit::SetupLog::line("cancel-install: asking the menu app to stop and undo");
      if (parts.notifier) kit::LocalModelsDoor::postCancel(*parts.notifier);
      if (parts.holdAfterAsking.count() > 0) std::this_thread::sleep_for(parts.holdAfterAsking);
      CancelOutcome outcome;
      outcome.receiptSeen = kit::LocalModelsDoor::awaitReceipt(receipt, parts.receiptWait, std::chrono::milliseconds(250));
      kit::SetupLog::line(std::string("cancel-install: menu app receipt ") +
                          (outcome.receiptSeen ? "seen" : "NOT seen within 10s"));
      // A progress file another live menu-bar app has written since is a later launch's
      // (the next login, begun while this cancel still waited): that launch, its
      // download and its recorder are not this cancel's to end or undo.
      const auto laterOf = [&asked](const std::optional<Progress>& now) {
        return now && asked && now->pid != asked->pid && Progress::isAlive(now->pid);
      };
      const auto now = Progress::read(path);
      bool laterLaunch = laterOf(now);
      auto record = progress ? progress : now;
      if (!outcome.receiptSeen) {
        // The pass may still be writing: it ends before anything is removed under it.
        const auto fresh = Progress::read(path);
        laterLaunch = laterLaunch || laterOf(fresh);
        const std::int32_t pid = laterLaunch ? asked->pid : fresh ? fresh->pid : record ? record->pid : 0;
        const bool wasRunning = pid > 0 && Progress::isAlive(pid);
        outcome.passEnded = endSetupWriter(pid, parts.writerGrace);
        outcome.writerStopped = wasRunning && outcome.passEnded;
        kit::SetupLog::line("cancel-install: the download's writer " +
                            std::string(outcome.passEnded ? "is stopped" : "could NOT be stopped; nothing is undone"));
        if (!laterLaunch) {
          if (fresh) record = fresh;
          // The menu would have ended the whole product: the recorder is stopped here.
          outcome.recorder = stopRecorder(parts);
        }
      }
      // Its download may be putting the same models in place now: nothing of them is
      // removed under it.
      if (laterLaunch)
        kit::SetupLog::line("cancel-install: the download's progress is a later launch's now (another menu app, not "
                            "pid " + std::to_string(asked->pid) +
                            ", the one asked, writes it): that launch, its download and its recorder are left alone");
      else if (outcome.passEnded) {
        const auto receipts = record ? record->installed : Progress::Receipts{};
        // What is on disk, and of that what the undo carried out: a folder never made is
        // not said to be removed.
        const auto plan = kit::LocalModelsUndo::onDisk(kit::LocalModelsUndo::planNow(receipts));
        auto performer = parts.performer;
        if (!performer.log) performer.log = [](const std::string& l) { kit::SetupLog::line(l); };
        outcome.removed = kit::LocalModelsUndo::describe(kit::LocalModelsUndo::perform(plan, performer));
        std::remove(path.c_str());
      }
      // Whatever the download left, nothing may start or record at the next login: what
      // came back meanwhile goes too (the undo is the same on both sides, and idempotent).
      for (auto& line : firstRemoved) outcome.removed.push_back(std::move(line));
      if (!laterLaunch)
        for (auto& line : kit::InstallUndo::carryOut(home, support, logLine)) outcome.removed.push_back(std::move(line));
      std::remove(receipt.c_str());
      main->post([done, outcome] { done(outcome); });
    });
  };
  fx.wakeWriter = parts.wakeWriter ? parts.wakeWriter : [] {
    kit::SetupLog::line("wake: no application for " + std::string(wire::ClientInstance::menubarID) + "; nothing to open");
  };
  fx.now = [] { return static_cast<double>(std::time(nullptr)); };
  fx.loadWired = [support] { return JourneyWiringReceipt::read(JourneyWiringReceipt::path(support)); };
  fx.saveWired = [support](const std::vector<std::string>& ids) {
    JourneyWiringReceipt::write(ids, JourneyWiringReceipt::path(support));
  };
  fx.microphoneWaived = [support] { return kit::MicrophoneWaiver::isWaived(kit::MicrophoneWaiver::path(support)); };
  fx.markMicrophoneWaived = [support] { kit::MicrophoneWaiver::markWaived(kit::MicrophoneWaiver::path(support)); };
  fx.markAgentsLater = [support] { kit::AgentsLater::mark(kit::AgentsLater::path(support)); };
  fx.log = [](const std::string& line) { kit::SetupLog::line(line); };
  return fx;
}

}  // namespace quorvan::settings
