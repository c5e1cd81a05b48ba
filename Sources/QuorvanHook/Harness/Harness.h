// The four agents that run the hook, each with its own event shape, reply envelope,
// silence and context sizes. The serve flow works only through HarnessAdapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::hook {

// The agent's event as every part of the hook reads it.
struct HookInput {
  std::string prompt;  // as sent, never trimmed, may be empty
  std::optional<std::string> cwd;
  std::optional<std::string> sessionID;
  std::optional<std::string> transcriptPath;
};

class HarnessAdapter {
 public:
  enum class Kind { claudeCode, codex, cursor, openCode };

  Kind kind;
  std::string name;
  std::string clientName;
  std::optional<std::string> silence;  // absent: print nothing at all
  std::optional<std::int64_t> contextBudget;
  std::optional<std::int64_t> cardCeiling;
  std::optional<std::int64_t> cardHeadCeiling;

  // The event read from standard input; absent when there is nothing to answer.
  std::optional<HookInput> parse(std::string_view bytes) const;
  // The context text wrapped in the agent's reply object (compact JSON, "/" escaped).
  std::optional<std::string> envelope(std::string_view context) const;
};

namespace Harnesses {
// Claude Code, Codex, Cursor, OpenCode, in that order; built once.
const std::vector<HarnessAdapter>& all();
const HarnessAdapter* named(std::string_view name);
std::vector<std::string> knownNames();
}  // namespace Harnesses

namespace ReplyJson {
// A JSON string literal: quotes, escapes as JSON requires, and "/" written as "\/".
std::string quoted(std::string_view text);
}  // namespace ReplyJson

}  // namespace quorvan::hook
