// TimeWindow: the time window of the read verbs. `from` is the inclusive lower bound
// and `to` the inclusive upper bound; an absent bound leaves that side open.
// A plain value.
#pragma once

#include <optional>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct TimeWindow {
  std::optional<Instant> from;
  std::optional<Instant> to;

  TimeWindow() = default;
  TimeWindow(std::optional<Instant> start, std::optional<Instant> end) : from(start), to(end) {}

  static TimeWindow unbounded() { return {}; }
  bool isUnbounded() const { return !from && !to; }

  // Whether the instant lies inside the window (both ends included).
  bool contains(Instant i) const { return (!from || *from <= i) && (!to || i <= *to); }
  // Whether the span start...end touches the window (both ends included).
  bool overlaps(Instant start, Instant end) const { return !(from && end < *from) && !(to && start > *to); }

  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

}  // namespace quorvan::engine
