// runTool: runs one speech tool as a child process from an argument vector (never a
// shell; args[0] is the tool's path), with standard input from /dev/null and standard
// output captured up to a bound. The child runs in its own process group; at the
// deadline the group gets SIGTERM and, after the grace, SIGKILL, and the child is
// always reaped, so no run outlives the call. Standard error is kept as its last
// errorTailBytes. Reading ends when the tool has exited and its pipes have drained, or
// at most two seconds after it exited: a program it left running that still holds a
// pipe (in its group or out of it) never holds the caller. The child inherits this
// process's environment unless it is given one of its own (the speech tools get
// speechToolEnvironment(): nothing of the daemon's settings, tokens or sockets reaches
// them). Thread-safe (no shared state).
//
// A launcher (a file opener that starts a viewer) is the exception: its standard
// output goes to /dev/null, since a program it starts may hold that output open for
// as long as it runs, and what it started in its group is left running once it has
// exited in time. At the deadline it is stopped like any tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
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
  std::string errorTail;  // the last errorTailBytes of standard error
};

inline constexpr std::size_t errorTailBytes = 64u << 10;

enum class ToolMode { tool, launcher };

// Log quotes of a run: the first n bytes of its output ("(empty)" when there is none)
// and the last n bytes of its standard error, newlines flattened to blanks.
std::string toolOutputHead(const std::string& output, std::size_t n);
std::string toolErrorTail(const std::string& errors, std::size_t n);

// "NAME=value" entries, exactly what the child is given.
using ToolEnvironment = std::vector<std::string>;

// What the speech tools run with: PATH "/usr/bin:/bin" and the user's HOME (from this
// process's HOME, else the password database), and nothing else.
ToolEnvironment speechToolEnvironment();

ToolRun runTool(const std::vector<std::string>& args, double timeout, double graceSeconds, std::size_t maxOutputBytes,
                ToolMode mode = ToolMode::tool, const std::optional<ToolEnvironment>& environment = std::nullopt);

// A speech tool run that found a model it needs missing: it exited modelNotReady (2),
// or it went on without one and said so ("... model absent ..." on standard error, the
// transcriber's speech floor). That is a fault of the installation, never a wait that
// ends by itself, so the daemon log hears of it. Answers the log line (the tool's own
// words, "quorvan: " first) or nullopt for any other run.
std::optional<std::string> modelFault(const std::string& tool, const ToolRun& run);

// Writes each distinct fault line once (a pass that retries says the same again);
// by default to standard error, which the daemon sends to its log. Thread-safe.
class FaultLog {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit FaultLog(Sink sink = {});
  void report(const std::optional<std::string>& line);

 private:
  Sink sink_;
  std::mutex lock_;
  std::set<std::string> said_;  // guarded by lock_
};

}  // namespace quorvan::platform
