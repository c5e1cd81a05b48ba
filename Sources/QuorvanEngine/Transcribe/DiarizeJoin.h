// DiarizeJoin: maps the diarization report's spans, measured in the joined far-end
// file, back onto the meeting's clock. Each joined segment begins at `offset` seconds
// in the file and at `anchorEpoch` on the wall clock and lasts `duration`. A span is
// cut against every segment it overlaps by more than 1e-9 s, so a span across a
// segment boundary becomes two. One bucket per distinct id, in order of first
// appearance. Pure; used by the live MeetingDiarizer.
#pragma once

#include <vector>

#include "QuorvanEngine/Transcribe/DiarizeReport.h"
#include "QuorvanEngine/Transcribe/VoiceBucket.h"

namespace quorvan::engine {

struct DiarizeJoin {
  struct Segment {
    double offset = 0;
    double anchorEpoch = 0;
    double duration = 0;
  };
  static std::vector<VoiceBucket> buckets(const DiarizeReport& report, const std::vector<Segment>& segments);
};

}  // namespace quorvan::engine
