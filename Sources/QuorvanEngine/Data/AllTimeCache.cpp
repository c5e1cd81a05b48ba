#include "QuorvanEngine/Data/AllTimeCache.h"

#include <iostream>

#include "QuorvanFoundations/WallClock.h"

namespace quorvan::engine {

AllTimeCache::AllTimeCache(std::function<double()> clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return WallClock::now().seconds; };
}

std::optional<AllTimeTotals> AllTimeCache::hit(const std::string& day) {
  std::lock_guard<std::mutex> g(lock_);
  // An entry stamped in the future (the clock went back) counts as young.
  if (cached_ && cached_->day == day && clock_() - cached_->at < ttl) return cached_->totals;
  return std::nullopt;
}

AllTimeTotals AllTimeCache::totals(DataReader& reader, const std::string& day, bool force) {
  if (!force) {
    if (auto cached = hit(day)) {
      try {
        return cached->with(reader.meetingCount());
      } catch (...) {
        // A failed count serves the cached one: the totals themselves are still good.
        return *cached;
      }
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  double now = clock_();
  AllTimeTotals totals = reader.allTimeTotals();
  std::cout << "quorvan: all-time recompute — " << totals.moments << " moments, " << totals.storageBytes
            << " bytes on disk" << std::endl;
  cached_ = Entry{totals, day, now};
  return totals;
}

}  // namespace quorvan::engine
