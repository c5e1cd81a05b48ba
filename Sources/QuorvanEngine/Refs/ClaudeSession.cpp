#include "QuorvanEngine/Refs/ClaudeSession.h"

#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

namespace quorvan::engine::ClaudeSession {

std::optional<std::string> title(std::string_view jsonlHead) {
  std::optional<std::string> found;
  for (const auto& line : transcripts::splitKeepingEmpty(jsonlHead)) {
    // Cheap byte test before any JSON parsing: most lines are not title records.
    if (line.find("custom-title") == std::string::npos) continue;
    auto o = transcripts::parseObject(line);
    if (!o) continue;
    const std::string* type = transcripts::stringMember(*o, "type");
    const std::string* t = transcripts::stringMember(*o, "customTitle");
    if (type && *type == "custom-title" && t && !t->empty()) found = *t;
  }
  return found;
}

}  // namespace quorvan::engine::ClaudeSession
