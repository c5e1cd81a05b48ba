#include "QuorvanEngineStore/Timeline/DayPresence.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "QuorvanEngine/Foundations/LocalCalendar.h"

namespace quorvan::store {

using engine::Instant;

std::vector<engine::AppPresence> DayPresence::compute(const std::vector<engine::PresenceSample>& samples,
                                                      Instant from, Instant to) {
  std::vector<engine::AppPresence> out;
  std::map<std::string, std::size_t> slot;
  for (const auto& s : samples) {
    auto it = slot.find(s.app);
    if (it == slot.end()) {
      it = slot.emplace(s.app, out.size()).first;
      engine::AppPresence p;
      p.app = s.app;
      p.bundleID = s.bundleID;
      out.push_back(std::move(p));
    }
    auto& p = out[it->second];
    bool background = s.focusState == engine::FocusState::background;
    std::int64_t seconds = background ? s.dwellActive : s.dwellAttended;
    if (seconds <= 0) continue;
    double start = std::max(s.at.seconds, from.seconds);
    double end = std::min(s.at.seconds + static_cast<double>(seconds), to.seconds);
    if (end <= start) continue;
    auto whole = static_cast<std::int64_t>(std::llround(end - start));
    if (background) {
      p.unattended += whole;
    } else {
      p.attended += whole;
    }
    p.active += std::min<std::int64_t>(s.dwellActive, whole);
    p.intervals.push_back({Instant(start), Instant(end),
                           background ? engine::PresenceKind::unattended : engine::PresenceKind::attended});
  }
  return out;
}

std::vector<engine::AppHours> DayPresence::hours(const std::vector<engine::AppPresence>& presence,
                                                 const std::string& zoneId) {
  std::vector<engine::AppHours> out;
  for (const auto& p : presence) {
    engine::AppHours h;
    h.id = p.bundleID.value_or(p.app);
    h.name = p.app;
    h.active = p.active;
    for (const auto& iv : p.intervals) {
      auto& split = iv.kind == engine::PresenceKind::attended ? h.attended : h.unattended;
      double t = iv.start.seconds;
      while (t < iv.end.seconds) {
        auto parts = engine::LocalCalendar::parts(t, zoneId);
        if (!parts) break;
        // The end of this local hour: step to the next whole hour of local time.
        double next = t + (3600 - (parts->minute * 60 + parts->second)) - (t - std::floor(t));
        if (next <= t) next = t + 1;
        double stop = std::min(next, iv.end.seconds);
        auto secs = static_cast<std::int64_t>(std::llround(stop - t));
        split.byHour[static_cast<std::size_t>(std::clamp(parts->hour, 0, 23))] += secs;
        split.total += secs;
        t = stop;
      }
    }
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace quorvan::store
