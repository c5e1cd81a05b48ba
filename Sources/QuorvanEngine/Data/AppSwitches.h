// AppSwitches: how often attention moved from one app to another during a day, per
// local clock hour of the process's current time zone. Only attended intervals count,
// and call apps are left out, so the apps before and after a call are compared
// directly. Pure apart from one read of the meeting-platform registry; safe from any
// thread.
#pragma once

#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

struct SwitchCount {
  std::int64_t total = 0;
  std::vector<std::int64_t> byHour = std::vector<std::int64_t>(24, 0);
  friend bool operator==(const SwitchCount&, const SwitchCount&) = default;
};

struct AppSwitches {
  static SwitchCount switches(const std::vector<AppPresence>& rows);

 private:
  struct Att {
    std::string id;  // bundle identifier, or the display name without one
    double start = 0;
    double end = 0;
  };
  static std::vector<Att> attendedTimeline(const std::vector<AppPresence>& rows);
};

}  // namespace quorvan::engine
