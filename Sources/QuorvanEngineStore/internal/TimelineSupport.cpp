#include "QuorvanEngineStore/internal/TimelineSupport.h"

#include <algorithm>
#include <cmath>

#include "QuorvanFoundations/WallClock.h"

namespace quorvan::store::timeline {

std::string placeholders(std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

std::int64_t nextRev(sql::Connection& c) {
  c.execute("UPDATE store_rev SET rev = rev + 1");
  return c.scalar<std::int64_t>("SELECT rev FROM store_rev").value_or(0);
}

engine::Bytes packLineBoxes(const std::vector<engine::TextLine>& lines) {
  engine::Bytes out;
  out.reserve(lines.size() * 8);
  auto put = [&](double v) {
    if (!(v >= 0)) v = 0;  // NaN and negatives clamp to 0
    if (v > 1) v = 1;
    auto u = static_cast<std::uint16_t>(std::lround(v * 10000));
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (const auto& l : lines) {
    put(l.x);
    put(l.y - l.height / 2);
    put(l.width);
    put(l.height);
  }
  return out;
}

std::string localDay(engine::Instant at) { return engine::WallClock::dayString(at); }

bool forgotten(sql::Connection& c, const std::string& name) {
  return c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM never_track WHERE target = ?)", {name}).value_or(false);
}

}  // namespace quorvan::store::timeline
