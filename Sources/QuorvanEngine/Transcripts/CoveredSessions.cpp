#include "QuorvanEngine/Transcripts/CoveredSessions.h"

#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Transcripts/TranscriptLoop.h"

namespace quorvan::engine {

const std::set<std::string>& CoveredSessions::shippedTools() {
  static const std::set<std::string> tools = [] {
    std::set<std::string> all;
    for (const auto& [tool, parser] : TranscriptLoop::shippedProfiles()) all.insert(tool);
    for (const auto& [tool, name] : TranscriptWriter::shippedAppNames()) all.insert(tool);
    return all;
  }();
  return tools;
}

std::optional<std::string> CoveredSessions::coveringTool(const std::vector<std::string>& refs) const {
  if (!laneEnabled) return std::nullopt;
  for (const auto& ref : refs) {
    auto parts = SessionRef::parse(ref);
    if (!parts) continue;
    if (!tools.count(parts->tool)) return std::nullopt;
    if (!exclusions) return parts->tool;
    for (const auto& bundle : exclusions->bundles(parts->tool))
      if (exclusions->identity().identityTreatment(Surface{.bundleID = bundle}) != Treatment::full) return std::nullopt;
    return parts->tool;
  }
  return std::nullopt;
}

}  // namespace quorvan::engine
