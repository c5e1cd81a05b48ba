// ModSessionGuard: the gateway's check of each request a session of a mod run makes.
// One guard is made per connection, from its peer's pid as admission pinned it; at its
// first request it asks the cage where the peer lies and keeps the answer for the
// connection (a run's, no run's, or a stray of a run that ended or lost its keeper). For
// a run's session it names the MCP tool the request serves and lets the cage admit or
// refuse it; a request that is no granted tool's (another read, a control request) is
// refused; the daemon log notes a client sends are let through. A stray is refused
// everything; a peer the cage could not place is refused every change, saying why, and
// asked about again at its next request. A connection of no run is never held up: until
// a run was first started the check reads nothing, and after that it reads the peer's
// chain once. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "QuorvanRules/Runtime/ModRunCage.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

struct ModSessionGuard {
  // The refusal to answer in place of the request, or none to serve it.
  using Check = std::function<std::optional<wire::GatewayResponse>(const wire::GatewayRequest&)>;

  // The memory tool a request serves ("search", "memory_delete") and whether it changes
  // the store; none for a request no tool of the mod grant makes.
  struct Tool {
    std::string name;
    bool mutation = false;
  };
  static std::optional<Tool> toolOf(const wire::GatewayRequest& request);
  // The MCP tool's name a request is made by, for the words of a refusal.
  static std::string toolName(const wire::GatewayRequest& request);

  // The check of one connection whose peer is `pid`.
  static Check forPeer(std::shared_ptr<rules::ModRunCage> cage, pid_t pid);
};

}  // namespace quorvan::daemon
