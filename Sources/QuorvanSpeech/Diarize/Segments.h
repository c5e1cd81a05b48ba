// Segments: the diarization steps that work on time spans alone. generateSubsegments
// cuts speech segments into equal, overlapping windows (the last one of a segment
// ends at the segment's end and reaches back); fromLabels turns one cluster label per
// window into speaker segments: joins a speaker's overlapping windows, splits a
// two-speaker overlap at its midpoint, merges a speaker's segments across pauses of
// at most 4 s, drops segments of 0.78 s or less and names speakers "SPEAKER_01" ...
// by speaking time, most first. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::speech {

using Span = std::pair<double, double>;

struct Segment {
  std::string speaker;
  double start = 0;
  double end = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

namespace Pipeline {
std::vector<Span> generateSubsegments(const std::vector<Span>& segments, double segDur, double shift);
}

namespace Segments {
struct Labelled {
  std::vector<Segment> raw;
  std::vector<Segment> merged;
};
Labelled fromLabels(const std::vector<std::int64_t>& labels, const std::vector<Span>& subsegments);
std::vector<Segment> mergeSegments(std::vector<Segment> segments);
std::string speakerName(std::size_t k);  // "SPEAKER_%02d" of k
}  // namespace Segments

}  // namespace quorvan::speech
