// GatewayWire: the dictionary keys, message shapes and socket path that the gateway's
// two ends share. The client kit sends requests, knocks and subscriptions built here;
// the daemon's service sorts what arrives with the same predicates, so neither side
// spells a key of its own.
//
// Messages:
//   request       "payload" (bytes: JSON of a request) and "wire" (uint64)
//   reply         "payload" (bytes: JSON of a response, may be empty), "wire", and
//                 "served_ms" (uint64) when the handler ran
//   knock         only "wire"; its reply holds only "wire"
//   subscription  only "subscribe" = true, posted on a connection used for nothing else
//   event         only "event" (bytes: JSON of a pushed event), posted to subscribers
//   store key     a reply that also carries "store_key_fds" (fd array)
//   busy notice   only "busy" = true, posted by the daemon on a connection it turns
//                 away for room (its process holds its share) right before closing it
//   refusal       only "refused" (bytes: why, and what would mend it), posted by the
//                 daemon on a connection whose program it refuses right before closing it
// Header-only and stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanTransport/Message.h"

namespace quorvan::transport::GatewayWire {

inline constexpr std::string_view payloadKey = "payload";
inline constexpr std::string_view wireKey = "wire";
inline constexpr std::string_view servedKey = "served_ms";
inline constexpr std::string_view subscribeKey = "subscribe";
inline constexpr std::string_view eventKey = "event";
inline constexpr std::string_view storeKeyFdsKey = "store_key_fds";
inline constexpr std::string_view busyKey = "busy";
inline constexpr std::string_view refusedKey = "refused";

// The folder of the gateway sockets inside the per-user runtime folder.
inline constexpr std::string_view socketFolderName = "Quorvan";

// <runtime>/Quorvan, the folder (0700) that holds the gateway sockets.
inline std::string socketFolder(std::string_view runtimeFolder) {
  return std::string(runtimeFolder) + "/" + std::string(socketFolderName);
}
// <runtime>/Quorvan/<gatewayID>.sock
inline std::string socketPath(std::string_view runtimeFolder, std::string_view gatewayID) {
  return socketFolder(runtimeFolder) + "/" + std::string(gatewayID) + ".sock";
}
// The same under the per-user temporary folder in force. Throws quorvan::SystemError
// when that folder cannot be made or belongs to someone else.
inline std::string socketPath(std::string_view gatewayID) {
  return socketPath(engine::UserFolders::current().temporaryFolder(), gatewayID);
}

// ---- values ------------------------------------------------------------------------------

// The bytes under `key`; absent when missing, of another kind, or empty (an empty
// payload reads exactly like a missing one).
inline std::optional<std::string> data(const Message& m, std::string_view key) {
  auto bytes = m.bytes(key);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}
inline void setData(Message& m, std::string_view key, std::string bytes) {
  m.set(std::string(key), Bytes{std::move(bytes)});
}
// A negative version or duration is stored as 0.
inline void setWire(Message& m, std::int64_t version) {
  m.set(std::string(wireKey), static_cast<std::uint64_t>(version < 0 ? 0 : version));
}
inline void setServed(Message& m, std::int64_t millis) {
  m.set(std::string(servedKey), static_cast<std::uint64_t>(millis < 0 ? 0 : millis));
}
// Absent without "wire"; a "wire" of another kind reads as 0, unlike every real version.
inline std::optional<std::int64_t> wireVersion(const Message& m) {
  if (!m.has(wireKey)) return std::nullopt;
  auto v = m.uint64(wireKey);
  return static_cast<std::int64_t>(v.value_or(0));
}
inline std::optional<std::chrono::milliseconds> servedDuration(const Message& m) {
  if (!m.has(servedKey)) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(m.uint64(servedKey).value_or(0)));
}
// Whole milliseconds of a handler's span; 0 when the span is not positive.
inline std::int64_t servedMillis(std::chrono::nanoseconds span) {
  return span.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// ---- message shapes ----------------------------------------------------------------------

inline Message request(std::string payload, std::int64_t version) {
  Message m;
  setData(m, payloadKey, std::move(payload));
  setWire(m, version);
  return m;
}
inline Message knock(std::int64_t version) {
  Message m;
  setWire(m, version);
  return m;
}
inline Message subscription() {
  Message m;
  m.set(std::string(subscribeKey), true);
  return m;
}
inline Message busyNotice() {
  Message m;
  m.set(std::string(busyKey), true);
  return m;
}
inline bool isBusyNotice(const Message& m) { return m.has(busyKey); }
inline Message refusalNotice(std::string why) {
  Message m;
  setData(m, refusedKey, std::move(why));
  return m;
}
inline Message event(std::string json) {
  Message m;
  setData(m, eventKey, std::move(json));
  return m;
}

// How the daemon sorts a message, in this order: any "subscribe" makes a
// subscription whatever else it holds; "wire" without a non-empty "payload" is a
// knock; everything else is a request.
enum class Kind { subscription, knock, request };
inline Kind kindOf(const Message& m) {
  if (m.has(subscribeKey)) return Kind::subscription;
  if (m.has(wireKey) && !data(m, payloadKey)) return Kind::knock;
  return Kind::request;
}

}  // namespace quorvan::transport::GatewayWire
