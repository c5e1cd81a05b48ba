#include "QuorvanEngine/Data/HoursCube.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "QuorvanFoundations/LocalCalendar.h"

namespace quorvan::engine {

namespace {

std::int64_t roundSeconds(double s) { return static_cast<std::int64_t>(std::llround(s)); }

void bucket(const PresenceInterval& interval, const std::string& zone, std::vector<std::int64_t>& hours) {
  double start = interval.start.seconds, end = interval.end.seconds;
  if (!(start < end)) return;
  const std::int64_t total = roundSeconds(end - start);
  std::int64_t placed = 0;
  double cursor = start;
  while (true) {
    auto parts = LocalCalendar::parts(cursor, zone);
    int hour = parts ? std::clamp(parts->hour, 0, 23) : 0;
    double boundary = end;
    if (parts) {
      // The next local hh:00:00 after the cursor.
      double whole = std::floor(cursor);
      boundary = whole - parts->minute * 60.0 - parts->second + 3600.0;
      if (!(boundary > cursor)) boundary = end;
    }
    if (boundary < end) {
      std::int64_t piece = roundSeconds(boundary - cursor);
      hours[static_cast<std::size_t>(hour)] += piece;
      placed += piece;
      cursor = boundary;
    } else {
      hours[static_cast<std::size_t>(hour)] += total - placed;
      break;
    }
  }
}

}  // namespace

std::vector<AppHours> HoursCube::day(const std::vector<AppPresence>& rows, const std::string& timeZone) {
  std::vector<AppHours> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<std::int64_t> attended(24, 0), unattended(24, 0);
    for (const auto& interval : row.intervals)
      bucket(interval, timeZone, interval.kind == PresenceKind::attended ? attended : unattended);
    AppHours h;
    h.id = row.bundleID.value_or(row.app);
    h.name = row.app;
    h.attended = HourSplit{std::accumulate(attended.begin(), attended.end(), std::int64_t{0}), attended};
    h.unattended = HourSplit{std::accumulate(unattended.begin(), unattended.end(), std::int64_t{0}), unattended};
    h.active = row.active;
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<AppHours> HoursCube::sum(const std::vector<std::vector<AppHours>>& cubes) {
  std::map<std::string, AppHours> merged;
  std::vector<std::string> order;
  auto add = [](HourSplit& into, const HourSplit& more) {
    into.total += more.total;
    for (std::size_t h = 0; h < into.byHour.size() && h < more.byHour.size(); ++h) into.byHour[h] += more.byHour[h];
  };
  for (const auto& cube : cubes) {
    for (const auto& entry : cube) {
      auto it = merged.find(entry.id);
      if (it == merged.end()) {
        merged.emplace(entry.id, entry);
        order.push_back(entry.id);
        continue;
      }
      AppHours& s = it->second;
      s.name = entry.name;
      add(s.attended, entry.attended);
      add(s.unattended, entry.unattended);
      s.active += entry.active;
    }
  }
  std::vector<AppHours> out;
  out.reserve(order.size());
  for (const auto& id : order) out.push_back(std::move(merged.at(id)));
  std::stable_sort(out.begin(), out.end(), [](const AppHours& a, const AppHours& b) {
    std::int64_t ta = a.attended.total + a.unattended.total, tb = b.attended.total + b.unattended.total;
    if (ta != tb) return ta > tb;
    return a.name < b.name;
  });
  return out;
}

}  // namespace quorvan::engine
