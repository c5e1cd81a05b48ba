// The statistics view's all-time totals: computed by the store's day accounting, carried
// unchanged by the gateway's "allTime" reply and shown by the dashboard. One record for
// all three, so a figure added to one cannot be forgotten by another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::engine {

struct AllTimeTotals {
  std::int64_t moments = 0;
  std::int64_t meetings = 0;
  std::int64_t days = 0;
  std::int64_t yourWorkSeconds = 0;
  std::int64_t aiWorkSeconds = 0;
  std::int64_t storageBytes = 0;
  // The daemon's processor time and the wall time it was measured over. The daemon
  // always sends both; a reply from before they existed reads them as absent.
  std::optional<std::int64_t> cpuMs;
  std::optional<std::int64_t> cpuWallMs;

  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("moments", s.moments);
    f("meetings", s.meetings);
    f("days", s.days);
    f("yourWorkSeconds", s.yourWorkSeconds);
    f("aiWorkSeconds", s.aiWorkSeconds);
    f("storageBytes", s.storageBytes);
    f("cpuMs", s.cpuMs);
    f("cpuWallMs", s.cpuWallMs);
  }

  // A copy with the meeting count replaced, every other figure unchanged.
  AllTimeTotals with(std::int64_t meetingCount) const {
    AllTimeTotals copy = *this;
    copy.meetings = meetingCount;
    return copy;
  }

  // The daemon's processor share as the dashboard shows it ("%.1f%%"), or absent
  // when either figure is missing or the wall time is below 1 ms.
  std::optional<std::string> cpuShareText() const;

  friend bool operator==(const AllTimeTotals&, const AllTimeTotals&) = default;
};

}  // namespace quorvan::engine
