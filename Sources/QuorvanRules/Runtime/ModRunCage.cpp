#include "QuorvanRules/Runtime/ModRunCage.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "QuorvanFoundations/Text.h"
#include "QuorvanRules/Runtime/ModMutationMeter.h"
#include "QuorvanRules/Runtime/internal/ProcStat.h"

namespace quorvan::rules {

namespace {

constexpr std::string_view refusalDash = " \xE2\x80\x94 ";
// Closed runs kept for their sessions' refusals and their tallies; older ones are
// forgotten, and a session of a forgotten run is refused all the same (its process lies
// under the spawner, not under a live keeper).
constexpr std::size_t closedKept = 16;
// Processes remembered from members' chains, to name the run of a stray.
constexpr std::size_t seenKept = 4096;
// A chain read again from its start when a link changed under the walk (a parent that
// exited and whose pid was given to a younger process).
constexpr int walkAttempts = 4;
// Far more links than pids a kernel hands out at once: a walk this long is reading a
// table that changes under it, and decides nothing.
constexpr long linksFollowed = 1L << 22;

}  // namespace

ModRunCage::ModRunCage(std::string procRoot, pid_t spawner)
    : procRoot_(std::move(procRoot)), spawner_(spawner > 0 ? spawner : ::getpid()) {
  if (const auto self = read(spawner_)) spawnerStart_ = self->start;
}

void ModRunCage::open(const std::string& runID, std::set<std::string> grant, std::int64_t ceiling,
                      std::string behavior, bool unsandboxed) {
  std::lock_guard<std::mutex> hold(lock_);
  Run run;
  run.unsandboxed = unsandboxed;
  run.grant = std::move(grant);
  run.ceiling = ceiling;
  run.behavior = std::move(behavior);
  runs_[runID] = std::move(run);
}

void ModRunCage::root(const std::string& runID, pid_t keeper) {
  // Read before the lock: the keeper was just forked, so its start time is there.
  const auto proc = read(keeper);
  std::lock_guard<std::mutex> hold(lock_);
  if (auto it = runs_.find(runID); it != runs_.end() && !it->second.closed) {
    it->second.keeper = keeper;
    it->second.keeperStart = proc ? proc->start : 0;
    rooted_ = true;
  }
}

void ModRunCage::close(const std::string& runID) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = runs_.find(runID);
  if (it == runs_.end()) return;
  it->second.closed = true;
  std::size_t closed = 0;
  for (const auto& [id, run] : runs_) closed += run.closed ? 1 : 0;
  // Run ids are random, so which closed run goes first does not matter: any one does.
  for (auto i = runs_.begin(); closed > closedKept && i != runs_.end();) {
    if (i->second.closed && i->first != runID) {
      i = runs_.erase(i);
      --closed;
    } else {
      ++i;
    }
  }
}

std::optional<ModRunCage::Proc> ModRunCage::read(pid_t pid) const {
  const auto stat = internal::readProcStat(procRoot_, pid);
  if (!stat) return std::nullopt;
  return Proc{stat->parent, stat->start};
}

ModRunCage::Verdict ModRunCage::judge(pid_t pid) const {
  using K = Verdict::Kind;
  struct Root {
    std::string run;
    unsigned long long start;
    bool closed;
  };
  std::map<pid_t, Root> keepers;
  std::vector<std::string> open;
  std::string unsandboxed;  // an open run whose agent has no sandbox
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!rooted_) return {};
    for (const auto& [id, run] : runs_) {
      if (run.keeper > 1) keepers[run.keeper] = Root{id, run.keeperStart, run.closed};
      if (!run.closed) open.push_back(id);
      if (!run.closed && run.unsandboxed) unsandboxed = run.behavior;
    }
  }
  // Outside the spawner's tree. With a run open whose agent has no sandbox, that may be
  // a program the agent asked to call (a bus-activated service, a terminal server, a
  // process it traced): it cannot be told from the user's own, so it decides nothing.
  auto outside = [&]() -> Verdict {
    if (unsandboxed.empty()) return {};
    return {K::undecided, "",
            "a run of the \"" + unsandboxed +
                "\" behavior is in progress without a sandbox, and this session's process does not descend from "
                "Quorvan, so Quorvan cannot tell it from a program that run asked to call"};
  };
  if (pid == 1) return outside();
  if (pid == spawner_) return {};
  if (pid <= 0) return {K::undecided, "", "the calling process is not visible to Quorvan (no pid)"};
  std::string why;
  for (int attempt = 0; attempt < walkAttempts; ++attempt) {
    std::vector<std::pair<pid_t, unsigned long long>> chain;
    auto self = read(pid);
    if (!self) return {K::undecided, "", "the calling process " + std::to_string(pid) + " could not be read in /proc"};
    pid_t at = pid;
    Proc here = *self;
    bool changed = false;
    for (long links = 0;; ++links) {
      if (links > linksFollowed) return {K::undecided, "", "the calling process's parent chain did not end"};
      if (at != pid) {
        // A closed run's keeper pid may since belong to anybody: only its start time says
        // it is still that keeper.
        const auto k = keepers.find(at);
        if (k != keepers.end() && (k->second.start == 0 ? !k->second.closed : k->second.start == here.start)) {
          std::lock_guard<std::mutex> hold(lock_);
          for (const auto& node : chain)
            if (seen_.emplace(node, k->second.run).second) seenOrder_.push_back(node);
          while (seenOrder_.size() > seenKept) {
            seen_.erase(seenOrder_.front());
            seenOrder_.erase(seenOrder_.begin());
          }
          return {K::member, k->second.run, ""};
        }
        if (at == spawner_) {
          // Under the spawner but under no keeper: a process of a run that ended or lost
          // its keeper. Its run is the one its chain was seen in, else the only open one.
          std::string run;
          {
            std::lock_guard<std::mutex> hold(lock_);
            for (const auto& node : chain)
              if (auto s = seen_.find(node); s != seen_.end()) {
                run = s->second;
                break;
              }
          }
          if (run.empty() && open.size() == 1) run = open.front();
          return {K::stray, run, ""};
        }
      }
      chain.emplace_back(at, here.start);
      // Older than the spawner, pid 1 or a kernel thread: nothing a run started.
      if (at <= 1 || here.parent <= 1 || (spawnerStart_ > 0 && here.start > 0 && here.start < spawnerStart_))
        return outside();
      const auto up = read(here.parent);
      if (!up || up->start > here.start) {
        // The parent exited (or its pid went to a younger process) while the chain was
        // read: read it again from the start.
        why = "the calling process's parent chain changed while it was read";
        changed = true;
        break;
      }
      at = here.parent;
      here = *up;
    }
    if (!changed) break;
  }
  return {K::undecided, "", why};
}

void ModRunCage::refuse(Run& run, const std::string& words) {
  for (auto& [said, count] : run.tally.words)
    if (said == words) {
      ++count;
      return;
    }
  if (run.tally.words.size() < wordsKept) run.tally.words.emplace_back(words, 1);
}

std::optional<std::string> ModRunCage::admit(const std::string& runID, const std::string& tool, bool mutation) {
  std::unique_lock<std::mutex> hold(lock_);
  auto it = runs_.find(runID);
  // At the ceiling with changes still being made, whether they change anything is not
  // known yet (a delete of a memory already gone changes nothing): the call waits for
  // them, bounded, so that the ceiling counts only what was changed.
  if (mutation && it != runs_.end() && !it->second.closed && it->second.grant.count(tool)) {
    const auto deadline = std::chrono::steady_clock::now() + settleWait;
    while (it != runs_.end() && !it->second.closed && it->second.inFlight > 0 &&
           it->second.tally.admittedMutations >= it->second.ceiling) {
      if (settled_.wait_until(hold, deadline) == std::cv_status::timeout) break;
      it = runs_.find(runID);
    }
  }
  if (it == runs_.end() || it->second.closed) {
    const std::string words = "this mod run is over, so its session may do nothing more" + std::string(refusalDash) + tool +
                              " was refused and nothing was changed";
    if (it != runs_.end()) {
      ++it->second.tally.refusedAfterRun;
      refuse(it->second, words);
    }
    return words;
  }
  Run& run = it->second;
  if (!run.grant.count(tool)) {
    ++run.tally.refusedOutsideGrant;
    std::vector<std::string> granted(run.grant.begin(), run.grant.end());
    const std::string words =
        tool + " is not a tool this mod run was granted (the \"" + run.behavior + "\" behavior's tools: line gives " +
        (granted.empty() ? std::string("none") : text::joined(granted, ", ")) + ")" + std::string(refusalDash) +
        "the call was refused and nothing was changed";
    refuse(run, words);
    return words;
  }
  if (mutation) {
    if (run.tally.admittedMutations >= run.ceiling) {
      ++run.tally.refusedAtCeiling;
      const std::string words = "this mod run has made " + std::to_string(run.tally.admittedMutations) +
                                " store mutation(s), the ceiling of the \"" + run.behavior +
                                "\" behavior's max-mutations (" + std::to_string(run.ceiling) + ")" +
                                std::string(refusalDash) + tool + " was refused and nothing was changed";
      refuse(run, words);
      return words;
    }
    ++run.tally.admittedMutations;
    ++run.inFlight;
    // The change this thread now makes is the run's own, for the heartbeat's count; given
    // back should the request end having made none. The cage outlives every request
    // served under it (each connection's check holds it).
    ModRunOrigin::admitted(
        runID, [this, runID](bool made) { settled(runID, made); },
        [this, runID](const std::string& words) { refusedLasting(runID, words); });
  }
  return std::nullopt;
}

void ModRunCage::settled(const std::string& runID, bool made) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (auto it = runs_.find(runID); it != runs_.end()) {
      if (it->second.inFlight > 0) --it->second.inFlight;
      if (!made && it->second.tally.admittedMutations > 0) --it->second.tally.admittedMutations;
    }
  }
  settled_.notify_all();
}

void ModRunCage::refusedLasting(const std::string& runID, const std::string& words) {
  std::lock_guard<std::mutex> hold(lock_);
  if (auto it = runs_.find(runID); it != runs_.end()) {
    ++it->second.tally.refusedLasting;
    refuse(it->second, words);
  }
}

std::string ModRunCage::refuseStray(const std::string& runID, const std::string& tool) {
  const std::string words =
      "this process belongs to a mod run that has ended or lost its keeper, so it may do nothing" + std::string(refusalDash) +
      tool + " was refused and nothing was changed";
  std::lock_guard<std::mutex> hold(lock_);
  if (auto it = runs_.find(runID); it != runs_.end()) {
    ++it->second.tally.refusedAfterRun;
    refuse(it->second, words);
  }
  return words;
}

ModRunCage::Tally ModRunCage::tally(const std::string& runID) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = runs_.find(runID);
  return it == runs_.end() ? Tally{} : it->second.tally;
}

}  // namespace quorvan::rules
