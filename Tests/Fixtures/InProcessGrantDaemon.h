#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "Platforms/Linux/GrantsLinux/LiveGrantReading.h"
#include "QuorvanDaemon/Gateway/Assembly/GatewayAssembly.h"
#include "QuorvanDaemon/Gateway/GrantMapping.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::testing {

// The daemon as the journey reaches it: reads through the gateway assembled without a
// store, and the grant request carried out as the control door does, both over one
// grant reading (the live one, or one that watches it).
template <class Reading>
class InProcessGrantDaemon final : public wire::QuorvanClient {
 public:
  InProcessGrantDaemon() : asking_(reading_) {
    daemon::GatewayWiring wiring;
    wiring.grants = &reading_;
    gateway_ = daemon::makeGateway(nullptr, [] { return daemon::Health::healthy(); }, wiring);
  }
  wire::GatewayResponse send(const wire::GatewayRequest& request) override {
    const auto* control = std::get_if<wire::ControlRequest>(&request.value);
    if (!control) return gateway_->handle(request);
    // The control door carries a grant request out this way; it refuses the rest here,
    // as it does without a store.
    const auto* ask = std::get_if<wire::ControlRequest::RequestGrant>(&control->value);
    const auto kind = ask ? daemon::GrantStatus::kindFromWire(ask->kind) : std::nullopt;
    if (!kind) return wire::GatewayResponse::failure("control unavailable \u2014 the store did not open");
    daemon::requestGrant(reading_, asking_, *kind);
    return wire::reply::Ok{};
  }

 private:
  Reading reading_;
  grants::linux_live::LiveGrantAsking asking_;
  std::shared_ptr<daemon::AssembledGateway> gateway_;
};

}  // namespace quorvan::testing
