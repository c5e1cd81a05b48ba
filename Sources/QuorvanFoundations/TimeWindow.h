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

  // Whether the instant lies inside the window (both ends included).
  bool contains(Instant i) const { return (!from || *from <= i) && (!to || i <= *to); }

  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

}  // namespace quorvan::engine
