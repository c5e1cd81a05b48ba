// RulesWalkBuilder: the standing rules that apply at a scope: the rules filed at "/",
// at each ancestor and at the scope itself, root first, at most RulesWalk::ceiling of
// them (the deepest levels lose rules first). Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::rules::RulesWalkBuilder {

inline constexpr std::size_t ceiling = wire::RulesWalk::ceiling;

// None when no rule is filed at any level of the path. The walk's announce, note and
// onboarding are left for the caller.
std::optional<wire::RulesWalk> build(const std::string& path, const std::vector<engine::Behaviour>& behaviours);

}  // namespace quorvan::rules::RulesWalkBuilder
