// ChildProcess: the hook's only way of running another program. Starts the executable
// (a path, never searched, never through a shell) with no arguments, feeds it the
// input, collects both output streams and waits within a leash; a child still running
// when the leash runs out is killed at once with SIGKILL. Never throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvan::hook {

struct ChildOutcome {
  enum class Kind { exited, timedOut, notSpawned };
  Kind kind = Kind::notSpawned;
  std::int32_t status = 0;     // exited: exit status, or the negated signal number
  std::string standardOutput;  // exited only
  std::string standardError;   // exited and timedOut
};

namespace ChildProcess {
inline constexpr std::size_t kReadChunk = 16384;

// tool only labels the run. firstOutput runs at most once, after the first bytes of
// standard output were stored.
ChildOutcome run(std::string_view tool, const std::string& executable, std::string_view input, double leash,
                 const std::function<void()>& firstOutput = {});
}  // namespace ChildProcess

}  // namespace quorvan::hook
