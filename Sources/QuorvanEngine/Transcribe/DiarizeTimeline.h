// DiarizeTimeline: orders a meeting's voice buckets by id (plain string order, stable)
// and locks them against the transcribed rows' timings: the timeline the diarization
// pass and the naming layers work on. Pure.
#pragma once

#include <vector>

#include "QuorvanEngine/Transcribe/LineSpan.h"
#include "QuorvanEngine/Transcribe/VoiceBucket.h"

namespace quorvan::engine {

struct DiarizeTimeline {
  static std::vector<VoiceBucket> order(std::vector<VoiceBucket> buckets);
  static std::vector<VoiceBucket> rebuild(const std::vector<VoiceBucket>& buckets, const std::vector<LineSpan>& utterances);
};

}  // namespace quorvan::engine
