// SocketDoor: the daemon's door on Linux. Claiming it serves the gateway on the
// per-user socket; every peer is judged before anything is read from it, from the
// kernel's facts and the signed install manifest. stop() ends the serving: the socket
// file is removed and the requests being served are finished first.
// Without a verified install manifest (QuorvanFoundations/InstallManifest) every peer
// counts as unsigned and is refused.
//
// Thread-safe: claim and stop may come from different threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanDaemon/Boot.h"
#include "QuorvanDaemon/Gateway/Admission/ClientAuth.h"
#include "QuorvanDaemon/Gateway/GatewayEventHub.h"
#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"

namespace quorvan::daemon::linux_live {

namespace InstallManifestFile = engine::InstallManifestFile;

class SocketDoor final : public BootDoor {
 public:
  struct Options {
    std::string socketPath;
    // The gateway's socket under the per-user temporary folder that ignores the runtime
    // folder, where quorvan-mcp in a mod run finds it; empty or equal to socketPath: none.
    std::string modRunSocketPath;
    ClientAuth auth;
    std::shared_ptr<const PeerFactsReader> facts;
    std::shared_ptr<GatewayEventHub> events;  // may be null
    std::function<HeldStoreKey()> storeKey;   // may be empty: "not resolved"
    // Each connection's requests checked before they are served (a mod run's sessions
    // held to its grant); empty: none.
    std::function<XPCService::Options::RequestCheck(pid_t)> requestGuard;
    // Runs after each request is served and before its answer is sent: where the store
    // the answer speaks for is found gone, it ends the process, so nothing is
    // acknowledged that no file holds any more. May be empty.
    std::function<void()> beforeEachReply;
  };

  explicit SocketDoor(Options options) : options_(std::move(options)) {}
  ~SocketDoor() override { stop(); }

  // Prepares the socket folder (0700) and starts serving. Throws TransportError.
  void claim(std::shared_ptr<wire::Gateway> gateway) override;
  void stop();
  bool serving() const;

 private:
  Options options_;
  mutable std::mutex lock_;  // guards service_ and gateway_
  std::shared_ptr<wire::Gateway> gateway_;
  std::unique_ptr<XPCService> service_;
};

}  // namespace quorvan::daemon::linux_live
