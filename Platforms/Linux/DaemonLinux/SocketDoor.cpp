#include "Platforms/Linux/DaemonLinux/SocketDoor.h"

#include <filesystem>

#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanTransport/Listener.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::daemon::linux_live {

namespace {

// The event hub as the service's subscriber list.
class HubSubscribers final : public EventSubscribers {
 public:
  explicit HubSubscribers(std::shared_ptr<GatewayEventHub> hub) : hub_(std::move(hub)) {}
  void registerSubscriber(const void* key, std::function<void(const wire::GatewayEvent&)> send) override {
    hub_->registerSubscriber(reinterpret_cast<GatewayEventHub::Key>(key), std::move(send));
  }
  void remove(const void* key) override { hub_->remove(reinterpret_cast<GatewayEventHub::Key>(key)); }

 private:
  std::shared_ptr<GatewayEventHub> hub_;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> InstallManifestFile::publicKey(std::string_view text) {
  auto hex = text::trimmed(text, text::Trim::whiteSpace);
  if (hex.size() != 64) return std::nullopt;
  std::string raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw.push_back(static_cast<char>(hi * 16 + lo));
  }
  return raw;
}

std::optional<InstallManifest> InstallManifestFile::load(const std::string& installRoot) {
  const std::string share = engine::InstallLayout::shareDir(installRoot);
  auto keyText = engine::PrivateFiles::read(share + "/" + std::string(publicKeyName));
  if (!keyText) return std::nullopt;
  auto key = publicKey(*keyText);
  if (!key) return std::nullopt;
  return InstallManifest::load(share + "/" + std::string(manifestName), *key);
}

std::optional<std::string> InstallManifestFile::currentRoot() {
  auto exe = engine::InstallLayout::currentExecutable();
  if (!exe) return std::nullopt;
  return engine::InstallLayout::rootOf(*exe);
}

void SocketDoor::claim(std::shared_ptr<wire::Gateway> gateway) {
  std::lock_guard<std::mutex> hold(lock_);
  if (service_) service_->stop();
  service_.reset();
  transport::preparePrivateSocketFolder(std::filesystem::path(options_.socketPath).parent_path().string());
  XPCService::Options o;
  o.socketPath = options_.socketPath;
  std::weak_ptr<wire::Gateway> weak = gateway;
  o.gateway = [weak](const wire::GatewayRequest& request) {
    if (auto g = weak.lock()) return g->handle(request);
    return wire::GatewayResponse::failure("the gateway is stopping");
  };
  o.auth = options_.auth;
  if (options_.events) o.events = std::make_shared<HubSubscribers>(options_.events);
  auto facts = options_.facts;
  o.admission = [facts](const transport::Connection& connection) {
    return PeerFactsReader::admitted(facts, connection);
  };
  o.storeKey = options_.storeKey;
  auto service = std::make_unique<XPCService>(std::move(o));
  service->start();
  gateway_ = std::move(gateway);
  service_ = std::move(service);
}

void SocketDoor::stop() {
  std::unique_ptr<XPCService> service;
  {
    std::lock_guard<std::mutex> hold(lock_);
    service = std::move(service_);
  }
  if (service) service->stop();
}

bool SocketDoor::serving() const {
  std::lock_guard<std::mutex> hold(lock_);
  return service_ != nullptr;
}

}  // namespace quorvan::daemon::linux_live
