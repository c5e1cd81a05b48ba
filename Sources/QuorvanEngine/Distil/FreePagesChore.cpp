#include "QuorvanEngine/Distil/FreePagesChore.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

FreePagesChore::FreePagesChore(FreePages& store, std::function<MeetingQuiet()> quiet, Limits limits,
                               std::function<double()> steadySeconds)
    : store_(store), quiet_(std::move(quiet)), limits_(limits), steady_(std::move(steadySeconds)) {}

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
    auto count = store_.freePageCount();
    if (!count || !owes(*count, limits_)) return pass;
    const double start = steady_();
    const auto before = *count;
    while (count && owes(*count, limits_) && steady_() - start < limits_.budgetSeconds) {
      const auto given = store_.giveBackFreePages(std::max<std::int64_t>(limits_.stepPages, 1));
      ++pass.steps;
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
