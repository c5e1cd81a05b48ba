// VoiceRecut: which voice a span of time belongs to (majority overlap), the moments
// at which the speaking voice changes, and the points where a line may be cut. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcribe/VoiceBucket.h"

namespace quorvan::engine {

struct VoiceRecut {
  static constexpr double minPieceSeconds = 0.6;
  static constexpr double minOverlapSeconds = 0.05;

  // For a point (start not before end): the first bucket with a span holding it
  // (start included, end excluded). Otherwise the greatest overlap above 0.05 s.
  static std::optional<std::string> majorityBucket(Instant start, Instant end, const std::vector<VoiceBucket>& buckets);
  // Ascending, without repeats.
  static std::vector<Instant> voiceChanges(const std::vector<VoiceBucket>& buckets);
  static std::vector<Instant> innerBoundaries(Instant start, Instant end, const std::vector<Instant>& changes);
};

}  // namespace quorvan::engine
