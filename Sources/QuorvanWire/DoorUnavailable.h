// DoorUnavailable: the failure a daemon that is up answers when one of its doors cannot
// serve because the store is not open: "<door> unavailable — <why>", the why being the
// store's own sentence (the disk is full, the data waits for a migration, …). The daemon
// writes it; an app reads the why back out to show it as what the daemon said, rather
// than as a daemon that could not be reached. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::wire::DoorUnavailable {

inline constexpr std::string_view reads = "reads unavailable \u2014 ";
inline constexpr std::string_view notes = "notes unavailable \u2014 ";
inline constexpr std::string_view control = "control unavailable \u2014 ";

// The failure's text: the door's lead, then the why.
std::string message(std::string_view lead, std::string_view why);
// The why of such a failure; none for any other text (a fault of the connection, a
// refusal of one request).
std::optional<std::string> why(std::string_view message);

}  // namespace quorvan::wire::DoorUnavailable
