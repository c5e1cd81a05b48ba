// The rules compiler: rule and rules-module memories in, module files, inline blocks,
// faults and card scopes out; and the rules card that tells an agent which rules stand
// where it works. RulesFileMemory reads a module note's name and a rule's tag.
// Everything here is a pure function of values: no store, no file, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanEngine/Notes/Note.h"

namespace quorvan::rules {

struct RulesFileMemory {
  static constexpr std::string_view nameKey = "name";
  static constexpr std::string_view tagKey = "rules-file";
  static constexpr std::string_view legacyTagKey = "topic";
  static constexpr std::string_view revKey = "rev";
  static constexpr std::int64_t bornRev = 1;
  static constexpr std::size_t rulesFileSentenceCeiling = 100;
  static const std::set<std::string>& reservedNames();

  struct Tag {
    enum class Case { file, inlined, unreadable } kind = Case::inlined;
    std::string name;
    friend bool operator==(const Tag&, const Tag&) = default;
  };
  static std::optional<std::string> name(const engine::NoteFilters& filters);
  static std::optional<std::string> name(const engine::Note& note) { return name(note.filters); }
  static Tag tag(const engine::NoteFilters& filters);
  static std::optional<std::string> rawValue(const engine::NoteFilters& filters, std::string_view key);
};

struct RuleLine {
  std::int64_t id = 0;
  std::string text;
  std::string scope;
  friend bool operator==(const RuleLine&, const RuleLine&) = default;
};

struct InlineRuleLine {
  std::int64_t id = 0;
  std::string scope;
  std::string text;  // defanged
  InlineRuleLine() = default;
  explicit InlineRuleLine(const RuleLine& line);
  static std::string defang(std::string_view text);
  std::string rendered() const;
  friend bool operator==(const InlineRuleLine&, const InlineRuleLine&) = default;
};

struct InlineBlock {
  std::string scope;
  std::vector<InlineRuleLine> lines;
  friend bool operator==(const InlineBlock&, const InlineBlock&) = default;
};

struct RulesFile {
  std::string scope;
  std::string name;
  std::string sentence;
  std::int64_t rev = 1;
  std::int64_t memoryID = 0;
  std::vector<RuleLine> lines;

  static std::string relativePath(std::string_view scope, std::string_view name);
  std::string relativePath() const { return relativePath(scope, name); }
  static std::string render(const RuleLine& line);
  std::string body() const;
  std::string render(std::int64_t atRev) const;
  std::string render() const { return render(rev); }
  friend bool operator==(const RulesFile&, const RulesFile&) = default;
};

struct RulesFault {
  static constexpr std::string_view unreadableName = "(unreadable tag)";
  static constexpr std::string_view unusableNameLabel = "(unreadable rules-file name)";
  enum class Reason { orphanedRules, unreadableTag, duplicateRulesFiles, unusableName, unusableRev, unusableSentence };
  std::string scope;
  std::string name;
  Reason reason = Reason::orphanedRules;
  std::vector<std::int64_t> ids;  // for the first four reasons
  std::string label() const { return scope + " " + name; }
  // The reason in words, as the compile pass traces it.
  std::string words() const;
  friend bool operator==(const RulesFault&, const RulesFault&) = default;
};

struct RulesCardEntry {
  std::string scope;
  std::string name;
  std::string trigger;
  std::int64_t rev = 0;
  std::string file() const { return RulesFile::relativePath(scope, name); }
  friend bool operator==(const RulesCardEntry&, const RulesCardEntry&) = default;
};

struct RulesChain {
  std::vector<InlineBlock> inlines;
  std::vector<RulesCardEntry> entries;
  std::vector<RulesFault> faults;
  bool isEmpty() const { return inlines.empty() && entries.empty() && faults.empty(); }
  friend bool operator==(const RulesChain&, const RulesChain&) = default;
};

struct CompiledRules {
  std::vector<RulesFile> files;
  std::vector<InlineBlock> inlines;
  std::vector<RulesFault> faults;
  std::vector<std::string> scopes;
  RulesChain chain(const std::string& scope, const std::set<std::string>& omitting = {},
                   const std::map<std::string, std::int64_t>& revising = {}) const;
  friend bool operator==(const CompiledRules&, const CompiledRules&) = default;
};

struct RulesCompiler {
  static constexpr std::string_view orderKey = "order";
  static CompiledRules compile(const std::vector<engine::Note>& notes);
  static std::string oneLine(std::string_view text);
};

struct RulesCard {
  static constexpr std::string_view directive =
      "Rules: when a trigger matches what you are doing, and you have not yet read that rules module at its "
      "current rev this session, read it before acting.";
  static constexpr std::string_view alwaysTrigger = "always: read this before your first reply this session";
  static constexpr std::string_view inlineModuleName = "inline";
  static constexpr std::string_view globalInlineHeading = "Global rules:";
  static constexpr std::string_view warningPrefix = "\xE2\x9A\xA0 Quorvan \xE2\x80\x94";

  static std::optional<std::string> render(const std::string& root, const RulesChain& chain,
                                           const std::optional<std::string>& mods, bool pointer);
  static std::string attribute(std::string_view text);
  static std::string warning(const std::vector<RulesFault>& faults);
  static std::string inlineHeading(std::string_view scope);
  static std::int64_t estimatedTokens(std::string_view text);
};

struct ModsCardEntry {
  std::string slug;
  std::string hint;
  std::vector<std::string> files;
  std::int64_t rev = 0;
  friend bool operator==(const ModsCardEntry&, const ModsCardEntry&) = default;
};

struct ModsCard {
  static constexpr std::string_view directive =
      "Mods: when a hint matches what the user asks, read every file listed for that mod before acting.";
  static std::optional<std::string> render(const std::string& root, std::vector<ModsCardEntry> entries);
};

}  // namespace quorvan::rules
