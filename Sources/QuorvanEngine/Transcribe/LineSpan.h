// LineSpan: the time span of one transcribed line, as the interval arithmetic of
// diarization sees it.
#pragma once

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct LineSpan {
  Instant start;
  Instant end;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

}  // namespace quorvan::engine
