// Claude Code sub-agent chats: the ".meta.json" companion of an "agent-<id>.jsonl"
// transcript (the saved name and the launching agent), and the one-time repair that
// gives every untitled sub-agent chat its saved name as session title and entity name,
// then sets a settings marker so it never runs again. The repair is synchronous and
// keeps no state but the marker; the store serialises its own writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "QuorvanEngine/Privacy/Gate.h"
#include "QuorvanEngine/Data/DataStore.h"

namespace quorvan::engine {

struct ClaudeSubagentMeta {
  std::optional<std::string> description;    // trimmed, never blank
  std::optional<std::string> parentSession;  // "agent-<id>"
  // Nothing when the bytes are not a JSON object.
  static std::optional<ClaudeSubagentMeta> parse(std::string_view bytes);
  friend bool operator==(const ClaudeSubagentMeta&, const ClaudeSubagentMeta&) = default;
};

namespace ClaudeSubagentNames {

inline constexpr std::string_view doneKey = "claude_subagent_names_renamed";
using MetaLookup = std::function<std::map<std::string, ClaudeSubagentMeta>(const std::set<std::string>&)>;

// The number of chats renamed, or nothing when already done or when a store error
// stopped the run (it runs again at the next start).
std::optional<std::int64_t> renameOnce(DataStore& store, const Gate& gate, const MetaLookup& metas);

}  // namespace ClaudeSubagentNames

// Whether the gate lets a name be stored as the title of a tool's transcript surface:
// kept in full, and blocked by the content rules neither as text nor as title.
bool transcriptNameAllowed(const std::string& tool, const std::string& name, const Gate& gate);

}  // namespace quorvan::engine
