#include "QuorvanEngine/Data/StoreRecords.h"

namespace quorvan::engine {

std::optional<std::string> AgentThreadRow::parentKey() const {
  if (!parentTool || !parentSession) return std::nullopt;
  return *parentTool + ":" + *parentSession;
}

std::optional<std::string> AgentThreadRow::parentArtifact() const {
  if (!parentTool || !parentSession) return std::nullopt;
  return "artifact:" + *parentTool + "/" + *parentSession;
}

}  // namespace quorvan::engine
