// ModMutationMeter: the store's changes, counted by the session they came through.
//
// The gateway's notes door records every change it makes. A change is a mod run's when
// the cage admitted it for one of that run's sessions on the thread that makes it
// (ModRunOrigin); every other change (the user's own, a program outside every run) is no
// run's. The scheduler's heartbeat and circuit breaker read a run's own count, so that a
// run is never charged what another run, or nobody's, made while it was open; the
// changes of no run are named as such beside it.
//
// ModRunOrigin is the mark that joins the two: the cage sets it on the thread serving a
// call it admitted as a run's mutation, the gateway's worker clears it around each
// request it serves. A call admitted that then changes nothing (a delete of a memory
// already gone, a change the notes door refuses) is given back to the run when its
// request is served, so that the run's count, its ceiling, its receipt and its ledger
// row all count the changes made, the same ones. Thread-local; nothing is shared.
//
// StoreMutationMeter is guarded by one lock; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorvan::rules {

namespace ModRunOrigin {
namespace internal {
struct Mark {
  std::string run;
  std::function<void(bool made)> settled;           // the admission's end: kept when made, else given back
  std::function<void(const std::string&)> refused;  // counts a refusal the door made, in its words
  bool made = false;
};
inline thread_local std::optional<Mark> serving;
inline void settle() {
  if (serving && serving->settled) serving->settled(serving->made);
  serving.reset();
}
}  // namespace internal
// The change the calling thread is about to make is the run's; `settled` is called when
// the request it serves ends, saying whether it changed anything, `refused` when the door
// refuses it.
inline void admitted(const std::string& runID, std::function<void(bool made)> settled = {},
                     std::function<void(const std::string&)> refused = {}) {
  internal::serving = internal::Mark{runID, std::move(settled), std::move(refused), false};
}
// The run whose change the calling thread makes, if any.
inline std::optional<std::string> current() {
  return internal::serving ? std::optional<std::string>(internal::serving->run) : std::nullopt;
}
// The change was made.
inline void made() {
  if (internal::serving) internal::serving->made = true;
}
// The door refuses the run's change, in these words (it is then not made).
inline void refused(const std::string& words) {
  if (internal::serving && internal::serving->refused) internal::serving->refused(words);
}
// Clears the mark when made and settles it when gone: one served request's span.
class Serving {
 public:
  Serving() { internal::serving.reset(); }
  ~Serving() { internal::settle(); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
};
}  // namespace ModRunOrigin

class ModMutationMeter {
 public:
  virtual ~ModMutationMeter() = default;
  // Every change the store made.
  virtual std::int64_t mutations() const = 0;
  // The changes made through the sessions of `runID`; "" gives the changes of no run.
  virtual std::int64_t mutationsBy(const std::string& runID) const = 0;
};

class StoreMutationMeter final : public ModMutationMeter {
 public:
  // Runs whose counts are kept; the oldest goes first. Runs execute one at a time, so a
  // run's count is read long before this many others have started.
  static constexpr std::size_t runsKept = 64;

  // One change made, charged to the run the calling thread serves (ModRunOrigin), or to
  // none.
  void record() {
    const auto run = ModRunOrigin::current();
    ModRunOrigin::made();
    std::lock_guard<std::mutex> hold(lock_);
    ++total_;
    if (!run || run->empty()) {
      ++noRun_;
      return;
    }
    auto [at, added] = byRun_.try_emplace(*run, 0);
    ++at->second;
    if (!added) return;
    order_.push_back(*run);
    while (order_.size() > runsKept) {
      byRun_.erase(order_.front());
      order_.pop_front();
    }
  }
  std::int64_t mutations() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return total_;
  }
  std::int64_t mutationsBy(const std::string& runID) const override {
    std::lock_guard<std::mutex> hold(lock_);
    if (runID.empty()) return noRun_;
    const auto it = byRun_.find(runID);
    return it == byRun_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex lock_;  // guards total_, noRun_, byRun_ and order_
  std::int64_t total_ = 0;
  std::int64_t noRun_ = 0;
  std::map<std::string, std::int64_t> byRun_;
  std::deque<std::string> order_;
};

}  // namespace quorvan::rules
