// XPCEndpoint: the name under which the gateway is dialled and the keys of the
// messages that cross it (the keys themselves live in the transport's GatewayWire,
// which the daemon's side includes too). Constants; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit::XPCEndpoint {

// The gateway's service name: the daemon's socket is named after it and its
// service unit carries it as its label.
inline constexpr std::string_view machServiceName = wire::ClientInstance::gatewayID;

inline constexpr std::string_view payloadKey = transport::GatewayWire::payloadKey;
inline constexpr std::string_view wireKey = transport::GatewayWire::wireKey;
inline constexpr std::string_view servedKey = transport::GatewayWire::servedKey;
inline constexpr std::string_view subscribeKey = transport::GatewayWire::subscribeKey;
inline constexpr std::string_view eventKey = transport::GatewayWire::eventKey;

// The socket of a service name in the per-user runtime folder in force.
inline std::string socketPath(std::string_view serviceName) {
  return transport::GatewayWire::socketPath(serviceName);
}

}  // namespace quorvan::kit::XPCEndpoint
