// One sd-bus connection as a client: to the user's session bus, or to the bus at
// `address` (a D-Bus address). Null when no bus answers; the caller unrefs it.
#pragma once

#include <optional>
#include <string>

struct sd_bus;

namespace quorvan::platform {

sd_bus* openSessionBus(const std::optional<std::string>& address);

}  // namespace quorvan::platform
