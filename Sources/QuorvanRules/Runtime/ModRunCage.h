// ModRunCage: what the daemon holds a running mod to, whichever session of the run asks.
//
// A run's agent tool is handed Quorvan's MCP server in its configuration, and with it a
// way to the gateway; the agent may also start that server again itself, with any
// arguments and environment it likes, as deep under its own shells as it likes. So a
// session is known as a run's by where its process lies, not by anything it says: every
// process whose parent chain leads to the run's keeper (a child subreaper, so even an
// orphan stays under it) belongs to the run. The chain is followed to its end, however
// long: to the keeper, to the spawner (the process that starts the keepers, itself a
// child subreaper, so the orphans of a keeper that was killed land there), to pid 1, or
// to a process older than the spawner (which no run can have started). Each link is
// checked against pid reuse by its start time: a parent younger than its child is a pid
// given to somebody else while the chain was read.
//
// The verdict on a session is one of four: a run's member; no run's (outside the
// spawner's tree, while every open run's agent is in a sandbox, which leaves it no way
// to Quorvan but its own sessions); a stray (it descends from the spawner but from no live keeper: a
// process of a run that ended or lost its keeper), which is refused everything; or
// undecided (the chain could not be read), which a caller refuses too, saying why.
//
// The scheduler opens a run's cage before the spawn, roots it at the keeper once that
// exists, and closes it when the outcome is banked; a session found in a run stays that
// run's, so once the run is closed every further call of it is refused.
//
// A call is admitted only for a tool in the run's grant, and a store mutation is counted
// before it is made: the call that would go past the behavior's ceiling is refused, and
// so is every later one. One admitted that then changes nothing is given back when its
// request ends (ModRunOrigin), so the count is of the changes made; a call that comes at
// the ceiling while admitted changes are still being made waits for them (a few seconds
// at most) before it is judged, so a change that changes nothing is not charged in flight
// either. A change the notes
// door refuses a run (a mod, a rule: what would run later with more than its grant) is
// counted with its words too. Each refusal is counted and its words kept (the first few, with
// how many times each came) for the run's receipt.
//
// `procRoot` is "/proc" in the daemon and a fixture folder in tests; `spawner` is the
// daemon's own pid there. Guarded by one lock; safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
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
  // How long a call at the ceiling waits for the changes still being made.
  static constexpr std::chrono::seconds settleWait{10};

  // `spawner` 0: this process.
  explicit ModRunCage(std::string procRoot = "/proc", pid_t spawner = 0);

  // `grant`: the bare tool names ("search", "memory_delete"). `unsandboxed`: the run's
  // agent starts without a sandbox, so it can reach Quorvan through programs outside its
  // tree (a bus-activated service, a terminal multiplexer, a traced program); while such
  // a run is open, no session whose chain leaves the spawner's tree can be told from one
  // of the run's, and each is judged undecided.
  void open(const std::string& runID, std::set<std::string> grant, std::int64_t ceiling, std::string behavior,
            bool unsandboxed = false);
  void root(const std::string& runID, pid_t keeper);
  void close(const std::string& runID);

  struct Verdict {
    enum class Kind { outside, member, stray, undecided };
    Kind kind = Kind::outside;
    // member: the run (open or closed); stray: the run its chain was last seen in, when
    // known.
    std::string run;
    std::string why;  // undecided: what could not be read
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };
  // Where `pid` lies. Reads nothing until a run was first rooted.
  Verdict judge(pid_t pid) const;

  // Whether the run may make this call: none admits it (a mutation is then counted),
  // else the words of the refusal. A closed or unknown run admits nothing.
  std::optional<std::string> admit(const std::string& runID, const std::string& tool, bool mutation);
  // The refusal of a call from a stray (counted against `runID` when it is known).
  std::string refuseStray(const std::string& runID, const std::string& tool);

  struct Tally {
    std::int64_t admittedMutations = 0;
    std::int64_t refusedOutsideGrant = 0;
    std::int64_t refusedAtCeiling = 0;
    // Changes refused because they would create or change what runs later with more than
    // the run's grant (a mod, a rule, a rules module, a shortcut).
    std::int64_t refusedLasting = 0;
    // Calls refused because the run was over or the calling process had left it (its
    // keeper gone): nothing was done for any of them.
    std::int64_t refusedAfterRun = 0;
    // Each distinct refusal once, with how many calls it answered, in first-seen order.
    std::vector<std::pair<std::string, std::int64_t>> words;
    friend bool operator==(const Tally&, const Tally&) = default;
  };
  Tally tally(const std::string& runID) const;

 private:
  struct Proc {
    pid_t parent = 0;
    unsigned long long start = 0;  // clock ticks after boot; 0 when not given
  };
  struct Run {
    std::set<std::string> grant;
    std::int64_t ceiling = 0;
    std::string behavior;
    bool unsandboxed = false;
    pid_t keeper = 0;
    unsigned long long keeperStart = 0;
    bool closed = false;
    std::int64_t inFlight = 0;  // admitted changes whose requests are still being served
    Tally tally;
  };
  std::optional<Proc> read(pid_t pid) const;
  void refuse(Run& run, const std::string& words);
  void settled(const std::string& runID, bool made);
  void refusedLasting(const std::string& runID, const std::string& words);

  std::string procRoot_;
  pid_t spawner_;
  unsigned long long spawnerStart_ = 0;
  mutable std::mutex lock_;  // guards runs_, rooted_ and seen_
  std::condition_variable settled_;  // an admitted change's request ended
  std::map<std::string, Run> runs_;
  bool rooted_ = false;  // a run was rooted once: from then on every session is judged
  // Processes found on a member's chain, with their run: a stray's chain that passes
  // one is that run's. Bounded; the oldest entries go first.
  mutable std::map<std::pair<pid_t, unsigned long long>, std::string> seen_;
  mutable std::vector<std::pair<pid_t, unsigned long long>> seenOrder_;
};

}  // namespace quorvan::rules
