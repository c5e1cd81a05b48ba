#include "QuorvanEngine/Transcripts/PausedAgentLines.h"

#include <atomic>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

namespace {
std::atomic<std::int64_t>& tally() {
  static std::atomic<std::int64_t> n{0};
  return n;
}
}  // namespace

void PausedAgentLines::passedOver(std::int64_t lines, const std::string& who) {
  if (lines <= 0) return;
  tally().fetch_add(lines);
  Trace::log("transcript", [&] {
    return "held by the user: " + std::to_string(lines) + " line(s) of " + who +
           " written while paused passed over — not kept";
  });
}

std::int64_t PausedAgentLines::count() { return tally().load(); }

std::string PausedAgentLines::sentence() {
  const auto n = count();
  if (n <= 0) return {};
  return std::to_string(n) + (n == 1 ? " agent line written while paused was not kept"
                                     : " agent lines written while paused were not kept");
}

void PausedAgentLines::forget() { tally().store(0); }

}  // namespace quorvan::engine
