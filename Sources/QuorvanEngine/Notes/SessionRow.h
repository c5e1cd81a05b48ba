// SessionRow: one agent chat session in the session registry.
//
// Keyed by the harness's own session id. Records the scope the session works in
// and where that scope came from, the folder and transcript it was born with, when
// it was first and last seen, how many prompts the user typed and the conversation
// it continues. A plain value compared field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

// Where a session's active scope came from.
struct SessionScopeSource {
  static constexpr std::string_view guessed = "guessed";  // guessed from the folder at a sighting
  static constexpr std::string_view tool = "tool";        // pinned by a tool call
};

struct SessionRow {
  std::string id;
  std::string harness;  // "unknown" when a pin created the row before any sighting
  std::string scopeActive;
  std::string scopeSource;
  std::optional<std::string> birthCwd;
  std::optional<std::string> transcriptPath;
  Instant createdAt;
  Instant lastSeenAt;
  std::int64_t prompts = 0;
  std::optional<std::string> conversation;

  // "c:" + conversation when it is present and not empty, else "i:" + id: sessions
  // with the same key are one conversation.
  std::string conversationKey() const {
    if (conversation && !conversation->empty()) return "c:" + *conversation;
    return "i:" + id;
  }

  friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

}  // namespace quorvan::engine
