#include "QuorvanEngine/Distil/FreePagesChore.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

FreePagesChore::FreePagesChore(FreePages& store, std::function<MeetingQuiet()> quiet, Limits limits,
                               std::function<double()> steadySeconds)
    : store_(store),
      quiet_(std::move(quiet)),
      limits_(limits),
      steady_(std::move(steadySeconds)),
      step_(std::max<std::int64_t>(limits.stepPages, 1)) {}

std::function<double()> FreePagesChore::defaultSteady() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

bool FreePagesChore::owes(const FreePageCount& count, const Limits& limits) {
  if (count.free < std::max<std::int64_t>(limits.minFreePages, 1)) return false;
  return static_cast<double>(count.free) > limits.freeShare * static_cast<double>(count.pages);
}

FreePagesPass FreePagesChore::run() {
  FreePagesPass pass;
  try {
    if (quiet_ && quiet_().kind != MeetingQuiet::Case::quiet) return pass;
    if (notBefore_) {
      const double now = steady_();
      // A clock read before the call it rests from (one that went back) holds no rest:
      // the rest is never longer than the work asked for.
      if (now < restFrom_) notBefore_.reset();
      else if (now < *notBefore_) return pass;
    }
    auto count = store_.freePageCount();
    if (!count || !owes(*count, limits_)) return pass;
    const double start = steady_();
    const auto before = *count;
    const std::int64_t most = std::max<std::int64_t>(limits_.stepPages, 1);
    const std::int64_t least = std::min<std::int64_t>(16, most);
    // The call's time is paid back by the rest after it, a failed step's too.
    struct PaidBack {
      FreePagesChore& chore;
      double start;
      ~PaidBack() {
        const double worked = std::max(0.0, chore.steady_() - start);
        const double share = chore.limits_.share > 0 ? std::min(chore.limits_.share, 1.0) : 1.0;
        chore.restFrom_ = start;
        chore.notBefore_ = start + worked / share;
      }
    } paid{*this, start};
    while (count && owes(*count, limits_) && steady_() - start < limits_.budgetSeconds) {
      const double stepStart = steady_();
      const auto given = store_.giveBackFreePages(step_);
      const double took = steady_() - stepStart;
      ++pass.steps;
      if (took > limits_.budgetSeconds) {
        step_ = std::max(least, step_ / 2);
      } else if (took < limits_.budgetSeconds / 4) {
        step_ = std::min(most, step_ * 2);
      }
      if (given <= 0) break;
      pass.given += given;
      count = store_.freePageCount();
    }
    Trace::log("distil", [&] {
      return "free pages: gave back " + std::to_string(pass.given) + " of " + std::to_string(before.free) +
             " free page(s) of " + std::to_string(before.pages) + " in " + std::to_string(pass.steps) + " step(s)";
    });
  } catch (const std::exception& e) {
    const std::string what = e.what();
    Trace::log("distil", [&] { return "free pages: giving back stopped: " + what; });
  }
  return pass;
}

}  // namespace quorvan::engine
