// ClaudeSession: what Claude Code's own transcript lines say about a session. `title`
// takes lines joined by "\n" and answers the "customTitle" of a line whose "type"
// is "custom-title" (the last such line wins), or nothing. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine::ClaudeSession {

std::optional<std::string> title(std::string_view jsonlHead);

}  // namespace quorvan::engine::ClaudeSession
