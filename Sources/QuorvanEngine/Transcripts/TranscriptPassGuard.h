// TranscriptPassGuard: what other transcript readers of the daemon ask before reading a
// tool's files: the lane is on, capture is not halted, and no exclusion silences the tool.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QuorvanEngine/Capture/HaltSignal.h"
#include "QuorvanEngine/Transcripts/TranscriptExclusions.h"

namespace quorvan::engine {

struct TranscriptPassGuard {
  bool enabled = true;
  std::shared_ptr<const HaltSignal> halt;
  std::optional<TranscriptExclusions> exclusions;

  bool mayRead(const std::string& tool) const {
    if (!enabled) return false;
    if (halt && halt->halted()) return false;
    if (exclusions && exclusions->silences(tool)) return false;
    return true;
  }
};

}  // namespace quorvan::engine
