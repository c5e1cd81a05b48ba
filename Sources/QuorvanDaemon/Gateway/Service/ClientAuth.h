// ClientAuth: the gateway's admission policy over a peer's facts. A peer is admitted
// when it is validly signed, its identifier belongs to the product's identifier family
// (the family itself or the family followed by "."), and, when a team is required,
// it carries exactly that team. Plain value; safe to copy between threads.
#pragma once

#include <optional>
#include <string>

#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"

namespace quorvan::daemon {

struct ClientAuth {
  std::optional<std::string> requiredTeamID;

  bool admits(const PeerFacts& facts) const;
  // Whether an identifier belongs to the product's identifier family.
  static bool inFamily(const std::string& identifier);
  // "REFUSED peer id=<identifier|unreadable> team=<team|unset> signer=<true|false>".
  static std::string refusalLine(const PeerFacts& facts);
};

}  // namespace quorvan::daemon
