#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"

#include <algorithm>

namespace quorvan::engine {

std::vector<ActiveSpeakerBadge::Hold> ActiveSpeakerBadge::holds(std::vector<NameStamp> stamps) {
  std::sort(stamps.begin(), stamps.end(), [](const NameStamp& a, const NameStamp& b) {
    if (a.at.seconds != b.at.seconds) return a.at < b.at;
    return a.name < b.name;
  });
  std::vector<Hold> out;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const auto& s = stamps[i];
    if (s.name.empty()) continue;
    if (i + 1 == stamps.size()) {
      out.push_back(Hold{s.at, s.at, s.name, true});
    } else {
      double end = std::min(stamps[i + 1].at.seconds, s.at.seconds + maxHoldSeconds);
      out.push_back(Hold{s.at, Instant(end), s.name, false});
    }
  }
  return out;
}

}  // namespace quorvan::engine
