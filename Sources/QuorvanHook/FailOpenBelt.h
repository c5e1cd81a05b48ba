// The fail-open belt: fatal-signal handlers on an alternate signal stack that print the
// armed silence (unless a reply already went out) and end the process with status 0,
// so a crashing hook never leaves its agent without an answer. A harness without a
// silence gets the same belt with nothing to print: the hook then ends quietly with
// status 0 instead of dying by its signal.
//
// The belt also carries a watchdog: a real-time timer that, when it fires, does what a
// fatal signal does. Whatever the hook is stuck in (a read, a child, a slow disk), the
// agent has its answer, or silence, before its own hook timeout.
//
// Process-wide and single-use: arm once, early in main's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::hook {

namespace FailOpenBelt {
inline constexpr std::size_t kAlternateStackBytes = 65536;
// Set to 1 once a reply has been written and flushed; read by the handler.
extern std::atomic<std::int32_t> answered;
// Arms once with a silence text (absent: nothing is printed); later calls do nothing.
// A positive watchdog starts the timer for that many seconds.
void arm(const std::optional<std::string>& silence, double watchdogSeconds = 0);
// Holds the watchdog off while a reply is being written, so the agent never gets half
// a reply followed by the silence; markAnswered lets it through again.
void beginReply();
// Marks the reply as out.
void markAnswered();
}  // namespace FailOpenBelt

namespace StackOverflowProbe {
// Recurses without end on real stack frames: the belt's self-test.
std::int64_t recurse(std::int64_t depth);
}  // namespace StackOverflowProbe

}  // namespace quorvan::hook
