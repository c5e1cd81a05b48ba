#include "QuorvanEngineStore/internal/TimelineSupport.h"

#include <algorithm>
#include <cmath>

#include "QuorvanFoundations/WallClock.h"

namespace quorvan::store::timeline {

std::string placeholders(std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

std::int64_t nextRev(sql::Connection& c, std::int64_t count) {
  // By its key: an update of one known row needs no statement journal, and opening
  // one makes every full-text table flush what the transaction has written to it so
  // far into a segment of its own (the batch appends would leave one per moment).
  c.execute("UPDATE store_rev SET rev = rev + ? WHERE id = 1", {count});
  return c.scalar<std::int64_t>("SELECT rev FROM store_rev WHERE id = 1").value_or(0) - count + 1;
}

std::string localDay(engine::Instant at) { return engine::WallClock::dayString(at); }

bool forgotten(sql::Connection& c, const std::string& name) {
  return c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM never_track WHERE target = ?)", {name}).value_or(false);
}

}  // namespace quorvan::store::timeline
