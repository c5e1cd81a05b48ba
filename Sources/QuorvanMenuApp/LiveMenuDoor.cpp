#include "QuorvanMenuApp/LiveMenuDoor.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/OnboardingTrigger.h"
#include "QuorvanKit/StopRecord.h"
#include "QuorvanUpdate/PostponedUpdate.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::menu {

namespace {
// The daemon's stop record and start failure lie beside its supervisor's restart wait.
std::string besideTheWait(const std::string& wait, std::string_view fileSuffix, std::string (*fallback)() noexcept) {
  const std::string_view suffix = kit::RestartWait::fileSuffix;
  if (!wait.ends_with(suffix)) return fallback();
  return wait.substr(0, wait.size() - suffix.size()) + std::string(fileSuffix);
}

std::shared_ptr<kit::XPCClient> quickClient(const std::string& service) {
  kit::XPCClient::Options options;
  options.firstAttemptLimit = LiveMenuDoor::pulseLimit;
  return std::make_shared<kit::XPCClient>(service, options);
}
}  // namespace

LiveMenuDoor::LiveMenuDoor(std::shared_ptr<kit::XPCClient> client, std::string supportParent,
                           std::shared_ptr<kit::XPCClient> pulseClient, std::string restartWaitPath,
                           ManagerRestart managerRestart, std::string supervisor)
    : client_(std::move(client)),
      pulseClient_(pulseClient ? std::move(pulseClient) : quickClient(client_->machServiceName())),
      supportParent_(std::move(supportParent)),
      productFolder_(wire::ClientInstance::supportRoot(supportParent_)),
      restartWaitPath_(std::move(restartWaitPath)),
      stopRecordPath_(besideTheWait(restartWaitPath_, kit::StopRecord::fileSuffix, kit::StopRecord::defaultPath)),
      startFailurePath_(besideTheWait(restartWaitPath_, kit::StartFailure::fileSuffix, kit::StartFailure::defaultPath)),
      managerRestart_(std::move(managerRestart)),
      supervisor_(std::move(supervisor)),
      relay_(wire::DiagnosticSource::menu, client_) {}

MenuDoor::HealthReading LiveMenuDoor::withRestartWait(HealthReading reading) const {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (const auto wait = kit::StartFailure::waitingNow(startFailurePath_, now)) reading.waiting = wait->cause;
  if (!reading.reply.as<wire::reply::Failure>()) return reading;
  if (const auto wait = kit::RestartWait::read(restartWaitPath_, now, supervisor_)) {
    reading.restarting = wait->notice.waitingSentence(wait->secondsLeft(now));
    // A cause that lasts (the data folder is a file) is said with where the log is.
    if (const auto failure = kit::StartFailure::read(startFailurePath_, now)) *reading.restarting += " " + failure->sentence();
  } else if (managerRestart_ &&
             (reading.fault == kit::DoorFault::absent || reading.fault == kit::DoorFault::refused)) {
    reading.restarting = managerRestart_();
  }
  if (!reading.restarting && !reading.waiting && reading.fault == kit::DoorFault::absent) {
    if (const auto stop = kit::StopRecord::read(stopRecordPath_)) reading.stopped = stop->sentence();
  }
  return reading;
}

MenuDoor::HealthReading LiveMenuDoor::health() {
  std::lock_guard<std::mutex> g(exchange_);
  auto reply = client_->sendTimed(wire::ReadRequest::Health{}).response;
  return withRestartWait({std::move(reply), client_->lastDoorFault()});
}

MenuDoor::HealthReading LiveMenuDoor::pulse() {
  std::lock_guard<std::mutex> g(pulseExchange_);
  auto reply = pulseClient_->sendTimed(wire::ReadRequest::Health{}).response;
  return withRestartWait({std::move(reply), pulseClient_->lastDoorFault()});
}

std::optional<std::string> LiveMenuDoor::daemonBuild() {
  std::lock_guard<std::mutex> g(exchange_);
  const auto reply = client_->sendTimed(wire::ReadRequest::DaemonBuild{}).response;
  if (const auto* text = reply.as<wire::reply::Text>()) return text->value;
  return std::nullopt;
}

std::optional<bool> LiveMenuDoor::journeyWarranted() {
  return journeyWarranted(
      [this](const wire::GatewayRequest& r) {
        std::lock_guard<std::mutex> g(exchange_);
        return client_->sendTimed(r).response;
      },
      supportParent_, startFailurePath_, deviceRecord_);
}

std::optional<bool> LiveMenuDoor::journeyWarranted(
    const std::function<wire::GatewayResponse(const wire::GatewayRequest&)>& ask, const std::string& supportParent,
    const std::string& startFailurePath, const std::string& deviceRecord) {
  namespace trigger = kit::OnboardingTrigger;
  // While the daemon waits for its data folder (a disk not mounted yet, or read-only)
  // the receipts in it cannot be read, so whether setup is owed cannot be told; and the
  // journey would write its receipts onto the empty mount point.
  if (waitsForTheDataFolder(startFailurePath) || dataFolderAway(supportParent, deviceRecord)) return std::nullopt;
  if (!kit::TermsReceipt::isAgreed(kit::TermsReceipt::path(supportParent))) return true;
  const std::string productFolder = wire::ClientInstance::supportRoot(supportParent);
  const bool storePresent =
      kit::MarkerFile::exists(productFolder + "/" + std::string(wire::ClientInstance::databaseName));
  const bool recoveryPassed = kit::RecoveryKeyReceipt::isPassed(kit::RecoveryKeyReceipt::path(supportParent));
  const bool micWaived = kit::MicrophoneWaiver::isWaived(kit::MicrophoneWaiver::path(supportParent));
  auto reply = ask(wire::ReadRequest::Grants{});
  auto grants = reply.as<wire::reply::Grants>();
  if (!grants) {
    if (storePresent) return std::nullopt;
    return trigger::shouldOpenJourney(false, std::nullopt, std::nullopt, recoveryPassed, true, micWaived);
  }
  for (auto kind : trigger::requiredKinds) {
    if (kind == trigger::microphoneKind && micWaived) continue;
    if (!trigger::granted(grants->value, kind)) {
      return trigger::shouldOpenJourney(storePresent, grants->value, std::nullopt, recoveryPassed, true, micWaived);
    }
  }
  // Setup finished with no AI app plugged in: no hello is waited for.
  if (kit::AgentsLater::isMarked(kit::AgentsLater::path(supportParent)))
    return trigger::shouldOpenJourney(storePresent, grants->value, true, recoveryPassed, true, micWaived);
  wire::ReadRequest::GetByType hello;
  hello.type = std::string(trigger::helloKind);
  hello.path = std::string(trigger::helloScope);
  auto received = trigger::helloReceived(ask(hello));
  return trigger::shouldOpenJourney(storePresent, grants->value, received, recoveryPassed, true, micWaived);
}

std::optional<bool> LiveMenuDoor::termsAgreed() {
  if (waitsForTheDataFolder(startFailurePath_) || dataFolderAway(supportParent_, deviceRecord_)) return std::nullopt;
  return kit::TermsReceipt::isAgreed(kit::TermsReceipt::path(supportParent_));
}

bool LiveMenuDoor::dataFolderAway(const std::string& supportParent, const std::string& deviceRecord) {
  if (deviceRecord.empty() || !kit::MarkerFile::exists(deviceRecord)) return false;
  struct stat st {};
  return ::stat(wire::ClientInstance::supportRoot(supportParent).c_str(), &st) != 0 && errno == ENOENT;
}

std::string LiveMenuDoor::defaultDeviceRecord() noexcept {
  try {
    return engine::UserFolders::current().logsDir() + "/" + std::string(wire::ClientInstance::dataFolderDeviceRecordName);
  } catch (...) {
    return {};
  }
}

bool LiveMenuDoor::waitsForTheDataFolder(const std::string& startFailurePath) {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return kit::StartFailure::waitingNow(startFailurePath, now).has_value();
}

std::optional<std::string> LiveMenuDoor::postponedSentence() {
  return update::PostponedUpdate(productFolder_).sentence();
}

std::optional<std::string> LiveMenuDoor::postponedReport() {
  const auto record = update::PostponedUpdate(productFolder_).record();
  return record ? record->log : std::nullopt;
}

std::optional<kit::LocalModelsProgress> LiveMenuDoor::modelsProgress() {
  return kit::LocalModelsProgress::read(kit::LocalModelsProgress::path(supportParent_));
}

wire::GatewayResponse LiveMenuDoor::frontState() {
  std::lock_guard<std::mutex> g(exchange_);
  return client_->sendTimed(wire::ReadRequest::FrontState{}).response;
}

wire::GatewayResponse LiveMenuDoor::control(const wire::ControlRequest& request) {
  std::lock_guard<std::mutex> g(exchange_);
  return client_->sendTimed(request).response;
}

void LiveMenuDoor::note(const std::string& line) { relay_.note(line); }

void LiveMenuDoor::log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void LiveMenuDoor::subscribe(std::function<void(wire::FrontRecording)> onFront) {
  client_->subscribe([onFront = std::move(onFront)](const wire::GatewayEvent& event) {
    if (auto front = std::get_if<wire::GatewayEvent::FrontState>(&event.value)) onFront(front->value);
  });
}

void LiveMenuDoor::ensureSubscribed() { client_->ensureSubscribed(); }

}  // namespace quorvan::menu
