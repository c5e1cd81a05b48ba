// Arbitrary bytes into every agent's event reader, the pre-tool stamps and the reading
// of an MCP child's output; the replies built from what they read must stay valid JSON.
// Nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "QuorvanHook/Harness/ContextBudget.h"
#include "QuorvanHook/Harness/Harness.h"
#include "QuorvanHook/Lanes/Lanes.h"
#include "QuorvanHook/MCP/MCPClient.h"
#include "QuorvanHook/Stamps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::hook;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& adapter : Harnesses::all()) {
    auto input = adapter.parse(bytes);
    if (!input) continue;
    auto reply = adapter.envelope(input->prompt);
    if (!reply || !nlohmann::json::accept(*reply)) __builtin_trap();
  }
  for (auto stamped : {SubagentStamp::answer(bytes), SessionStamp::answer(bytes)})
    if (stamped && !nlohmann::json::accept(*stamped)) __builtin_trap();
  const MCPReply reply = MCPClient::reply(bytes);
  const LaneOutcome rules = RulesLane::interpret(reply, true);
  const LaneOutcome memory = MemoryLane::interpret(reply);
  if (rules.block && rules.indexSpan) BlockSplit::split(*rules.block, *rules.indexSpan);
  ContextBudget::fit(rules.block, memory.block, memory.cardCount, memory.cardSpans, static_cast<std::int64_t>(size % 4096),
                     memory.shortcut, memory.justEnded);
  return 0;
}
