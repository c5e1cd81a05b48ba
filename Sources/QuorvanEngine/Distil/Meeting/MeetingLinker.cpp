#include "QuorvanEngine/Distil/Meeting/MeetingLinker.h"

#include <cmath>
#include <limits>
#include <set>

namespace quorvan::engine {

MeetingLinks MeetingLinker::links(const std::vector<std::int64_t>& momentIDs, const MomentStore& store) {
  std::set<std::string> projects, tickets, artifacts, people;
  for (auto id : momentIDs) {
    for (const auto& r : store.refs(id)) {
      if (r.starts_with("project:")) projects.insert(r);
      else if (r.starts_with("ticket:")) tickets.insert(r);
      else if (r.starts_with("artifact:")) artifacts.insert(r);
    }
    for (const auto& n : store.people(id)) people.insert(n);
  }
  return {{projects.begin(), projects.end()},
          {tickets.begin(), tickets.end()},
          {artifacts.begin(), artifacts.end()},
          {people.begin(), people.end()}};
}

std::optional<std::string> CallSessionMinter::id(bool inCall, const std::optional<std::string>& identity, Instant at) {
  if (!inCall) {
    active_.reset();
    return std::nullopt;
  }
  if (!active_) {
    if (identity) {
      active_ = identity;
    } else {
      // A time that is not a finite whole-seconds value in range mints from 0 rather
      // than overflowing.
      double t = std::trunc(at.seconds);
      bool ok = std::isfinite(t) && t >= -9.2e18 && t <= 9.2e18;
      active_ = "s" + std::to_string(ok ? static_cast<std::int64_t>(t) : 0);
    }
  }
  return active_;
}

}  // namespace quorvan::engine
