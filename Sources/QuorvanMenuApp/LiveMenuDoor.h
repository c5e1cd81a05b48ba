// LiveMenuDoor: the menu's door over the client kit's gateway client. The health
// question and its fault are read under one lock, so the fault belongs to that very
// exchange even when another call runs beside it. Diagnostic lines go through the
// kit's relay (one at a time, in order); journal lines to standard error, which the
// session's service manager files in the journal.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "QuorvanKit/DiagnosticRelay.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanMenuApp/MenuDoor.h"

namespace quorvan::menu {

class LiveMenuDoor final : public MenuDoor {
 public:
  // `support` is the product's support folder (the store, the receipts).
  LiveMenuDoor(std::shared_ptr<kit::XPCClient> client, std::string support);

  HealthReading health() override;
  std::optional<bool> journeyWarranted() override;
  wire::GatewayResponse frontState() override;
  std::optional<std::string> postponedSentence() override;
  std::optional<kit::LocalModelsProgress> modelsProgress() override;
  wire::GatewayResponse control(const wire::ControlRequest& request) override;
  void note(const std::string& line) override;
  void log(const std::string& line) override;
  void subscribe(std::function<void(wire::FrontRecording)> onFront) override;

  // Whether the journey should open, from what the daemon answers `ask` (a seam for
  // tests) and the receipts in `support`.
  static std::optional<bool> journeyWarranted(const std::function<wire::GatewayResponse(const wire::GatewayRequest&)>& ask,
                                              const std::string& support);

 private:
  std::shared_ptr<kit::XPCClient> client_;
  std::string support_;
  std::mutex exchange_;  // one exchange at a time, so lastDoorFault is that exchange's
  kit::DiagnosticRelay relay_;
};

}  // namespace quorvan::menu
