// Client admission. The gateway has no login: whether a process may talk to the daemon
// is decided once per connection from facts about the peer process. On this platform
// the facts are the peer's user id (from the socket's peer credentials), whether it is
// being traced, and whether its executable is listed, with its hash, in the signed
// install manifest, which gives its signing identifier and the manifest's team. The
// listener gathers the facts; this file only judges them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvanFoundations/Instance.h"

namespace quorvan::daemon {

struct PeerFacts {
  // The peer's executable is listed in the signed manifest with a matching hash.
  bool validlySigned = false;
  std::optional<std::string> identifier;  // the manifest's identifier of that executable
  std::optional<std::string> teamID;      // the manifest signing key's fingerprint
  std::optional<unsigned> uid;            // the peer's user id, absent when unreadable
  bool traced = false;                    // a tracer is attached (TracerPid non-zero)
  // The process may run code the manifest does not vouch for: its environment asks the
  // loader for foreign code (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH), or it maps an
  // executable file that is neither a listed program nor under a system library folder.
  bool foreignCode = false;
  // Of that foreign code: its environment asks the loader for it.
  bool loaderVariables = false;

  // Judged whenever the peer's facts cannot be read: refused.
  static PeerFacts unreadable() { return {}; }
  friend bool operator==(const PeerFacts&, const PeerFacts&) = default;
};

struct ClientAuthDeployment;

struct ClientAuth {
  std::optional<std::string> requiredTeamID;
  unsigned ownUid = 0;  // every peer must run as the daemon's own user

  // The identifier family: the product's reverse-DNS prefix followed by ".quorvan".
  static constexpr std::string_view family = engine::Instance::bundlePrefix;
  static const std::set<std::string, std::less<>>& bareIdentifiers();


  // The start-up verdict from the team named in the environment, the daemon's own team
  // and the build marker. A named team other than the daemon's own stops the daemon.
  static ClientAuthDeployment forDeployment(const std::optional<std::string>& teamID, const std::optional<std::string>& ownTeamID,
                                  std::string_view marker, unsigned ownUid);
  static bool isOwnIdentifier(std::string_view id);
  static bool admits(const PeerFacts& facts, const std::optional<std::string>& requiredTeamID, unsigned ownUid);
  bool admits(const PeerFacts& facts) const { return admits(facts, requiredTeamID, ownUid); }

  // The line the listener writes on the "door" channel when it refuses a peer.
  static std::string refusalLine(const PeerFacts& facts);

  // Why a peer is refused, for the peer and for the count health keeps: `cause` a few
  // words that name the kind ("started with the loader's variables set"), `told` what
  // the refused program tells its user: the cause and what would mend it.
  struct Refusal {
    std::string cause, told;
    // The program went as it connected (it ended, or became another program): nothing
    // of it is left to mend, so nothing of it outlives the log's line.
    bool passing = false;
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };
  static Refusal refusal(const PeerFacts& facts, const std::optional<std::string>& requiredTeamID, unsigned ownUid);
  Refusal refusal(const PeerFacts& facts) const { return refusal(facts, requiredTeamID, ownUid); }

  friend bool operator==(const ClientAuth&, const ClientAuth&) = default;
};

// The start-up verdict: serve clients under a policy, or do not start.
struct ClientAuthDeployment {
  struct Serve {
    ClientAuth auth;
    friend bool operator==(const Serve&, const Serve&) = default;
  };
  struct Stop {
    std::string reason;  // always "foreignTeam"
    std::string banner;  // the foreign-team boot banner
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  std::variant<Serve, Stop> value;
  friend bool operator==(const ClientAuthDeployment&, const ClientAuthDeployment&) = default;
};

}  // namespace quorvan::daemon
