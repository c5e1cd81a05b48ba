// ClaudeSession: what Claude Code's JSON-lines transcripts give away without a full
// parse: the session id, the working folder and the custom title in a file's head,
// and the folder name under which Claude Code keeps a working folder's transcripts.
//
// Fields are read as raw text: the characters between `"<name>":"` and the next
// double quote, without JSON unescaping. Every reader answers none rather than
// failing. Pure, safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine {

namespace ClaudeSession {
std::optional<std::string> sessionID(std::string_view head);
std::optional<std::string> cwd(std::string_view head);
std::optional<std::string> title(std::string_view head);
// Every character that is neither a letter nor a number becomes "-".
std::string projectSlug(std::string_view cwd);
}  // namespace ClaudeSession

}  // namespace quorvan::engine
