// ModSpawn: one mod run's child process described before it exists, and the runner that
// starts it. The spawn's constructor enforces the environment policy (per agent tool, the
// credential variables a child never inherits and PATH/HOME, which no plan may set), so a
// plan cannot hand the child a scrubbed credential.
//
// ModRunner runs one spawn and blocks until it ended. LiveModRunner starts the child in
// a session of its own under a keeper process that is a child subreaper, so every process
// the run starts stays in the keeper's tree, even one that starts its own session and is
// orphaned. While a run is in progress the process that starts the keepers (the daemon)
// is a child subreaper too, so a run whose keeper was killed leaves its processes under
// the daemon, which ends every one of them when the run is let go. The wall-clock ceiling and a heartbeat kill end that whole tree (the tool's
// node workers and MCP servers too): terminate, then kill after the grace. After a child
// that ended by itself, whatever it left running is ended the same way. Both output streams are kept up to a cap (head and tail, with a
// marker for what was cut), so a flooding child costs bounded memory. Several runs may
// proceed at once on different threads; the runner keeps nothing between runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::rules {

enum class ModHarness { claude, opencode, codex };

namespace ModHarnesses {
const std::vector<ModHarness>& allCases();
std::string_view rawValue(ModHarness h);
std::optional<ModHarness> fromRaw(std::string_view raw);
}  // namespace ModHarnesses

class ModSpawnInvalid : public Error {
 public:
  enum class Case {
    workingDirectoryNotAbsolute,
    additionReintroducesScrubbedKey,
    additionOverridesProtectedKey,
    planMayNotOwnScrubbedKey,
    planMayNotOwnProtectedKey
  };
  ModSpawnInvalid(Case c, std::string payload);
  Case kind() const { return kind_; }
  const std::string& payload() const { return payload_; }

 private:
  Case kind_;
  std::string payload_;
};

// Descriptors opened for a run before it starts (the places the sandbox binds by
// descriptor, so that what is bound is what was judged, whatever is renamed or relinked
// meanwhile), closed once the last spawn holding them goes.
struct ModHeldDescriptors {
  std::vector<int> fds;
  ModHeldDescriptors() = default;
  ModHeldDescriptors(const ModHeldDescriptors&) = delete;
  ModHeldDescriptors& operator=(const ModHeldDescriptors&) = delete;
  ~ModHeldDescriptors();
};

struct ModSpawn {
  using Env = std::map<std::string, std::string>;
  // Where the child finds `held`: its first descriptor at this number, the next above.
  static constexpr int heldBase = 5;
  // How many one child is given at most.
  static constexpr std::size_t heldMost = 48;
  static const std::set<std::string>& protectedEnvironmentKeys();

  std::string command;
  std::vector<std::string> arguments;
  Env environment;
  std::string packet;
  ModHarness harness = ModHarness::claude;
  std::optional<std::string> workingDirectory;
  Env environmentAdditions;
  // The child is scoped by the kernel before it starts (ModSandbox::scopeToSelf): it may
  // dial no abstract socket and signal no process from outside its own tree. A child
  // that cannot be scoped is not started.
  bool scoped = false;
  // Given to the child at heldBase, heldBase + 1, … (none: none given).
  std::shared_ptr<const ModHeldDescriptors> held;

  // Throws ModSpawnInvalid when the policy is broken; nothing is built then.
  ModSpawn(std::string command, std::vector<std::string> arguments, Env environment, std::string packet,
           ModHarness harness, std::optional<std::string> workingDirectory, Env environmentAdditions,
           const std::set<std::string>& planOwnedProtectedKeys = {},
           const std::set<std::string>& planOwnedScrubbedKeys = {});
  Env effectiveEnvironment() const;
  friend bool operator==(const ModSpawn&, const ModSpawn&) = default;
};

struct ModRunVerdict {
  std::optional<std::string> kill;  // none: proceed
  static ModRunVerdict proceed() { return {}; }
  static ModRunVerdict killing(std::string reason) { return {std::move(reason)}; }
};

struct ModRunResult {
  int exit = 0;  // the exit status, or the signal's number for a child a signal ended
  std::string stdoutText;
  std::string stderrText;
  std::optional<std::string> killedBecause;
  bool timedOut = false;
  std::optional<int> signal;  // the signal that ended the child, when one did
  std::uint64_t stdoutCut = 0;  // bytes of standard output left out of stdoutText
  // What the run's other processes printed (both streams) after the agent itself had
  // exited: kept for the receipt, never read as the agent's answer.
  std::string afterExitText;
  // The keeper died before the run's tree was empty (something killed it); every
  // process of the run was ended all the same.
  bool keeperLost = false;
  friend bool operator==(const ModRunResult&, const ModRunResult&) = default;
};

class ModRunner {
 public:
  virtual ~ModRunner() = default;
  // Blocks until the child ended and its output is collected; throws only when the
  // child could not be started.
  virtual ModRunResult run(const ModSpawn& spawn, const std::function<ModRunVerdict()>& heartbeat) = 0;
  // run(), telling `rooted` the pid whose process tree holds everything the run starts,
  // as soon as it exists. A runner without such a process never calls it.
  virtual ModRunResult runRooted(const ModSpawn& spawn, const std::function<ModRunVerdict()>& heartbeat,
                                 const std::function<void(int)>& rooted) {
    static_cast<void>(rooted);
    return run(spawn, heartbeat);
  }
};

class ModSpawnFailed : public Error {
 public:
  using Error::Error;
};

// A byte sink that keeps the first and last `cap / 2` bytes and counts what it dropped.
// With a final-line cap, the stream's last non-empty line, when it is a JSON line (it
// opens with "{" or "["), is also kept whole up to that many bytes: an agent tool
// reports its result as one JSON line at the end, which a head-and-tail cut would break.
class CappedOutput {
 public:
  explicit CappedOutput(std::size_t cap, std::size_t finalLineCap = 0) : cap_(cap), lineCap_(finalLineCap) {}
  void append(std::string_view bytes);
  // The kept bytes; when some were dropped, a marker line naming how many sits between.
  // A final line kept whole is given whole after the marker.
  std::string text() const;
  // Bytes that text() leaves out.
  std::uint64_t dropped() const;

 private:
  void keepLines(std::string_view bytes);
  std::string render(std::uint64_t& cut) const;
  std::size_t cap_;
  std::size_t lineCap_;
  std::string head_;
  std::string tail_;  // a ring: the newest bytes, rotated into order by text()
  std::size_t tailStart_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t total_ = 0;
  // The final non-empty line: the one being written (current_), else the last ended one
  // (last_, with the newlines written after it counted in afterLast_). A line over the
  // cap is marked too long and not kept.
  std::string current_, last_;
  bool currentTooLong_ = false, lastTooLong_ = false, haveLast_ = false;
  std::uint64_t afterLast_ = 0;
};

// How much of a run's result is kept, where it is kept: the run ledger keeps a report up
// to `reportKept` bytes with the rest counted, a receipt keeps each output stream up to
// `receiptField` bytes as it stands escaped in the receipt's JSON, and a read of the
// ledger takes at most `reportShown` bytes of each report: a preview, so a board of many
// runs reads a few kilobytes of each however much the ledger kept.
struct ModResultBounds {
  static constexpr std::size_t reportKept = 256 << 10;
  static constexpr std::size_t receiptField = 256 << 10;
  static constexpr std::size_t reportShown = 4 << 10;
  // The report cut to `reportKept` bytes at a character boundary, followed by a line that
  // counts the bytes left out; a report within the cap is returned unchanged.
  static std::string keptReport(std::string report);
  // The line that ends a report cut to `reportKept`, counting the bytes left out.
  static std::string notKeptLine(std::size_t left);
  // The longest start of `text`, in bytes and ending at a character boundary, whose JSON
  // string escaping takes at most `escapedCap` bytes.
  static std::size_t escapedPrefix(std::string_view text, std::size_t escapedCap);
  // The longest start of `text` of at most `bytes` bytes that does not end inside a
  // UTF-8 sequence.
  static std::size_t characterBoundary(std::string_view text, std::size_t bytes);
};

class LiveModRunner final : public ModRunner {
 public:
  // Each stream keeps at most this many bytes (half from its start, half from its end).
  static constexpr std::size_t defaultOutputCap = 1 << 20;
  // Standard output's final line, where the tool reports its result, is kept whole up
  // to this many bytes.
  static constexpr std::size_t defaultResultCap = 16 << 20;
  LiveModRunner(double pollInterval, double graceSeconds, double ceilingSeconds,
                std::function<double()> now = nullptr, std::size_t outputCap = defaultOutputCap,
                std::size_t resultCap = defaultResultCap);
  ModRunResult run(const ModSpawn& spawn, const std::function<ModRunVerdict()>& heartbeat) override;
  // `rooted` is told the keeper's pid right after it is forked.
  ModRunResult runRooted(const ModSpawn& spawn, const std::function<ModRunVerdict()>& heartbeat,
                         const std::function<void(int)>& rooted) override;

  static std::string ceilingReason(double ceilingSeconds);

 private:
  double poll_, grace_, ceiling_;
  std::function<double()> now_;
  std::size_t cap_;
  std::size_t resultCap_;
};

class FixtureModRunner final : public ModRunner {
 public:
  struct SpawnFailed : Error {
    SpawnFailed() : Error("SpawnFailed") {}
  };
  explicit FixtureModRunner(std::vector<ModRunResult> results = {}, int heartbeatPolls = 0, bool throwsOnRun = false)
      : canned_(std::move(results)), heartbeatPolls_(heartbeatPolls), throwsOnRun_(throwsOnRun) {}
  ModRunResult run(const ModSpawn& spawn, const std::function<ModRunVerdict()>& heartbeat) override;
  std::vector<ModSpawn> spawns() const;

 private:
  mutable std::mutex lock_;  // guards canned_ and seen_
  std::vector<ModRunResult> canned_;
  int heartbeatPolls_;
  bool throwsOnRun_;
  std::vector<ModSpawn> seen_;
};

// Pure helpers every plan and the scheduler use to prepare a run.
namespace ModSpawnPlan {
const std::vector<std::string>& anthropicCredentialFamily();
const std::vector<std::string>& binarySearchPath();
inline constexpr std::string_view serverExecutable = "quorvan-mcp";
inline constexpr std::string_view serverEntry = "quorvan";
inline constexpr std::string_view toolNameAllowedCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

// The only variables of the daemon's environment a run's agent receives, each by its
// exact name: what its tool needs to start, find its files and sign in with them (agents
// keep their sign-in under HOME), the user's language and terminal, and what a proxy or
// a company certificate needs. A mod runs unattended, so everything else (tokens, keys,
// passwords, the session bus address and the runtime folder that holds the bus, and with
// them the login keyring) stays with the daemon.
const std::vector<std::string>& inheritedEnvironment();
bool isInherited(std::string_view name);
bool isScrubbed(std::string_view name, ModHarness harness);
// The daemon's environment as a run receives it: the inherited names, less the
// harness's scrubbed ones.
ModSpawn::Env scrubbed(const ModSpawn::Env& environment, ModHarness harness);
std::optional<std::string> resolve(const std::string& command, const ModSpawn::Env& environment,
                                   const std::function<bool(const std::string&)>& isExecutable,
                                   const std::string& home);
std::optional<std::string> locateMCPBinary(const std::string& daemonBinary, int maxAncestors,
                                           const std::function<bool(const std::string&)>& isExecutable);
// The MCP server entry of each tool's configuration. A non-empty runtimeFolder becomes
// the server's own XDG_RUNTIME_DIR (the agent that starts it has none).
std::string mcpConfig(const std::string& serverBinary, const std::string& runtimeFolder = "");
std::vector<std::string> codexMCPArguments(const std::string& serverBinary, const std::vector<std::string>& enabledTools,
                                           const std::string& runtimeFolder = "");
std::string opencodeConfigContent(const std::string& serverBinary, const std::vector<std::string>& allowTools, int steps,
                                  const std::string& agentName, const std::string& runtimeFolder = "");
void validateToolName(const std::string& name);
// The process environment as a map.
ModSpawn::Env processEnvironment();
// A regular file this process may execute.
bool isExecutableFile(const std::string& path);
}  // namespace ModSpawnPlan

class BadServerBinary : public Error {
 public:
  enum class Case { notAbsolute, containsNUL, notTOMLSafe, empty };
  BadServerBinary(Case c, std::string payload);
  Case kind() const { return kind_; }

 private:
  Case kind_;
};

class BadToolName : public Error {
 public:
  enum class Case { glob, malformed, empty };
  BadToolName(Case c, std::string payload);
  Case kind() const { return kind_; }

 private:
  Case kind_;
};

}  // namespace quorvan::rules
