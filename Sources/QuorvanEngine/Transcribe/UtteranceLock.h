// UtteranceLock: locks every transcribed line to one voice. Inside a line's span all
// diarized speech goes to the bucket that overlaps the line most (the earlier bucket
// among equals) and is taken from the others; outside the lines nothing changes but
// the merging of each bucket's spans. Pure.
#pragma once

#include <vector>

#include "QuorvanEngine/Transcribe/LineSpan.h"
#include "QuorvanEngine/Transcribe/VoiceBucket.h"

namespace quorvan::engine {

struct UtteranceLock {
  // The buckets come back in the same order with the same ids (possibly spanless);
  // exactly as given when no line overlaps any speech.
  static std::vector<VoiceBucket> apply(const std::vector<VoiceBucket>& buckets, const std::vector<LineSpan>& utterances);
  // The moments strictly outside every non-empty span (a moment on an edge stays).
  static std::vector<Instant> changes(const std::vector<Instant>& moments, const std::vector<LineSpan>& outside);
};

}  // namespace quorvan::engine
