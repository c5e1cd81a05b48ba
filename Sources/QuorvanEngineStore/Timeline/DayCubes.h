// Banked day cubes: the fingerprint that guards a banked cube, the hit/compute
// counters of a store, and the JSON form of a cube in `day_hours.cube`.
//
// A settled day's cube is banked under (day, zone) together with the count and the
// highest revision of the day's moments; any append, close or re-stamp of one of them
// changes the fingerprint and the next request recomputes. DayCubeStats is guarded
// by its own lock and safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::store {

struct DayFingerprint {
  std::int64_t moments = 0;
  std::int64_t maxRev = 0;
  friend bool operator==(const DayFingerprint&, const DayFingerprint&) = default;
};

class DayCubeStats {
 public:
  void hit() {
    std::lock_guard<std::mutex> g(lock_);
    ++hits_;
  }
  void computed() {
    std::lock_guard<std::mutex> g(lock_);
    ++computes_;
  }
  // (hits, computes), read together.
  std::pair<std::int64_t, std::int64_t> snapshot() const {
    std::lock_guard<std::mutex> g(lock_);
    return {hits_, computes_};
  }

 private:
  mutable std::mutex lock_;  // guards hits_ and computes_
  std::int64_t hits_ = 0;
  std::int64_t computes_ = 0;
};

struct DayCubeCoding {
  // Sorted keys, no white space, "/" escaped as "\/".
  static std::string encode(const std::vector<engine::AppHours>& cube);
  // Absent for text that is not a list of AppHours with 24 buckets per split.
  static std::optional<std::vector<engine::AppHours>> decode(const std::string& text);
};

}  // namespace quorvan::store
