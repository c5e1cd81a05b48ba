// Converge: the repair that runs when the product starts. After an update the hook
// entries an earlier version wrote may no longer be the ones this version writes; every
// connector whose own wiring names this very installation but is out of date is
// re-installed, and the product's old MCP entry is retired from the Claude desktop
// app's configuration. Wiring that names another installation, someone else's hook,
// or an agent the user disconnected by hand is left alone. Keeps no state; runs
// synchronously on the caller's background thread; never throws.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanConnectors/Connector.h"
#include "QuorvanConnectors/Connectors.h"

namespace quorvan::connectors::Converge {

using Step = std::pair<std::string, ConnectorOutcome>;

// The re-installs in connector order, then the retirement's pair (always last).
std::vector<Step> run(const Connectors::Places& places, Profile profile, const std::function<bool()>& isClaudeRunning);
// The desktop-chat retirement alone; `isClaudeRunning` is asked once, and while the
// desktop app runs its file is left untouched.
std::vector<Step> retire(const Connectors::Places& places, Profile profile,
                         const std::function<bool()>& isClaudeRunning);

}  // namespace quorvan::connectors::Converge
