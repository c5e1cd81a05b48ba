#include "QuorvanTransport/GatewayWire.h"

#include <utility>

namespace quorvan::transport::GatewayWire {

std::optional<std::string> data(const Message& message, std::string_view key) {
  auto bytes = message.bytes(key);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

void set(Message& message, std::string_view key, std::string bytes) {
  message.set(std::string(key), Bytes{std::move(bytes)});
}

void setWire(Message& message, std::int64_t version) {
  message.set(std::string(wireKey), static_cast<std::uint64_t>(version < 0 ? 0 : version));
}

void setServed(Message& message, std::int64_t milliseconds) {
  message.set(std::string(servedKey), static_cast<std::uint64_t>(milliseconds < 0 ? 0 : milliseconds));
}

std::string socketFolder(std::string_view runtimeFolder) {
  std::string folder(runtimeFolder);
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/Quorvan";
}

std::string socketPath(std::string_view runtimeFolder, std::string_view gatewayID) {
  return socketFolder(runtimeFolder) + "/" + std::string(gatewayID) + ".sock";
}

}  // namespace quorvan::transport::GatewayWire
