// CoveredSessions: answers the screen capture engine's question whether a window's
// refs name an agent session that the transcript lane covers (its first session ref
// decides), so the window's frame can be skipped. Nothing is covered while the lane
// is off, for a tool the lanes do not read, or when the user's rules keep any of the
// tool's applications less than in full. A plain value; stateless.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptExclusions.h"

namespace quorvan::engine {

struct CoveredSessions {
  // The JSON-lines parsers' tools joined with the tools that have a display name.
  static const std::set<std::string>& shippedTools();

  std::set<std::string> tools;
  std::optional<TranscriptExclusions> exclusions;
  bool framesForCoveredSessions = false;
  bool laneEnabled = true;

  std::optional<std::string> coveringTool(const std::vector<std::string>& refs) const;
  bool suppressesFrame(const std::vector<std::string>& refs) const {
    return !framesForCoveredSessions && coveringTool(refs).has_value();
  }
};

}  // namespace quorvan::engine
