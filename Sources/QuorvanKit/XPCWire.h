// XPCWire: the value helpers over a gateway message, under the names the client code
// uses; they are the transport's shared GatewayWire helpers, so both ends read and
// write the keys by the same rules. Stateless; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanTransport/GatewayWire.h"

namespace quorvan::kit::XPCWire {

// The bytes under the key; absent when missing, of another kind, or empty.
inline std::optional<std::string> data(const transport::Message& m, std::string_view key) {
  return transport::GatewayWire::data(m, key);
}
inline void set(std::string bytes, std::string_view key, transport::Message& m) {
  transport::GatewayWire::setData(m, key, std::move(bytes));
}
// Negative values are stored as 0.
inline void setWire(std::int64_t version, transport::Message& m) { transport::GatewayWire::setWire(m, version); }
inline void setServed(std::int64_t millis, transport::Message& m) { transport::GatewayWire::setServed(m, millis); }
inline std::optional<std::int64_t> wireVersion(const transport::Message& m) {
  return transport::GatewayWire::wireVersion(m);
}
inline std::optional<std::chrono::milliseconds> servedDuration(const transport::Message& m) {
  return transport::GatewayWire::servedDuration(m);
}

}  // namespace quorvan::kit::XPCWire
