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


}  // namespace

void SocketDoor::claim(std::shared_ptr<wire::Gateway> gateway) {
  std::lock_guard<std::mutex> hold(lock_);
  if (service_) service_->stop();
  service_.reset();
  transport::preparePrivateSocketFolder(std::filesystem::path(options_.socketPath).parent_path().string());
  XPCService::Options o;
  o.socketPath = options_.socketPath;
  if (!options_.modRunSocketPath.empty() && options_.modRunSocketPath != options_.socketPath) {
    try {
      transport::preparePrivateSocketFolder(std::filesystem::path(options_.modRunSocketPath).parent_path().string());
      o.secondSocketPath = options_.modRunSocketPath;
    } catch (const std::exception&) {
      // Left unserved: the mod runs lose their Quorvan tools, the daemon nothing.
    }
  }
  std::weak_ptr<wire::Gateway> weak = gateway;
  o.gateway = [weak, check = options_.beforeEachReply](const wire::GatewayRequest& request) {
    if (auto g = weak.lock()) {
      auto response = g->handle(request);
      if (check) check();
      return response;
    }
    return wire::GatewayResponse::failure("the gateway is stopping");
  };
  o.auth = options_.auth;
  if (options_.events) o.events = std::make_shared<HubSubscribers>(options_.events);
  auto facts = options_.facts;
  o.admission = [facts](const transport::Connection& connection) {
    return PeerFactsReader::admitted(facts, connection);
  };
  o.prescreen = PeerFactsReader::prescreen(facts);
  o.storeKey = options_.storeKey;
  o.requestGuard = options_.requestGuard;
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
