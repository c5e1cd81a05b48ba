// DiarizeReport: the diarization tool's answer for a meeting's joined far-end WAV:
//   {"buckets": [{"bucketId": s, "start": n, "end": n}], "processed_seconds": n}
// Every key is required; a missing key, a null or a wrong type fails the whole
// report. Unknown keys are ignored. Values are not range-checked here (empty ids,
// negative or reversed spans decode unchanged) beyond being finite numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

struct DiarizeBucketSpan {
  std::string bucketId;
  double start = 0;  // seconds from the start of the joined file
  double end = 0;
  friend bool operator==(const DiarizeBucketSpan&, const DiarizeBucketSpan&) = default;
};

struct DiarizeReport {
  std::vector<DiarizeBucketSpan> buckets;
  double processedSeconds = 0;
  friend bool operator==(const DiarizeReport&, const DiarizeReport&) = default;

  static std::optional<DiarizeReport> decode(std::string_view json);
  std::string encode() const;
};

}  // namespace quorvan::engine
