#include "QuorvanEngine/Transcripts/CoveredSessions.h"

#include "QuorvanEngine/Moment/SessionRef.h"

namespace quorvan::engine {

bool TranscriptExclusions::allowsTool(const std::string& tool) const {
  if (!identity) return true;
  auto it = table.find(tool);
  if (it == table.end()) return true;
  for (const auto& bundle : it->second)
    if (identity->identityTreatment(Surface{bundle, std::nullopt, std::nullopt, "", false}) != Treatment::full)
      return false;
  return true;
}

const std::map<std::string, std::vector<std::string>>& TranscriptExclusions::shipped() {
  static const std::map<std::string, std::vector<std::string>> table{{"claude-code", {"claude-code"}},
                                                                     {"codex", {"codex"}}};
  return table;
}

const std::set<std::string>& CoveredSessions::shippedTools() {
  static const std::set<std::string> tools{"claude-code", "codex"};
  return tools;
}

std::optional<std::string> CoveredSessions::coveringTool(const std::vector<std::string>& refs) const {
  if (!laneEnabled) return std::nullopt;
  for (const auto& ref : refs) {
    if (!ref.starts_with("session:")) continue;
    auto parts = SessionRef::parse(ref);
    if (!parts) continue;
    if (!tools.count(parts->tool)) return std::nullopt;
    if (exclusions && !exclusions->allowsTool(parts->tool)) return std::nullopt;
    return parts->tool;
  }
  return std::nullopt;
}

}  // namespace quorvan::engine
