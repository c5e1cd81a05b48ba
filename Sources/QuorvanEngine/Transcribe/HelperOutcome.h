// HelperOutcome: what one run of the transcription tool yields: its exit status (or
// one the seam chose: 2 when the tool or its models are missing, another non-zero
// status for a run stopped at its deadline) and the report, present only for status 0
// with readable output.
#pragma once

#include <cstdint>
#include <optional>

#include "QuorvanEngine/Transcribe/TranscribeReport.h"

namespace quorvan::engine {

struct HelperOutcome {
  std::int32_t exitCode = 0;
  std::optional<TranscribeReport> report;
  friend bool operator==(const HelperOutcome&, const HelperOutcome&) = default;
};

}  // namespace quorvan::engine
