// Spans of time as clients measure them around requests: a monotonic clock,
// finer than a millisecond.
#pragma once

#include <chrono>

namespace quorvan::wire {

using Duration = std::chrono::nanoseconds;

}  // namespace quorvan::wire
