#include "QuorvanEngine/Transcribe/DiarizeTimeline.h"

#include <algorithm>

#include "QuorvanEngine/Transcribe/UtteranceLock.h"

namespace quorvan::engine {

std::vector<VoiceBucket> DiarizeTimeline::order(std::vector<VoiceBucket> buckets) {
  std::stable_sort(buckets.begin(), buckets.end(), [](const VoiceBucket& a, const VoiceBucket& b) { return a.id < b.id; });
  return buckets;
}

std::vector<VoiceBucket> DiarizeTimeline::rebuild(const std::vector<VoiceBucket>& buckets,
                                                  const std::vector<LineSpan>& utterances) {
  return UtteranceLock::apply(order(buckets), utterances);
}

}  // namespace quorvan::engine
