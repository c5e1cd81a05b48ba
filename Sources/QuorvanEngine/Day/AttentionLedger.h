// AttentionLedger: classifies the window in front into an attention bucket (AI work,
// people, scrolling). Stand-in until day accounting lands: it knows no domain or
// application lists yet, only that a covered terminal running an agent is AI work.
#pragma once

#include <optional>
#include <string>

#include "QuorvanEngine/Capture/TerminalAgents.h"

namespace quorvan::engine {

enum class AttentionBucket { ai, humans, scrolling };

namespace AttentionLedger {

inline std::optional<AttentionBucket> classify(const std::string& /*app*/, const std::optional<std::string>& bundleID,
                                               const std::optional<std::string>& /*url*/, bool aiProc) {
  if (aiProc && bundleID && TerminalAgents::coveredTerminals().count(*bundleID)) return AttentionBucket::ai;
  return std::nullopt;
}

}  // namespace AttentionLedger
}  // namespace quorvan::engine
