// GitRepoReader: the RepoReader that asks git. Each question is one run of the git
// executable with fixed arguments ("-C <folder> rev-parse --show-toplevel",
// "remote get-url origin", "rev-list --max-parents=0 HEAD", "rev-parse --abbrev-ref
// HEAD"), an environment of exactly PATH=/usr/bin:/bin and GIT_OPTIONAL_LOCKS=0, no
// shell, and a time limit (200 ms by default) counted from when its slot was taken.
// At most ReadGate::limit runs go at once process-wide; further runs wait first in,
// first out. A run past its limit answers "incomplete" at once: its git (started in a
// process group of its own) is sent SIGTERM and handed to a reaper, which sends the
// whole group SIGKILL after a short grace and reaps it; the slot is given back once
// that git has really exited. The caller never waits for a git that ignores SIGTERM.
// git never writes to the repositories it is asked about (optional locks are off; no
// command here writes).
//
// Thread-safe: holds only constants; any thread may call (the calls block).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Refs/RepoReader.h"

namespace quorvan::engine {

// The process-wide bound on concurrent git runs.
class ReadGate {
 public:
  static constexpr int limit = 8;
  static ReadGate& shared();

  // Takes a slot, waiting in arrival order when all are held.
  void enter();
  // Gives a slot back; it passes straight to the longest waiter, if any.
  void leave();
  int running() const;

 private:
  mutable std::mutex lock_;          // guards running_, waiting_, nextTicket_
  std::condition_variable changed_;
  int running_ = 0;
  std::uint64_t nextTicket_ = 0;
  std::deque<std::uint64_t> waiting_;     // tickets of suspended callers, oldest first
  std::deque<std::uint64_t> handedOver_;  // tickets whose slot was passed on
};

class GitRepoReader : public RepoReader {
 public:
  // How long a git past its limit has, after SIGTERM, before its group gets SIGKILL.
  static constexpr int killGraceMs = 100;

  struct Options {
    std::string git = "/usr/bin/git";
    std::string home;  // for a leading "~"; empty = the current user's home folder
    int timeoutMs = 200;
  };
  GitRepoReader();
  explicit GitRepoReader(Options options);

  RootProbe root(const std::string& cwd) override;
  std::optional<std::string> remoteURL(const std::string& root) override;
  std::optional<std::string> firstCommit(const std::string& root) override;
  std::optional<std::string> branch(const std::string& root) override;

  // One bounded run: completed (with the trimmed output, none when empty, not UTF-8 or
  // the exit status was not 0) or incomplete (no outcome in time, or no start).
  struct RunOutcome {
    bool completed = false;
    std::optional<std::string> value;
  };
  RunOutcome outcome(const std::vector<std::string>& args) const;

 private:
  Options options_;
};

}  // namespace quorvan::engine
