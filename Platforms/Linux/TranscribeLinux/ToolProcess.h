// runTool: runs one speech tool as a child process from an argument vector (never a
// shell; args[0] is the tool's path), with standard input from /dev/null and standard
// output captured up to a bound. The child runs in its own process group; at the
// deadline the group gets SIGTERM and, after the grace, SIGKILL, and the child is
// always reaped, so no run outlives the call. Thread-safe (no shared state).
//
// A launcher (a file opener that starts a viewer) is the exception: its standard
// output goes to /dev/null, since a program it starts may hold that output open for
// as long as it runs, and what it started in its group is left running once it has
// exited in time. At the deadline it is stopped like any tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::platform {

struct ToolRun {
  bool notInstalled = false;  // no executable at the path
  bool spawnFailed = false;   // the system refused to start it
  bool timedOut = false;      // stopped at the deadline
  bool signaled = false;      // ended by a signal (exitCode is 128 + the signal)
  bool overflow = false;      // printed more than the bound (output is cut)
  std::int32_t exitCode = 0;
  std::string output;
};

enum class ToolMode { tool, launcher };

ToolRun runTool(const std::vector<std::string>& args, double timeout, double graceSeconds, std::size_t maxOutputBytes,
                ToolMode mode = ToolMode::tool);

}  // namespace quorvan::platform
