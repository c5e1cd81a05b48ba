#include "QuorvanRules/Delivery/RulesFileDoor.h"

#include <algorithm>
#include <array>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanRules/Delivery/RulesCompiler.h"

namespace quorvan::rules {
namespace {

using engine::MemoryPath;
using engine::NoteFilters;

const std::string kTag(RulesFileMemory::tagKey);
const std::string kLegacy(RulesFileMemory::legacyTagKey);
const std::string kName(RulesFileMemory::nameKey);
const std::string kRev(RulesFileMemory::revKey);

// The reserved words in the order the refusals list them.
const std::string& reservedList() {
  static const std::string list = [] {
    constexpr std::array<std::string_view, 6> order{"rules",         "mods",          "user-rules",
                                                    "quorvan-memory", "quorvan-rules", "quorvan-shortcut"};
    std::string out;
    for (auto w : order) {
      if (!out.empty()) out += ", ";
      out += w;
    }
    return out;
  }();
  return list;
}

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string ruleCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " rule" : " rules"); }

std::string tagObject(std::string_view name) { return "{" + inQuotes(kTag) + ": " + inQuotes(name) + "}"; }
std::string fileInto(std::string_view name) { return "filters " + tagObject(name); }

}  // namespace

const std::string& RulesFileDoor::inlineNameRefusal() {
  static const std::string text =
      "`" + std::string(RulesCard::inlineModuleName) + "` is the module Quorvan compiles from your inline rules; it is not a name you can take";
  return text;
}

std::string RulesFileDoor::ids(const std::vector<std::int64_t>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size() && i < 5; ++i) {
    if (i) out += ", ";
    out += "m:" + std::to_string(list[i]);
  }
  if (list.size() > 5) out += ", \xE2\x80\xA6";
  return out;
}

std::string RulesFileDoor::moduleName(const engine::Note& note) { return RulesFileMemory::name(note).value_or(""); }

bool RulesFileDoor::mintsLegacyKey(const NoteFilters& after, const std::optional<NoteFilters>& before) {
  auto now = RulesFileMemory::rawValue(after, kLegacy);
  if (!now) return false;
  auto then = before ? RulesFileMemory::rawValue(*before, kLegacy) : std::nullopt;
  return then != now;
}

std::optional<engine::Note> RulesFileDoor::rulesFile(const std::string& name, const std::string& scope,
                                                     std::optional<std::int64_t> ignoring) const {
  for (auto& n : notes_->notesByKind(std::string(MemoryPath::rulesFileKind), std::nullopt)) {
    if (n.path != scope || (ignoring && n.id == *ignoring)) continue;
    if (RulesFileMemory::name(n) == name) return std::move(n);
  }
  return std::nullopt;
}

std::vector<std::int64_t> RulesFileDoor::residents(const std::string& name, const std::string& scope) const {
  std::vector<std::int64_t> out;
  for (const auto& n : notes_->notesByKind(std::string(MemoryPath::ruleKind), std::nullopt)) {
    if (n.path != scope) continue;
    auto tag = RulesFileMemory::tag(n.filters);
    if (tag.kind == RulesFileMemory::Tag::Case::file && tag.name == name) out.push_back(n.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> RulesFileDoor::checkRule(const std::string& scope, const NoteFilters& filters,
                                                    bool mintsLegacyKey, const std::optional<Was>& was) const {
  if (mintsLegacyKey) {
    return "filters." + kLegacy + " is the old key and delivers nothing \xE2\x80\x94 file the rule with " +
           fileInto("<name>") + " instead (the rules module must already exist at this scope)";
  }
  const auto rawTag = RulesFileMemory::rawValue(filters, kTag);
  const bool tagUnchanged = was && RulesFileMemory::rawValue(was->filters, kTag) == rawTag;
  const auto tag = RulesFileMemory::tag(filters);
  switch (tag.kind) {
    case RulesFileMemory::Tag::Case::inlined:
      return std::nullopt;
    case RulesFileMemory::Tag::Case::unreadable:
      if (tagUnchanged) return std::nullopt;
      if (rawTag) {
        return inQuotes(*rawTag) +
               " is not a legal rules module name \xE2\x80\x94 one lowercase word (letters, digits, dashes), and not "
               "one of the reserved words: " +
               reservedList();
      }
      return "this rule carries the old filters." + kLegacy + " key and would deliver nothing \xE2\x80\x94 retag it with " +
             fileInto("<name>") + " first (the rules module must exist at this scope)";
    case RulesFileMemory::Tag::Case::file:
      break;
  }
  if (tag.name == RulesCard::inlineModuleName) return std::nullopt;
  if (tagUnchanged && was->path == scope) return std::nullopt;
  if (rulesFile(tag.name, scope, std::nullopt)) return std::nullopt;
  return "no rules module " + inQuotes(tag.name) + " at " + scope +
         " \xE2\x80\x94 create it first, then file this rule into it: memory_add type=" +
         std::string(MemoryPath::rulesFileKind) + " scope=" + scope + " filters {" + inQuotes(kName) + ": " +
         inQuotes(tag.name) + "} text=<when to read it> (one yes for the pair)";
}

std::optional<std::string> RulesFileDoor::checkRulesFile(std::optional<std::int64_t> id, const std::string& scope,
                                                         const std::string& text, const NoteFilters& filters,
                                                         bool callerSetRev, const std::optional<WasFile>& was) const {
  auto name = RulesFileMemory::name(filters);
  if (!name) {
    const auto raw = RulesFileMemory::rawValue(filters, kName).value_or("");
    const auto folded = text::lower(text::trimmed(raw, text::Trim::spacesAndTabs));
    if (RulesFileMemory::reservedNames().count(folded)) {
      return inQuotes(raw) +
             " is a reserved name \xE2\x80\x94 it would render as markup inside the rules card. Pick another word "
             "(reserved: " +
             reservedList() + ")";
    }
    std::string refusal = "a rules module needs filters {" + inQuotes(kName) +
                          ": \"<word>\"} \xE2\x80\x94 one lowercase word (letters, digits, dashes) naming it";
    if (!raw.empty()) refusal += " (got " + inQuotes(raw) + ")";
    return refusal;
  }
  const auto sentence = RulesCompiler::oneLine(text);
  if (sentence.empty()) {
    return std::string("a rules module needs a read-this-when sentence in text \xE2\x80\x94 one line saying when to read it");
  }
  const auto length = text::characterCount(sentence);
  if (length > RulesFileMemory::rulesFileSentenceCeiling) {
    return "a rules module's text is its read-this-when sentence (max " +
           std::to_string(RulesFileMemory::rulesFileSentenceCeiling) + " characters, got " + std::to_string(length) +
           ") \xE2\x80\x94 one line saying when to read it; the rules themselves are separate memories";
  }
  if (callerSetRev) {
    return "filters." + kRev +
           " is the compiler's \xE2\x80\x94 leave it out: it is seeded when the file is created and preserved on "
           "every edit";
  }
  if (was && was->path == scope && was->name == *name) return std::nullopt;
  if (*name == RulesCard::inlineModuleName) return inlineNameRefusal();
  if (auto other = rulesFile(*name, scope, id)) {
    const auto otherID = std::to_string(other->id);
    return "rules module " + inQuotes(*name) + " already exists at " + scope + " as m:" + otherID +
           " \xE2\x80\x94 edit that one (memory_edit m:" + otherID + ") instead of creating a second";
  }
  if (!was) return std::nullopt;
  const auto stranded = residents(was->name, was->path);
  if (stranded.empty()) return std::nullopt;
  const std::string verb = was->path == scope ? "renaming" : "moving";
  return verb + " this rules module would orphan " + ruleCount(stranded.size()) + " still filed into " + inQuotes(was->name) +
         " at " + was->path + " (" + ids(stranded) + ") \xE2\x80\x94 retag them first (memory_edit_filters set " +
         tagObject(*name) + " on each), then " + verb + " it";
}

std::optional<std::string> RulesFileDoor::checkLosingFile(const engine::Note& note, std::string_view verb) const {
  if (note.kind != MemoryPath::rulesFileKind) return std::nullopt;
  auto name = RulesFileMemory::name(note);
  if (!name) return std::nullopt;
  const auto stranded = residents(*name, note.path);
  if (stranded.empty()) return std::nullopt;
  return "m:" + std::to_string(note.id) + " still has " + ruleCount(stranded.size()) + " filed into " + inQuotes(*name) +
         " at " + note.path + " (" + ids(stranded) + ") \xE2\x80\x94 retag or delete them first (memory_edit_filters set " +
         tagObject("<other name>") + "), then " + std::string(verb) + " the file";
}

}  // namespace quorvan::rules
