// ToolExit: the exit statuses both speech tools answer with, and die(), the one way a
// tool gives up: "<tool>: <message>\n" on standard error in one write, then the
// ordinary exit with the status. Nothing is written to the wire on these paths.
#pragma once

#include <string>

namespace quorvan::speech {

struct ToolExit {
  static constexpr int ok = 0;
  static constexpr int failed = 1;
  static constexpr int modelNotReady = 2;
  static constexpr int usage = 64;
  static constexpr int orphaned = 70;
  static constexpr int prefetchFailed = 71;
  static constexpr int speakerModelsAbsent = 72;
};

[[noreturn]] void die(const std::string& tool, int status, const std::string& message);

// The contract sample: three canary lines on descriptor 1 (stdio flushed at once, the
// iostream print routine, stdio flushed at exit) around one report sent on the wire.
[[noreturn]] void contractSample(const std::string& report);

// Says "orphan guard armed" on standard error, sleeps 60 s under the armed guard,
// then exits 0.
[[noreturn]] void orphanSelfTest();

}  // namespace quorvan::speech
