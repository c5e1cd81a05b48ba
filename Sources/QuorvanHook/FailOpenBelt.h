// The fail-open belt: fatal-signal handlers on an alternate signal stack that print the
// armed silence (unless a reply already went out) and end the process with status 0,
// so a crashing hook never leaves its agent without an answer.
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
// Arms once with a silence text; without one (or when already armed) does nothing.
void arm(const std::optional<std::string>& silence);
// Marks the reply as out.
void markAnswered();
}  // namespace FailOpenBelt

namespace StackOverflowProbe {
// Recurses without end on real stack frames: the belt's self-test.
std::int64_t recurse(std::int64_t depth);
}  // namespace StackOverflowProbe

}  // namespace quorvan::hook
