// The rules that reach a scope as the editor reads them: the compiled rules card read
// back from its text, the stack a session receives, the filed rule memories grouped by
// the rules file that delivers them, and the gap that explains a missing card. The
// stores answer `rulesPicture` with these; the rules face draws them. Plain values and
// pure functions; the readers never throw and skip what they cannot read. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace quorvan::editor
