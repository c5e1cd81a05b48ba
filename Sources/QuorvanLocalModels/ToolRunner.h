// ToolRunner: how the setup runs a system tool (tar, systemctl) or the speech tool:
// from an argument vector, never a shell, in its own process group, with standard
// input from /dev/null. Every run is bounded: at its deadline, or as soon as the
// cancel token is set, the group gets SIGTERM and, after a 5 s grace, SIGKILL, and the
// child is always reaped. The live runner is LiveToolRunner; tests put scripts or fakes
// in its place. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanLocalModels/SetupTypes.h"

namespace quorvan::localmodels {

struct ToolResult {
  bool started = false;   // false: the program could not be started at all
  bool timedOut = false;  // stopped at its deadline
  bool cancelled = false;  // stopped because the pass was cancelled
  int status = -1;        // exit status (128 + signal when a signal ended it)
  std::string output;     // standard output when captured
  std::string errors;     // standard error (its last 64 KiB)
};

struct ToolRequest {
  std::vector<std::string> argv;
  double seconds = 120;
  bool captureOutput = false;
  // Called with each line of standard output as it arrives (then output stays empty).
  std::function<void(const std::string&)> onLine;
  // The child's whole environment when set ("NAME=value"); else this process's.
  std::optional<std::vector<std::string>> environment;
  const CancelToken* cancel = nullptr;
};

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  virtual ToolResult run(const ToolRequest& request) = 0;
};

class LiveToolRunner final : public ToolRunner {
 public:
  ToolResult run(const ToolRequest& request) override;
};

// Runs and throws SetupError "<failure>[ (<standard error>)]" unless the tool exits 0;
// a tool that cannot start throws SetupError "<program> could not be started"; one
// stopped at its deadline or by a cancel throws with "(timed out)" or "(cancelled)".
void runTool(ToolRunner& tools, const SetupEnv& env, const std::vector<std::string>& argv, const std::string& failure);
// Standard output whatever the exit status; throws SetupError only when the tool cannot start.
std::string runToolOutput(ToolRunner& tools, const SetupEnv& env, const std::vector<std::string>& argv);

}  // namespace quorvan::localmodels
