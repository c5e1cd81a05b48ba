// RepublishTimings: how long the writes of a browse republish take (chunk writes,
// the promotion, retire writes), so a republish's cost can be read back. Durations
// are seconds of system uptime measured by the caller. Maxima only grow until
// reset(); a NaN never replaces a maximum but still counts. Every member is read
// and written under `lk_`; safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace quorvan::store {

class RepublishTimings {
 public:
  void chunk(double seconds) {
    std::lock_guard g(lk_);
    ++chunks_;
    if (seconds >= longestChunk_) longestChunk_ = seconds;
  }
  void promoted(double seconds, const std::string& retiring) {
    std::lock_guard g(lk_);
    if (seconds >= promote_) promote_ = seconds;
    retiredCopy_ = retiring;
  }
  void retired(double seconds) {
    std::lock_guard g(lk_);
    ++retires_;
    if (seconds >= longestRetire_) longestRetire_ = seconds;
  }
  void reset() {
    std::lock_guard g(lk_);
    longestChunk_ = promote_ = longestRetire_ = 0;
    chunks_ = retires_ = 0;
    retiredCopy_.clear();
  }
  double longestChunk() const { std::lock_guard g(lk_); return longestChunk_; }
  std::int64_t chunks() const { std::lock_guard g(lk_); return chunks_; }
  double promote() const { std::lock_guard g(lk_); return promote_; }
  double longestRetire() const { std::lock_guard g(lk_); return longestRetire_; }
  std::int64_t retires() const { std::lock_guard g(lk_); return retires_; }
  std::string retiredCopy() const { std::lock_guard g(lk_); return retiredCopy_; }

 private:
  mutable std::mutex lk_;  // guards every member below
  double longestChunk_ = 0;
  std::int64_t chunks_ = 0;
  double promote_ = 0;
  double longestRetire_ = 0;
  std::int64_t retires_ = 0;
  std::string retiredCopy_;
};

}  // namespace quorvan::store
