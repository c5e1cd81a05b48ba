// Instant: the engine's one representation of a point in time.
//
// A double count of seconds since the Unix epoch, held exactly as given (negative
// values and values after 2038 included). No arithmetic and no calendar logic:
// callers compute with `seconds` and use WallClock for days and clock texts.
// JSON is {"seconds": n}; stored records depend on that shape.
// A plain value: copy and read it from any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>

#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::engine {

struct Instant {
  double seconds = 0;

  constexpr Instant() = default;
  constexpr explicit Instant(double s) : seconds(s) {}

  // Equal when the doubles compare equal (0.0 == -0.0).
  friend constexpr bool operator==(Instant a, Instant b) { return a.seconds == b.seconds; }
  friend constexpr bool operator<(Instant a, Instant b) { return a.seconds < b.seconds; }
  friend constexpr bool operator>(Instant a, Instant b) { return b < a; }
  friend constexpr bool operator<=(Instant a, Instant b) { return !(b < a); }
  friend constexpr bool operator>=(Instant a, Instant b) { return !(a < b); }
};

void toJson(Json& out, const Instant& v);
void fromJson(const JsonIn& in, Instant& v);

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::Instant> {
  std::size_t operator()(quorvan::engine::Instant i) const noexcept {
    // -0.0 hashes like 0.0 so that equal instants hash equally.
    return std::hash<double>{}(i.seconds == 0 ? 0.0 : i.seconds);
  }
};
