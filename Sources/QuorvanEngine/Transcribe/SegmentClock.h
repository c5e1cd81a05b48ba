// SegmentClock: the seam the recorder asks for a segment's anchor when it opens one.
// The live clock reads the wall clock and the boot-time clock; tests use a fixed one.
#pragma once

#include "QuorvanEngine/Transcribe/AnchorStamp.h"

namespace quorvan::engine {

class SegmentClock {
 public:
  virtual ~SegmentClock() = default;
  virtual AnchorStamp stamp() = 0;
};

}  // namespace quorvan::engine
