// HoursCube: spreads one day's per-app presence over the 24 clock hours of a time zone.
// Each interval piece goes to the clock hour of its start; one interval adds exactly its
// rounded length. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

struct HoursCube {
  // The revision of the arithmetic behind a cube (presence and bucketing). A store that
  // banks cubes keys them by it, so a cube made by older arithmetic is made again.
  static constexpr std::int64_t arithmeticRevision = 1;

  // One AppHours per row, in the rows' order. `timeZone` is an IANA zone identifier.
  static std::vector<AppHours> day(const std::vector<AppPresence>& rows, const std::string& timeZone);
  // Several cubes merged by id (the later name wins), ordered by attended + unattended,
  // most first, then by name; stable.
  static std::vector<AppHours> sum(const std::vector<std::vector<AppHours>>& cubes);
};

}  // namespace quorvan::engine
