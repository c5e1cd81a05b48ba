// What the rules face makes of the store's rules picture: the cost of a card in an
// agent's context, the placement of a new rule, the composer's checks and the face's
// notes and labels. Plain values and pure functions. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEditor/EditorRulesPicture.h"
#include "QuorvanEditor/EditorStore.h"

namespace quorvan::editor {

struct EditorRulesCost {
  static constexpr bool approximate = true;
  std::int64_t rules = 0;
  std::int64_t tokens = 0;
  // User-perceived characters plus 3, divided by 4: what the compiler budgets with.
  static std::int64_t estimatedTokens(std::string_view text);
  static EditorRulesCost inlineTier(const EditorRulesCard& card);
  static EditorRulesCost wholeCard(const EditorRulesCard& card);
  friend bool operator==(const EditorRulesCost&, const EditorRulesCost&) = default;
};


// What the store's placement (a rules-module name, or inline) means to the composer.
namespace EditorPlacement {
inline EditorRulePlacement file(std::string name) { return {std::move(name)}; }
inline EditorRulePlacement inlinePlacement() { return {}; }
std::string label(const EditorRulePlacement& p);
bool isLegal(const EditorRulePlacement& p);
std::map<std::string, std::string> filters(const EditorRulePlacement& p);
}  // namespace EditorPlacement

namespace RuleComposerRules {
inline constexpr std::string_view inlineLabel = "inline (no rules module \xE2\x80\x94 rides every prompt)";
// Whether "Add rule" may be pressed: a rule and a reason that are not blank once
// spaces and tabs are trimmed, and a legal placement.
bool canSave(std::string_view text, std::string_view why, const std::optional<EditorRulePlacement>& pick);
// The placement after the new-module field changed: it follows the field only while
// nothing or a new module is picked.
std::optional<EditorRulePlacement> afterInventedChange(const std::optional<EditorRulePlacement>& pick,
                                                       const std::vector<std::string>& known,
                                                       const std::string& invented);
}  // namespace RuleComposerRules

namespace RulesFaceRules {
std::vector<std::string> pickable(const std::optional<EditorRulesCard>& card, std::string_view scope);
bool matches(const EditorRuleLine& line, std::string_view term);
bool nothingMatches(const std::vector<EditorRuleFileGroup>& groups, std::string_view term);
std::string costLine(const EditorRulesCost& cost);
std::string wholeCardNote(const EditorRulesCard& card);
std::string stackLabel(std::size_t index, std::size_t count);
std::string overflowNote(std::int64_t overflow);
std::string filedTitle(std::string_view scope);
std::optional<std::string> filedNote(const std::vector<EditorRuleFileGroup>& groups, std::string_view scope,
                                     std::string_view term);
std::string tierNote(EditorRuleTier tier);
std::string modulesExplanation(const EditorRulesCard& card);
}  // namespace RulesFaceRules

}  // namespace quorvan::editor
