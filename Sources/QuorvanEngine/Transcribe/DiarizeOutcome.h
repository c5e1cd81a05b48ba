// DiarizeOutcome: one diarization of a meeting as the engine sees it: the tool's exit
// status (or one the seam chose: 2 not ready, 1 could not prepare or start, 124
// stopped at its deadline) and, on success with a readable report, the voices on the
// meeting's clock. Status 0 without buckets is a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "QuorvanEngine/Transcribe/VoiceBucket.h"

namespace quorvan::engine {

struct DiarizeExit {
  static constexpr std::int32_t ok = 0;
  static constexpr std::int32_t modelNotReady = 2;
};

struct DiarizeOutcome {
  std::int32_t exitCode = 0;
  std::optional<std::vector<VoiceBucket>> buckets;
  friend bool operator==(const DiarizeOutcome&, const DiarizeOutcome&) = default;
};

}  // namespace quorvan::engine
