#include "QuorvanMenuApp/LiveMenuDoor.h"

#include <cstdio>

#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/OnboardingTrigger.h"
#include "QuorvanUpdate/PostponedUpdate.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::menu {

LiveMenuDoor::LiveMenuDoor(std::shared_ptr<kit::XPCClient> client, std::string support)
    : client_(std::move(client)), support_(std::move(support)), relay_(wire::DiagnosticSource::menu, client_) {}

MenuDoor::HealthReading LiveMenuDoor::health() {
  std::lock_guard<std::mutex> g(exchange_);
  auto reply = client_->sendTimed(wire::ReadRequest::Health{}).response;
  return {std::move(reply), client_->lastDoorFault()};
}

std::optional<bool> LiveMenuDoor::journeyWarranted() {
  return journeyWarranted(
      [this](const wire::GatewayRequest& r) {
        std::lock_guard<std::mutex> g(exchange_);
        return client_->sendTimed(r).response;
      },
      support_);
}

std::optional<bool> LiveMenuDoor::journeyWarranted(
    const std::function<wire::GatewayResponse(const wire::GatewayRequest&)>& ask, const std::string& support) {
  namespace trigger = kit::OnboardingTrigger;
  if (!kit::TermsReceipt::isAgreed(kit::TermsReceipt::path(support))) return true;
  const bool storePresent = kit::MarkerFile::exists(support + "/" + std::string(wire::ClientInstance::databaseName));
  const bool recoveryPassed = kit::RecoveryKeyReceipt::isPassed(kit::RecoveryKeyReceipt::path(support));
  const bool micWaived = kit::MicrophoneWaiver::isWaived(kit::MicrophoneWaiver::path(support));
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
  wire::ReadRequest::GetByType hello;
  hello.type = std::string(trigger::helloKind);
  hello.path = std::string(trigger::helloScope);
  auto received = trigger::helloReceived(ask(hello));
  return trigger::shouldOpenJourney(storePresent, grants->value, received, recoveryPassed, true, micWaived);
}

std::optional<std::string> LiveMenuDoor::postponedSentence() { return update::PostponedUpdate(support_).sentence(); }

std::optional<kit::LocalModelsProgress> LiveMenuDoor::modelsProgress() {
  return kit::LocalModelsProgress::read(support_ + "/" + std::string(kit::LocalModelsProgress::progressFileName));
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

}  // namespace quorvan::menu
