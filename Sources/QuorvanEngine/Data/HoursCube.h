// HoursCube: spreads one day's per-app presence over the 24 clock hours of a time zone.
// Each interval piece goes to the clock hour of its start; one interval adds exactly its
// rounded length. Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

struct HoursCube {
  // One AppHours per row, in the rows' order. `timeZone` is an IANA zone identifier.
  static std::vector<AppHours> day(const std::vector<AppPresence>& rows, const std::string& timeZone);
};

}  // namespace quorvan::engine
