// GatewayWire: the dictionary keys and small helpers that both ends of the gateway
// share. The daemon's service and the client kit read and write the same five keys
// with the same rules, so the rules live here once.
//
// "payload" carries a request's or a reply's JSON bytes, "wire" the contract version
// of the sender, "served_ms" the time the daemon's dispatcher spent on a request,
// "subscribe" marks a connection that wants pushed events, and "event" carries one
// pushed event's JSON. A message with "wire" and no payload is the knock.
// Pure functions over a Message; safe from any thread on distinct messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanTransport/Message.h"

namespace quorvan::transport::GatewayWire {

inline constexpr std::string_view payloadKey = "payload";
inline constexpr std::string_view wireKey = "wire";
inline constexpr std::string_view servedKey = "served_ms";
inline constexpr std::string_view subscribeKey = "subscribe";
inline constexpr std::string_view eventKey = "event";

// The bytes under `key`, or nothing when the key is missing, holds another kind of
// value, or holds zero bytes.
std::optional<std::string> data(const Message& message, std::string_view key);
// Puts bytes under `key` (zero bytes stay a zero-length bytes value).
void set(Message& message, std::string_view key, std::string bytes);
// Puts the contract version under "wire"; a negative value is written as 0.
void setWire(Message& message, std::int64_t version);
// Puts the dispatcher's time under "served_ms"; a negative value is written as 0.
void setServed(Message& message, std::int64_t milliseconds);

// The socket of the gateway named `gatewayID` under a per-user runtime folder:
// <runtimeFolder>/Quorvan/<gatewayID>.sock.
std::string socketFolder(std::string_view runtimeFolder);
std::string socketPath(std::string_view runtimeFolder, std::string_view gatewayID);

}  // namespace quorvan::transport::GatewayWire
