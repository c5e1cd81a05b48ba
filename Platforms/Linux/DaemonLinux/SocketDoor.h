// SocketDoor: the daemon's door on Linux. Claiming it serves the gateway on the
// per-user socket; every peer is judged before anything is read from it, from the
// kernel's facts and the signed install manifest. stop() ends the serving: the socket
// file is removed and the requests being served are finished first.
//
// InstallManifestFile: the manifest of an install root, <root>/share/quorvan/
// manifest.json, verified with the Ed25519 public key in manifest.pub beside it (64
// hexadecimal digits). A missing or unreadable key or manifest, or a bad signature,
// gives no manifest: every peer then counts as unsigned and is refused.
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

namespace InstallManifestFile {
inline constexpr std::string_view manifestName = "manifest.json";
inline constexpr std::string_view publicKeyName = "manifest.pub";
// The raw 32-byte key of 64 hexadecimal digits (white space around allowed); none otherwise.
std::optional<std::string> publicKey(std::string_view text);
std::optional<InstallManifest> load(const std::string& installRoot);
// The install root of the running executable, when it lies in one.
std::optional<std::string> currentRoot();
}  // namespace InstallManifestFile

class SocketDoor final : public BootDoor {
 public:
  struct Options {
    std::string socketPath;
    ClientAuth auth;
    std::shared_ptr<const PeerFactsReader> facts;
    std::shared_ptr<GatewayEventHub> events;  // may be null
    std::function<HeldStoreKey()> storeKey;   // may be empty: "not resolved"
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
