// CallCeilings: the sizes past which a tool call is refused before any work. The MCP
// session answers one call at a time, so one absurd call (thousands of filter keys, a
// query of megabytes, thousands of screens) would otherwise hold every call behind it
// while it is converted, sent and refused by the daemon. The ceilings sit far above
// what the daemon accepts; the daemon's own rules still decide below them.
// Pure function; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "QuorvanFoundations/Json.h"

namespace quorvan::mcp::CallCeilings {

inline constexpr std::size_t maxFilterKeys = 256;
inline constexpr std::size_t maxQueryBytes = 16u << 10;
inline constexpr std::size_t maxScreens = 64;

// The refusal for a call whose arguments are over a ceiling; nothing when within.
std::optional<std::string> fault(const std::string& tool, const Json& args);

}  // namespace quorvan::mcp::CallCeilings
