#include "QuorvanEngine/Transcribe/DiarizeJoin.h"

#include <algorithm>
#include <map>

namespace quorvan::engine {

std::vector<VoiceBucket> DiarizeJoin::buckets(const DiarizeReport& report, const std::vector<Segment>& segments) {
  std::vector<VoiceBucket> out;
  std::map<std::string, std::size_t> index;
  for (const auto& span : report.buckets) {
    auto [it, fresh] = index.try_emplace(span.bucketId, out.size());
    if (fresh) out.push_back({span.bucketId, {}});
    auto& bucket = out[it->second];
    for (const auto& seg : segments) {
      const double lo = std::max(span.start, seg.offset);
      const double hi = std::min(span.end, seg.offset + seg.duration);
      if (lo + 1e-9 < hi) {
        const double shift = seg.anchorEpoch - seg.offset;
        bucket.spans.push_back({Instant(lo + shift), Instant(hi + shift)});
      }
    }
  }
  return out;
}

}  // namespace quorvan::engine
