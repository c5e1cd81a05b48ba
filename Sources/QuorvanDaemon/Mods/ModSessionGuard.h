// ModSessionGuard: the gateway's check of each request a session of a mod run makes.
// One guard is made per connection, from its peer's pid as admission pinned it; before
// each request it asks the cage whether the peer lies in a running mod's process tree
// (once found, the connection stays that run's), and for a run's session it names the
// memory tool the request serves and lets the cage admit or refuse it. A request that is
// no granted tool's (another read, a control request) is refused; the daemon log notes a
// client sends are let through. A connection of no run is never held up: while no run
// is open the check reads nothing. Safe from any thread.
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

  // The check of one connection whose peer is `pid`.
  static Check forPeer(std::shared_ptr<rules::ModRunCage> cage, pid_t pid);
};

}  // namespace quorvan::daemon
