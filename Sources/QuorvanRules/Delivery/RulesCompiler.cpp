#include "QuorvanRules/Delivery/RulesCompiler.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanRules/Delivery/CompiledStamp.h"

namespace quorvan::rules {
namespace {

using engine::MemoryPath;
using engine::Note;

std::string withoutFormatChars(std::string_view in) {
  std::string out;
  for (char32_t c : text::scalars(in))
    if (text::category(c) != U_FORMAT_CHAR) text::appendScalar(out, c);
  return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

void lineBreaksToBlanks(std::string& s) {
  replaceAll(s, "\r\n", " ");
  replaceAll(s, "\n", " ");
  replaceAll(s, "\r", " ");
  replaceAll(s, "\xE2\x80\xA8", " ");
  replaceAll(s, "\xE2\x80\xA9", " ");
}

std::string ids(const std::vector<std::int64_t>& list) {
  std::string out;
  for (auto id : list) {
    if (!out.empty()) out += ", ";
    out += "m:" + std::to_string(id);
  }
  return out;
}

bool textLess(const std::string& a, const std::string& b) { return text::nfc(a) < text::nfc(b); }

}  // namespace

const std::set<std::string>& RulesFileMemory::reservedNames() {
  static const std::set<std::string> names{"rules", "mods", "user-rules", "quorvan-memory", "quorvan-rules",
                                           "quorvan-shortcut"};
  return names;
}

std::optional<std::string> RulesFileMemory::name(const engine::NoteFilters& filters) {
  auto it = filters.find(std::string(nameKey));
  if (it == filters.end() || !it->second.stringValue()) return std::nullopt;
  auto word = MemoryPath::legalKind(*it->second.stringValue());
  if (!word || reservedNames().count(*word)) return std::nullopt;
  return word;
}

RulesFileMemory::Tag RulesFileMemory::tag(const engine::NoteFilters& filters) {
  auto it = filters.find(std::string(tagKey));
  if (it != filters.end()) {
    if (auto* s = it->second.stringValue()) {
      auto word = MemoryPath::legalKind(*s);
      if (word && !reservedNames().count(*word)) return {Tag::Case::file, *word};
    }
    return {Tag::Case::unreadable, ""};
  }
  if (filters.count(std::string(legacyTagKey))) return {Tag::Case::unreadable, ""};
  return {Tag::Case::inlined, ""};
}

std::optional<std::string> RulesFileMemory::rawValue(const engine::NoteFilters& filters, std::string_view key) {
  auto it = filters.find(std::string(key));
  if (it == filters.end()) return std::nullopt;
  if (auto* s = it->second.stringValue()) return *s;
  if (auto* b = it->second.boolValue()) return *b ? "true" : "false";
  double d = *it->second.numberValue();
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<std::int64_t>(d));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return std::string(buf);
}

InlineRuleLine::InlineRuleLine(const RuleLine& line) : id(line.id), scope(line.scope), text(defang(line.text)) {}

std::string InlineRuleLine::defang(std::string_view in) {
  std::string s = withoutFormatChars(in);
  replaceAll(s, "<", "\xE2\x80\xB9");
  replaceAll(s, ">", "\xE2\x80\xBA");
  lineBreaksToBlanks(s);
  return s;
}

std::string InlineRuleLine::rendered() const { return "- " + text + "  \xC2\xB7m:" + std::to_string(id) + "\xC2\xB7"; }

std::string RulesFile::relativePath(std::string_view scope, std::string_view name) {
  std::string out;
  for (const auto& seg : MemoryPath::segments(scope)) out += seg + "/";
  return out + std::string(name) + ".md";
}

std::string RulesFile::render(const RuleLine& line) {
  return "- " + line.text + "  \xC2\xB7m:" + std::to_string(line.id) + "\xC2\xB7";
}

std::string RulesFile::body() const {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += render(lines[i]);
  }
  return out + "\n";
}

std::string RulesFile::render(std::int64_t atRev) const {
  return "# " + name + " \xE2\x80\x94 " + sentence + "   \xC2\xB7rev " + std::to_string(atRev) + "\xC2\xB7\n" + body();
}

std::string RulesFault::words() const {
  auto n = std::to_string(ids.size());
  switch (reason) {
    case Reason::orphanedRules: return n + " rule(s) tag a rules file no rules-file memory declares (" + rules::ids(ids) + ")";
    case Reason::unreadableTag: return n + " rule(s) carry an unreadable filters.rules-file (" + rules::ids(ids) + ")";
    case Reason::duplicateRulesFiles: return n + " rules-file memories claim this (scope, name) (" + rules::ids(ids) + ")";
    case Reason::unusableName: return n + " rules-file row(s) name no legal file (" + rules::ids(ids) + ")";
    case Reason::unusableRev: return "its rules-file memory has no usable filters.rev";
    case Reason::unusableSentence: return "its rules-file memory has no read-this-when sentence";
  }
  return {};
}

std::string RulesCompiler::oneLine(std::string_view t) {
  std::string out;
  for (auto w : text::words(t)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

CompiledRules RulesCompiler::compile(const std::vector<Note>& notes) {
  using Key = std::pair<std::string, std::string>;  // scope, name
  std::vector<const Note*> rules;
  std::vector<const Note*> modules;
  for (const auto& n : notes) {
    if (n.kind == MemoryPath::ruleKind) rules.push_back(&n);
    else if (n.kind == MemoryPath::rulesFileKind) modules.push_back(&n);
  }
  constexpr auto unordered = std::numeric_limits<std::int64_t>::max();
  std::stable_sort(rules.begin(), rules.end(), [&](const Note* a, const Note* b) {
    auto oa = DeclaredOrder::of(*a).value_or(unordered), ob = DeclaredOrder::of(*b).value_or(unordered);
    if (oa != ob) return oa < ob;
    return a->id < b->id;
  });

  std::map<Key, std::vector<const Note*>> groups;
  std::map<std::string, std::vector<std::int64_t>> badNames;
  for (const Note* n : modules) {
    if (auto name = RulesFileMemory::name(n->filters)) groups[{n->path, *name}].push_back(n);
    else badNames[n->path].push_back(n->id);
  }
  std::map<Key, RulesFault> faults;
  auto sorted = [](std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (auto& [path, list] : badNames)
    faults[{path, std::string(RulesFault::unusableNameLabel)}] =
        RulesFault{path, std::string(RulesFault::unusableNameLabel), RulesFault::Reason::unusableName, sorted(list)};
  struct Declared {
    std::string sentence;
    std::int64_t rev;
    std::int64_t id;
    std::vector<RuleLine> lines;
  };
  std::map<Key, Declared> declared;
  for (auto& [key, list] : groups) {
    if (list.size() > 1) {
      std::vector<std::int64_t> idList;
      for (auto* n : list) idList.push_back(n->id);
      faults[key] = RulesFault{key.first, key.second, RulesFault::Reason::duplicateRulesFiles, sorted(idList)};
      continue;
    }
    auto rev = MemoryPath::rulesFileRev(*list[0]);
    if (!rev) {
      faults[key] = RulesFault{key.first, key.second, RulesFault::Reason::unusableRev, {}};
      continue;
    }
    auto sentence = oneLine(list[0]->text);
    if (sentence.empty()) {
      faults[key] = RulesFault{key.first, key.second, RulesFault::Reason::unusableSentence, {}};
      continue;
    }
    declared[key] = Declared{sentence, *rev, list[0]->id, {}};
  }

  std::set<std::string> scopes;
  auto addLevels = [&](const std::string& path) {
    for (auto& level : MemoryPath::prefixLevels(path)) scopes.insert(level);
  };
  std::map<Key, std::vector<std::int64_t>> orphans;
  std::map<std::string, std::vector<std::int64_t>> unreadable;
  std::map<std::string, std::vector<InlineRuleLine>> inlineLines;
  std::map<std::string, std::vector<RuleLine>> inlineModuleLines;
  for (const Note* r : rules) {
    auto folded = oneLine(r->text);
    if (folded.empty()) continue;
    addLevels(r->path);
    auto tag = RulesFileMemory::tag(r->filters);
    RuleLine line{r->id, folded, r->path};
    if (tag.kind == RulesFileMemory::Tag::Case::unreadable) {
      unreadable[r->path].push_back(r->id);
    } else if (tag.kind == RulesFileMemory::Tag::Case::file && tag.name != RulesCard::inlineModuleName) {
      Key key{r->path, tag.name};
      if (auto it = declared.find(key); it != declared.end()) it->second.lines.push_back(line);
      else if (!faults.count(key)) orphans[key].push_back(r->id);
    } else {
      inlineLines[r->path].emplace_back(line);
      inlineModuleLines[r->path].push_back(line);
    }
  }
  for (auto& [key, list] : orphans)
    faults[key] = RulesFault{key.first, key.second, RulesFault::Reason::orphanedRules, sorted(list)};
  for (auto& [path, list] : unreadable)
    faults[{path, std::string(RulesFault::unreadableName)}] =
        RulesFault{path, std::string(RulesFault::unreadableName), RulesFault::Reason::unreadableTag, sorted(list)};

  CompiledRules out;
  for (auto& [key, d] : declared) {
    addLevels(key.first);
    auto& lines = key.second == RulesCard::inlineModuleName ? inlineModuleLines[key.first] : d.lines;
    if (lines.empty()) continue;
    out.files.push_back(RulesFile{key.first, key.second, d.sentence, d.rev, d.id, lines});
  }
  for (auto& [key, f] : faults) addLevels(key.first);
  std::sort(out.files.begin(), out.files.end(),
            [](const RulesFile& a, const RulesFile& b) { return textLess(a.relativePath(), b.relativePath()); });
  for (auto& [path, lines] : inlineLines) out.inlines.push_back(InlineBlock{path, lines});
  std::sort(out.inlines.begin(), out.inlines.end(),
            [](const InlineBlock& a, const InlineBlock& b) { return textLess(a.scope, b.scope); });
  for (auto& [key, f] : faults) out.faults.push_back(f);
  std::stable_sort(out.faults.begin(), out.faults.end(), [](const RulesFault& a, const RulesFault& b) {
    if (a.scope != b.scope) return textLess(a.scope, b.scope);
    return textLess(a.name, b.name);
  });
  out.scopes.assign(scopes.begin(), scopes.end());
  std::sort(out.scopes.begin(), out.scopes.end(), textLess);
  return out;
}

RulesChain CompiledRules::chain(const std::string& scope, const std::set<std::string>& omitting,
                                const std::map<std::string, std::int64_t>& revising) const {
  auto levels = MemoryPath::prefixLevels(scope);
  auto depth = [&](const std::string& s) -> int {
    for (std::size_t i = 0; i < levels.size(); ++i)
      if (levels[i] == s) return static_cast<int>(i);
    return -1;
  };
  RulesChain out;
  for (const auto& b : inlines)
    if (depth(b.scope) >= 0) out.inlines.push_back(b);
  std::stable_sort(out.inlines.begin(), out.inlines.end(),
                   [&](const InlineBlock& a, const InlineBlock& b) { return depth(a.scope) < depth(b.scope); });
  std::vector<const RulesFile*> mods;
  for (const auto& f : files)
    if (depth(f.scope) >= 0 && !omitting.count(f.relativePath())) mods.push_back(&f);
  std::stable_sort(mods.begin(), mods.end(), [&](const RulesFile* a, const RulesFile* b) {
    if (depth(a->scope) != depth(b->scope)) return depth(a->scope) < depth(b->scope);
    bool ai = a->name == RulesCard::inlineModuleName, bi = b->name == RulesCard::inlineModuleName;
    if (ai != bi) return ai;
    return textLess(a->name, b->name);
  });
  for (const auto* f : mods) {
    auto it = revising.find(f->relativePath());
    out.entries.push_back(RulesCardEntry{f->scope, f->name, f->sentence, it != revising.end() ? it->second : f->rev});
  }
  for (const auto& f : faults)
    if (depth(f.scope) >= 0) out.faults.push_back(f);
  return out;
}

std::string RulesCard::attribute(std::string_view in) {
  std::string s = withoutFormatChars(in);
  replaceAll(s, "&", "&amp;");
  replaceAll(s, "\"", "&quot;");
  replaceAll(s, "<", "&lt;");
  replaceAll(s, ">", "&gt;");
  lineBreaksToBlanks(s);
  return s;
}

std::string RulesCard::warning(const std::vector<RulesFault>& faults) {
  std::string labels;
  for (const auto& f : faults) {
    if (!labels.empty()) labels += ", ";
    labels += f.label();
  }
  return std::string(warningPrefix) + " some rules are NOT being delivered. Undeliverable: " + labels +
         ". Ask Quorvan to repair them.";
}

std::string RulesCard::inlineHeading(std::string_view scope) {
  if (scope == MemoryPath::root) return std::string(globalInlineHeading);
  return std::string(scope) + " rules:";
}

std::int64_t RulesCard::estimatedTokens(std::string_view t) {
  return static_cast<std::int64_t>((text::characterCount(t) + 3) / 4);
}

std::optional<std::string> RulesCard::render(const std::string& root, const RulesChain& chain,
                                             const std::optional<std::string>& mods, bool pointer) {
  if (chain.isEmpty() && !mods) return std::nullopt;
  std::vector<std::string> lines;
  if (!chain.faults.empty()) lines.push_back(warning(chain.faults));
  if (!pointer) {
    for (const auto& b : chain.inlines) {
      if (b.lines.empty()) continue;
      lines.push_back(inlineHeading(b.scope));
      for (const auto& l : b.lines) lines.push_back(l.rendered());
    }
  }
  std::vector<const RulesCardEntry*> listed;
  for (const auto& e : chain.entries)
    if (pointer || e.name != inlineModuleName) listed.push_back(&e);
  if (!listed.empty()) {
    lines.emplace_back(directive);
    lines.push_back("<rules root=\"" + attribute(root) + "\">");
    for (const auto* e : listed)
      lines.push_back("  <" + e->name + " trigger=\"" + attribute(e->trigger) + "\" file=\"" + attribute(e->file()) +
                      "\" rev=\"" + std::to_string(e->rev) + "\"/>");
    lines.emplace_back("</rules>");
  }
  if (mods) lines.push_back(*mods);
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::optional<std::string> ModsCard::render(const std::string& root, std::vector<ModsCardEntry> entries) {
  if (entries.empty()) return std::nullopt;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ModsCardEntry& a, const ModsCardEntry& b) { return a.slug < b.slug; });
  std::string out = std::string(directive) + "\n<mods root=\"" + RulesCard::attribute(root) + "\">\n";
  for (const auto& e : entries) {
    std::string files;
    for (const auto& f : e.files) files += (files.empty() ? "" : ",") + f;
    out += "  <" + e.slug + " hint=\"" + RulesCard::attribute(e.hint) + "\" files=\"" + RulesCard::attribute(files) +
           "\" rev=\"" + std::to_string(e.rev) + "\"/>\n";
  }
  return out + "</mods>";
}

}  // namespace quorvan::rules
