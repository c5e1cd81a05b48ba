// AllTimeCache: the daemon's one cache of the all-time totals, which cost the presence
// of every stored day. It answers from the cache while the local day is the same and
// the totals are younger than five minutes, refreshing only the meetings count on such
// a hit; a forced call always recomputes. Recomputes run one at a time under the lock;
// the hit check takes the lock separately. Thread-safe; the clock is injected.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanEngine/Data/DataReader.h"

namespace quorvan::engine {

class AllTimeCache {
 public:
  static constexpr double ttl = 300;  // seconds

  // `clock` returns the current time in seconds since the epoch; absent means now.
  explicit AllTimeCache(std::function<double()> clock = {});

  // `day` is the current local day string. Throws what the store throws on a recompute;
  // the cache then keeps its previous content.
  AllTimeTotals totals(DataReader& reader, const std::string& day, bool force);

 private:
  struct Entry {
    AllTimeTotals totals;
    std::string day;
    double at = 0;
  };
  std::optional<AllTimeTotals> hit(const std::string& day);

  std::mutex lock_;               // guards cached_; held through a recompute
  std::optional<Entry> cached_;
  std::function<double()> clock_;
};

}  // namespace quorvan::engine
