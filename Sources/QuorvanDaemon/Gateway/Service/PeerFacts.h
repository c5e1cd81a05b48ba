// PeerFacts: what the daemon knows, from the kernel and the signed install manifest,
// about the program at the other end of a gateway connection. Never what the peer says.
//
// A peer is read from its SO_PEERCRED credentials: its uid must be ours; its
// executable (/proc/<pid>/exe) is hashed and looked up in the verified manifest, which
// gives its identifier, and the manifest's signing key gives its team; a non-zero
// TracerPid in /proc/<pid>/status (a debugger attached) makes it not validly signed.
// Any fact that cannot be read is absent; nothing here throws to the caller.
//
// PeerFactsReader keeps a cache of executable hashes keyed by device, inode and
// modification time, guarded by its own lock; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <sys/types.h>
#include <unistd.h>

#include "QuorvanDaemon/Gateway/Admission/ClientAuth.h"
#include "QuorvanTransport/Connection.h"

namespace quorvan::daemon {


// The install manifest: each shipped executable's identifier and SHA-256, signed with
// Ed25519. The file is JSON {"body": <text>, "signature": <hex>}, where the signature
// covers the exact bytes of the body text and the body is JSON
// {"executables": [{"identifier": ..., "sha256": <lower-case hex>}, ...]}.
// The "team" of a manifest is the fingerprint of the key that signed it.
class InstallManifest {
 public:
  // The manifest that `fileText` holds when its signature verifies with the raw
  // 32-byte Ed25519 public key `publicKey`; nothing otherwise (unreadable JSON, a
  // wrong shape, a bad signature, a wrong key).
  static std::optional<InstallManifest> verify(std::string_view fileText, std::string_view publicKey);
  // verify() on the file at `path`; nothing when it cannot be read.
  static std::optional<InstallManifest> load(const std::string& path, std::string_view publicKey);
  // The team of a signing key: the first 20 hex digits of the SHA-256 of its raw bytes.
  static std::string teamOf(std::string_view publicKey);

  // The identifier listed for an executable's hash, or nothing.
  std::optional<std::string> identifierFor(std::string_view sha256Hex) const;
  const std::string& team() const { return team_; }

 private:
  std::map<std::string, std::string, std::less<>> bySha_;  // hash -> identifier
  std::string team_;
};

class PeerFactsReader {
 public:
  // `manifest` nothing: no executable is known, so every readable peer is unsigned.
  // `procRoot` is "/proc" in the daemon and a fixture folder in tests.
  explicit PeerFactsReader(std::optional<InstallManifest> manifest, std::string procRoot = "/proc",
                           uid_t ownUid = ::geteuid());

  PeerFacts facts(const transport::PeerCredentials& peer) const;
  // The facts of a process by its id alone, with our own uid assumed.
  PeerFacts facts(pid_t pid) const;
  // The daemon's own team: the manifest's team when our own executable is listed.
  std::optional<std::string> ownTeamID() const;

 private:
  std::optional<std::string> executableHash(pid_t pid) const;
  std::optional<bool> beingDebugged(pid_t pid) const;

  std::optional<InstallManifest> manifest_;
  std::string procRoot_;
  uid_t ownUid_;
  mutable std::mutex cacheLock_;  // guards hashCache_
  mutable std::map<std::tuple<dev_t, ino_t, std::int64_t>, std::string> hashCache_;
};

}  // namespace quorvan::daemon
