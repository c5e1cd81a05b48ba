// Pre-tool stamps: the reply that makes an agent add the caller's identity to the
// product's MCP tool calls, and tags a Cursor sub-agent launch with its parent chat.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanHook/Telemetry/Telemetry.h"

namespace quorvan::hook {

namespace SubagentStamp {
std::optional<std::string> answer(std::string_view input);
int serve(const Environment& environment);
}  // namespace SubagentStamp

namespace SessionStamp {
std::optional<std::string> answer(std::string_view input);
int serve(const Environment& environment);
}  // namespace SessionStamp

}  // namespace quorvan::hook
