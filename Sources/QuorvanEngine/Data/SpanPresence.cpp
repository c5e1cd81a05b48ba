#include "QuorvanEngine/Data/SpanPresence.h"

#include <algorithm>
#include <cmath>
#include <map>


namespace quorvan::engine {

std::vector<AppPresence> SpanPresence::compute(const std::vector<PresenceSample>& samples, Instant from,
                                               Instant to) {
  std::vector<AppPresence> out;
  std::map<std::string, std::size_t> slot;
  for (const auto& s : samples) {
    auto it = slot.find(s.app);
    if (it == slot.end()) {
      it = slot.emplace(s.app, out.size()).first;
      AppPresence p;
      p.app = s.app;
      p.bundleID = s.bundleID;
      out.push_back(std::move(p));
    }
    auto& p = out[it->second];
    bool background = s.focusState == FocusState::background;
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
                           background ? PresenceKind::unattended : PresenceKind::attended});
  }
  return out;
}

}  // namespace quorvan::engine
