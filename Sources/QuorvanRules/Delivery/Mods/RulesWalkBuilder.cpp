#include "QuorvanRules/Delivery/Mods/RulesWalkBuilder.h"

#include "QuorvanEngine/Notes/MemoryPath.h"

namespace quorvan::rules::RulesWalkBuilder {

std::optional<wire::RulesWalk> build(const std::string& path, const std::vector<engine::Behaviour>& behaviours) {
  std::vector<wire::RulesWalk::Level> levels;
  bool any = false;
  for (const auto& level : engine::MemoryPath::prefixLevels(path)) {
    wire::RulesWalk::Level filed{level, {}};
    for (const auto& b : behaviours) {
      if (b.path == level) filed.rules.push_back(b.text);
    }
    any = any || !filed.rules.empty();
    levels.push_back(std::move(filed));
  }
  if (!any) return std::nullopt;
  return wire::RulesWalk::capped(path, std::move(levels));
}

}  // namespace quorvan::rules::RulesWalkBuilder
