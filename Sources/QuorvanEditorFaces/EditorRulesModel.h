// The editor's reading of the user's standing rules: the compiled rules card read back
// from its text, the rules-module names, the tiers that filed rules are grouped by, the
// stack a session receives, the gaps that explain a missing card, the picture the rules
// face shows, the placement of a new rule and the cost of a card in an agent's context.
// Plain values and pure functions; the readers never throw and skip what they cannot
// read. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanEditor/EditorStore.h"

namespace quorvan::editor {

struct EditorRuleLine {
  std::string id;  // the rule memory's number; empty for lines that carry none
  std::string text;
  std::optional<std::string> scope;
  friend bool operator==(const EditorRuleLine&, const EditorRuleLine&) = default;
};

struct EditorRulesFileEntry {
  std::string scope;
  std::string name;
  std::string trigger;
  std::string file;
  std::int64_t rev = 0;
  std::optional<std::int64_t> ruleCount;
  std::string id() const { return scope + "|" + name; }
  friend bool operator==(const EditorRulesFileEntry&, const EditorRulesFileEntry&) = default;
};

struct EditorRulesCard {
  static constexpr std::string_view globalInlineHeading = "Global rules:";
  static constexpr std::string_view warningPrefix = "\xE2\x9A\xA0 Quorvan \xE2\x80\x94";

  std::string scope;
  std::string root;
  std::vector<EditorRuleLine> inlineLines;
  std::vector<EditorRulesFileEntry> files;
  std::optional<std::string> warning;
  std::string raw;

  static EditorRulesCard parse(std::string_view scope, std::string_view card);
  static std::string inlineHeading(std::string_view scope);
  static std::optional<std::string> headingScope(std::string_view line);
  static std::optional<EditorRuleLine> ruleLine(std::string_view line, std::string_view scope);
  static std::optional<std::string> attribute(std::string_view name, std::string_view line);
  static std::optional<std::string> tagName(std::string_view line);
  static std::string fileScope(std::string_view file);

  // Modules addressed by path below one rules root, rather than under the scope's folder.
  bool isNewShape() const;
  friend bool operator==(const EditorRulesCard&, const EditorRulesCard&) = default;
};

enum class EditorRuleTier : int { inlineTier = 0, undelivered = 1, legacy = 2, file = 3 };
std::optional<EditorRuleTier> editorRuleTierFrom(int raw);

struct EditorRuleGrouping {
  std::string name;
  EditorRuleTier tier = EditorRuleTier::inlineTier;
  friend bool operator==(const EditorRuleGrouping&, const EditorRuleGrouping&) = default;
  friend auto operator<=>(const EditorRuleGrouping&, const EditorRuleGrouping&) = default;
};

struct EditorRuleFileGroup {
  std::string name;
  EditorRuleTier tier = EditorRuleTier::inlineTier;
  std::vector<EditorRuleLine> rules;
  std::string id() const { return std::to_string(static_cast<int>(tier)) + "|" + name; }
  bool isInline() const { return tier == EditorRuleTier::inlineTier; }
  bool isUndelivered() const { return tier == EditorRuleTier::undelivered; }
  bool isLegacy() const { return tier == EditorRuleTier::legacy; }
  friend bool operator==(const EditorRuleFileGroup&, const EditorRuleFileGroup&) = default;
};

struct EditorRulesStack {
  struct Level {
    std::string path;
    std::vector<EditorRuleLine> rules;
    friend bool operator==(const Level&, const Level&) = default;
  };
  std::string path;
  std::vector<Level> levels;
  std::int64_t overflow = 0;
  std::vector<EditorRuleLine> allRules() const;
  friend bool operator==(const EditorRulesStack&, const EditorRulesStack&) = default;
};

struct EditorRulesGap {
  enum class Case { unaddressableScope, scopeMismatch, nothingCompiled, failed };
  Case kind = Case::failed;
  std::string first;   // the scope, the asked scope, or the message
  std::string second;  // the served scope of a mismatch
  static EditorRulesGap unaddressableScope(std::string s) { return {Case::unaddressableScope, std::move(s), {}}; }
  static EditorRulesGap scopeMismatch(std::string asked, std::string served) {
    return {Case::scopeMismatch, std::move(asked), std::move(served)};
  }
  static EditorRulesGap nothingCompiled(std::string s) { return {Case::nothingCompiled, std::move(s), {}}; }
  static EditorRulesGap failed(std::string m) { return {Case::failed, std::move(m), {}}; }
  std::string words() const;
  friend bool operator==(const EditorRulesGap&, const EditorRulesGap&) = default;
};

struct EditorRulesPicture {
  std::optional<EditorRulesCard> card;
  std::optional<EditorRulesStack> stack;
  std::vector<EditorRuleFileGroup> filed;
  std::optional<EditorRulesGap> gap;
  friend bool operator==(const EditorRulesPicture&, const EditorRulesPicture&) = default;
};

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

namespace EditorRulesFiles {
inline constexpr std::string_view rulesFileKey = "rules-file";
inline constexpr std::string_view legacyTagKey = "topic";
inline constexpr std::string_view inlineGroup = "inline rules";
inline constexpr std::string_view unreadableGroup = "unreadable rules-file tag \xE2\x80\x94 delivering nothing";
inline constexpr std::string_view legacyNote = "pre-rebuild tag \xE2\x80\x94 the migration sweeps this";
inline constexpr std::string_view reserved[] = {"rules",          "mods",         "user-rules",
                                                "quorvan-memory", "quorvan-rules", "quorvan-shortcut"};

std::optional<std::string> normalizedName(std::string_view raw);
inline bool legalName(std::string_view raw) { return normalizedName(raw).has_value(); }
EditorRuleGrouping placement(const std::map<std::string, std::string>& filters, bool legacyIsDark);
std::vector<EditorRuleFileGroup> order(std::vector<EditorRuleFileGroup> groups);
// Filed rules collected under their placement, then ordered: what the stores build.
std::vector<EditorRuleFileGroup> grouped(
    const std::vector<std::pair<EditorRuleLine, std::map<std::string, std::string>>>& rules, bool legacyIsDark);
}  // namespace EditorRulesFiles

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
