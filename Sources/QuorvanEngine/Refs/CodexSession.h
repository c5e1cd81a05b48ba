// CodexSession: the session id in a Codex rollout file's name, and the id and
// working folder in the head's first "session_meta" line (raw text, no unescaping).
// Answers none rather than failing. Pure, safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine {

namespace CodexSession {
std::optional<std::string> sessionIDInFilename(std::string_view filename);
std::optional<std::string> sessionID(std::string_view head);
std::optional<std::string> cwd(std::string_view head);
}  // namespace CodexSession

}  // namespace quorvan::engine
