// ModRunCage: what the daemon holds a running mod to, whichever session of the run asks.
//
// A run's agent tool is handed Quorvan's MCP server in its configuration, and with it a
// way to the gateway; the agent may also start that server again itself, with any
// arguments and environment it likes. So a session is known as a run's by where its
// process lies, not by anything it says: every process whose parent chain leads to the
// run's keeper (a child subreaper, so even an orphan stays under it) belongs to the run.
// The scheduler opens a run's cage before the spawn, roots it at the keeper once that
// exists, and closes it when the outcome is banked; a session found in a run stays that
// run's, so once the run is closed every further call of it is refused.
//
// A call is admitted only for a tool in the run's grant, and a store mutation is counted
// before it is made: the call that would go past the behavior's ceiling is refused, and
// so is every later one. Each refusal is counted and its words kept (the first few, with
// how many times each came) for the run's receipt.
//
// `procRoot` is "/proc" in the daemon and a fixture folder in tests. Guarded by one lock;
// safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quorvan::rules {

class ModRunCage {
 public:
  // Words kept per run (each with its count); calls past them are still counted.
  static constexpr std::size_t wordsKept = 8;
  // Parent links followed from a peer before it is taken for no run's.
  static constexpr int maxDepth = 64;

  explicit ModRunCage(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}

  // `grant`: the bare tool names ("search", "memory_delete").
  void open(const std::string& runID, std::set<std::string> grant, std::int64_t ceiling, std::string behavior);
  void root(const std::string& runID, pid_t keeper);
  void close(const std::string& runID);

  // The open run whose process tree holds `pid`, if any; reads nothing while no run is
  // rooted.
  std::optional<std::string> runOf(pid_t pid) const;

  // Whether the run may make this call: none admits it (a mutation is then counted),
  // else the words of the refusal. A closed or unknown run admits nothing.
  std::optional<std::string> admit(const std::string& runID, const std::string& tool, bool mutation);

  struct Tally {
    std::int64_t admittedMutations = 0;
    std::int64_t refusedOutsideGrant = 0;
    std::int64_t refusedAtCeiling = 0;
    // Each distinct refusal once, with how many calls it answered, in first-seen order.
    std::vector<std::pair<std::string, std::int64_t>> words;
    friend bool operator==(const Tally&, const Tally&) = default;
  };
  Tally tally(const std::string& runID) const;

 private:
  struct Run {
    std::set<std::string> grant;
    std::int64_t ceiling = 0;
    std::string behavior;
    pid_t keeper = 0;
    bool closed = false;
    Tally tally;
  };
  std::optional<pid_t> parentOf(pid_t pid) const;
  void refuse(Run& run, const std::string& words);

  std::string procRoot_;
  mutable std::mutex lock_;  // guards runs_
  std::map<std::string, Run> runs_;
};

}  // namespace quorvan::rules
