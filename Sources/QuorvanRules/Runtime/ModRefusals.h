// ModRefusals: what the proxies of mod runs refused, per host, for the daemon's log and
// the mod board. Each host has its own budget of log lines in a window of time (a run
// that asks one host over and over fills its own, never another host's, and a window
// later the host is logged again with a count of the lines held back); every refusal is
// counted all the same, and the board names the hosts with their counts ("refused:
// github.com ×3"). Bounded: at most `hosts` hosts are kept, the one refused longest ago
// making room (its count goes to "other hosts"); and the lines of all hosts together have
// a budget of their own in each window, so that a run naming a new host at every request
// (a1.example, a2.example, …) cannot fill the log, however many hosts it names. Safe from
// any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::rules {

struct ModRefusalsLimits {
  std::size_t linesPerHost = 20;
  std::chrono::seconds window{600};
  std::size_t hosts = 512;
  std::size_t lines = 1000;  // of all hosts together, in a window
};

class ModRefusals {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ModRefusals(ModRefusalsLimits limits = {}) : limits_(limits) {}

  // One line about `host` (empty: a request whose host could not be read), a refusal or
  // not. Whether to log it now, and how many of this host's lines were held back before
  // it (to say beside it).
  struct Verdict {
    bool log = false;
    std::size_t heldBack = 0;
    // Lines about any host held back by the budget of all hosts since the last line logged.
    std::size_t heldBackAll = 0;
  };
  Verdict note(const std::string& host, bool refusal, Clock::time_point now = Clock::now());

  // The hosts refused, most refusals first (ties by name), with their counts.
  std::vector<std::pair<std::string, std::size_t>> counts() const;
  // As the board says it: "refused: github.com ×3, evil.example ×1"; empty when none.
  std::string shown(std::size_t most = 8) const;

 private:
  struct Host {
    std::size_t refused = 0;
    Clock::time_point windowStart{};
    std::size_t logged = 0;   // lines logged in this window
    std::size_t heldBack = 0;  // since the last logged line
    Clock::time_point last{};
  };
  ModRefusalsLimits limits_;
  mutable std::mutex lock_;  // guards hosts_ and others_
  std::map<std::string, Host> hosts_;
  std::size_t others_ = 0;
  Clock::time_point windowStart_{};
  bool windowStarted_ = false;
  std::size_t logged_ = 0;       // lines of all hosts logged in this window
  std::size_t heldBackAll_ = 0;  // held back by that budget since the last logged line
};

}  // namespace quorvan::rules
