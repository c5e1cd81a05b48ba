// BurnGate: judges one run of the transcription tool against the segment's length.
// Status 2 waits without counting (retryNoOp); any other failure, or a missing report,
// counts a failed attempt; a report that processed less than the segment's length
// minus the tolerance means the tool stopped early (fail), so the audio is kept.
#pragma once

#include "QuorvanEngine/Transcribe/HelperOutcome.h"

namespace quorvan::engine {

enum class BurnVerdict { verify, fail, retryNoOp };

struct BurnGate {
  static constexpr double toleranceSeconds = 0.5;
  static BurnVerdict evaluate(const HelperOutcome& outcome, double segmentDuration, double tolerance);
};

}  // namespace quorvan::engine
