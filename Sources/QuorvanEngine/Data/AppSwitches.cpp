#include "QuorvanEngine/Data/AppSwitches.h"

#include <algorithm>
#include <tuple>

#include "QuorvanEngine/Data/PresencePolicy.h"
#include "QuorvanFoundations/LocalCalendar.h"
#include "QuorvanFoundations/SystemTimeZone.h"

namespace quorvan::engine {

std::vector<AppSwitches::Att> AppSwitches::attendedTimeline(const std::vector<AppPresence>& rows) {
  const auto table = PresencePolicy::table();
  std::vector<Att> out;
  for (const auto& row : rows) {
    if (table.isCall(row.app, row.bundleID)) continue;
    const std::string id = row.bundleID.value_or(row.app);
    for (const auto& i : row.intervals)
      if (i.kind == PresenceKind::attended) out.push_back({id, i.start.seconds, i.end.seconds});
  }
  std::sort(out.begin(), out.end(),
            [](const Att& a, const Att& b) { return std::tie(a.start, a.end, a.id) < std::tie(b.start, b.end, b.id); });
  return out;
}

SwitchCount AppSwitches::switches(const std::vector<AppPresence>& rows) {
  const std::string zone = SystemTimeZone::currentId();
  SwitchCount out;
  auto timeline = attendedTimeline(rows);
  for (std::size_t i = 1; i < timeline.size(); ++i) {
    if (timeline[i].id == timeline[i - 1].id) continue;
    auto parts = LocalCalendar::parts(timeline[i].start, zone);
    int hour = parts ? std::clamp(parts->hour, 0, 23) : 0;
    ++out.byHour[static_cast<std::size_t>(hour)];
  }
  for (auto n : out.byHour) out.total += n;
  return out;
}

}  // namespace quorvan::engine
