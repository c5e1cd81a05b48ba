// The rules lane (rules_get) and the memory lane (memory_get_relevant): one MCP call
// each within the run's shared deadline, the reply's _meta read as untrusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvanHook/Harness/Harness.h"
#include "QuorvanHook/MCP/MCPClient.h"

namespace quorvan::hook {

// A time budget counted on the monotonic clock from its start.
struct Deadline {
  double seconds = 0;
  std::int64_t startNanos = 0;
  std::int64_t elapsedMilliseconds() const;
  // What is left of the budget in seconds, never negative.
  double remaining() const;
};

struct LaneOutcome {
  std::optional<std::string> block;
  std::vector<std::string> fields;
  std::optional<std::int64_t> cardCount;
  std::optional<std::vector<std::int64_t>> cardSpans;
  std::optional<std::int64_t> indexSpan;
  bool declineFast = false;
  std::optional<std::string> shortcut;
  std::optional<std::string> justEnded;
};

namespace RulesLane {
inline constexpr double kLeashCap = 1.1;
nlohmann::json arguments(const HookInput& input, bool cardMode, std::optional<std::int64_t> cardCeiling,
                         std::optional<std::int64_t> cardHeadCeiling);
LaneOutcome interpret(const MCPReply& reply, bool cardMode);
LaneOutcome run(const HookInput& input, bool cardMode, std::optional<std::int64_t> cardCeiling,
                std::optional<std::int64_t> cardHeadCeiling, const MCPClient& client, const Deadline& deadline);
std::optional<std::int64_t> validSpan(const nlohmann::json* value);
}  // namespace RulesLane

namespace MemoryLane {
nlohmann::json arguments(const HookInput& input);
LaneOutcome interpret(const MCPReply& reply);
LaneOutcome run(const HookInput& input, const MCPClient& client, const Deadline& deadline);
std::optional<std::int64_t> validCount(const nlohmann::json* value);
std::optional<std::vector<std::int64_t>> validSpans(const nlohmann::json* value, std::int64_t count);
std::optional<std::string> validMiss(const nlohmann::json* value);
std::optional<std::string> validFenced(const nlohmann::json* value, std::string_view tag);
}  // namespace MemoryLane

}  // namespace quorvan::hook
