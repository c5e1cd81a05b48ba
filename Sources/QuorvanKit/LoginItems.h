// LoginItems: the names under which the daemon runs as a per-user service and the
// menu-bar app starts at login, and the three decisions the menu-bar app takes about
// registering the daemon. On Linux the daemon is a systemd user unit named after the
// gateway and the login item is an XDG autostart entry. Pure functions and constants;
// nothing here touches the service manager or the disk. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit {

// The service manager's view of a registration, in the order of the framework it
// stands in for (so a status converts by its number).
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };
enum class LoginItemAction { register_, leaveEnabled, needsApproval };
enum class AgentDefinitionAction { register_, reregister, leaveEnabled, needsApproval };

namespace LoginItems {
// The daemon's unit carries the gateway's name.
inline constexpr std::string_view daemonAgentLabel = wire::ClientInstance::gatewayID;
// "<gatewayID>.service", the unit file's name.
std::string daemonAgentUnitName();
// <home>/.config/systemd/user/<unit>: the home is taken unchanged.
std::string daemonAgentUnitPath(std::string_view home);
// <home>/.config/autostart/<menubarID>.desktop
std::string autostartEntryPath(std::string_view home);

LoginItemAction action(LoginItemStatus status);
}  // namespace LoginItems

namespace AgentDefinition {
// `stored`: the fingerprint (SHA-256 hex of the unit text) recorded at the last
// successful registration; `current`: that of the unit shipped now; `jobLoaded`:
// whether the service manager knows the unit.
AgentDefinitionAction action(LoginItemStatus status, const std::optional<std::string>& stored,
                             const std::string& current, bool jobLoaded);
// The settings key under which the menu-bar app records the fingerprint.
inline constexpr std::string_view digestKey = "daemonAgentPlistDigest";
}  // namespace AgentDefinition

namespace AgentRegistration {
enum class Action { bootstrap, kickstart, doNothing };
// The unit file exists; the service manager knows the unit.
Action action(bool plistExists, bool registered);
}  // namespace AgentRegistration

}  // namespace quorvan::kit
