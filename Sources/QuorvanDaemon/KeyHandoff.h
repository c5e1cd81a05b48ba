// The store-key hand-off: the passphrase is handed to exactly one kind of peer, the
// product's own menu-bar app, never inside a message: it is written into one or two
// fresh pipes whose read ends travel beside the reply. Any other asker, and any count
// of pipes other than 1 or 2, is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/StoreKey.h"
#include "QuorvanTransport/Message.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

struct KeyHandoff {
  // What admission knows of the asking peer.
  struct Peer {
    bool validlySigned = false;
    std::optional<std::string> identifier;
    std::optional<std::string> teamID;
  };
  struct Hand {
    int legs;
    bool operator==(const Hand&) const = default;
  };
  struct NoKeyOnThisProfile {
    bool operator==(const NoKeyOnThisProfile&) const = default;
  };
  struct NoKeyResolved {
    bool operator==(const NoKeyResolved&) const = default;
  };
  struct Refused {
    bool operator==(const Refused&) const = default;
  };
  using Verdict = std::variant<Hand, NoKeyOnThisProfile, NoKeyResolved, Refused>;

  // `bareIdentifiers`: the admission's accepted identifiers outside the family prefix.
  static bool mayAsk(const Peer& peer, const std::optional<std::string>& requiredTeamID,
                     const std::vector<std::string>& bareIdentifiers = {});
  static Verdict decide(const Peer& peer, const std::optional<std::string>& requiredTeamID,
                        const StoreKeyHolder::Held& held, std::int64_t legs,
                        const std::vector<std::string>& bareIdentifiers = {});
  static std::string refusalLine(const Peer& peer);
  // Carries the verdict out; on `ok` the read ends are in `reply` under "store_key_fds"
  // and no descriptor of the key stays open here beyond those.
  static wire::GatewayResponse answer(const Peer& peer, const std::optional<std::string>& requiredTeamID,
                                      const StoreKeyHolder::Held& held, std::int64_t legs, transport::Message& reply,
                                      const std::vector<std::string>& bareIdentifiers = {});
};

}  // namespace quorvan::daemon
