#include "QuorvanFoundations/WorkPacer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace quorvan::engine {

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

WorkPacer::WorkPacer(Pace pace, Clock clock)
    : pace_(pace), clock_(clock ? std::move(clock) : Clock(steadySeconds)), credit_(pace.budget), at_(clock_()) {}

void WorkPacer::userWorking(std::function<bool()> working) {
  std::lock_guard guard(lock_);
  working_ = std::move(working);
}

bool WorkPacer::working() const {
  std::function<bool()> working;
  {
    std::lock_guard guard(lock_);
    working = working_;
  }
  if (!working) return true;
  try {
    return working();
  } catch (const std::exception&) {
    return true;  // a sensor that cannot answer paces as if the user were there
  }
}

void WorkPacer::refillLocked(bool working) {
  const double now = clock_();
  const double elapsed = std::max(0.0, now - at_);
  at_ = now;
  if (!working) {
    // Away: what was owed is forgiven, and the user coming back meets one budget.
    credit_ = pace_.budget;
    return;
  }
  credit_ = std::min(pace_.budget, credit_ + elapsed * share());
}

double WorkPacer::grant() {
  const bool w = working();
  std::lock_guard guard(lock_);
  refillLocked(w);
  if (!w) return pace_.awayBudget;
  // A whole budget or nothing: runs are few and full rather than many and tiny.
  return credit_ >= pace_.budget * (1 - 1e-9) ? pace_.budget : 0;
}

double WorkPacer::wait() {
  const bool w = working();
  std::lock_guard guard(lock_);
  refillLocked(w);
  if (!w || share() <= 0) return 0;
  return std::max(0.0, (pace_.budget - credit_) / share());
}

void WorkPacer::spent(double seconds) {
  const bool w = working();
  std::lock_guard guard(lock_);
  refillLocked(w);
  if (!w) return;
  credit_ -= std::max(0.0, seconds);
}

}  // namespace quorvan::engine
