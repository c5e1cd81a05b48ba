#include "QuorvanEditor/EditorRulesPicture.h"

#include <algorithm>
#include <charconv>

#include "QuorvanFoundations/Text.h"

namespace quorvan::editor {

namespace {

constexpr std::string_view kMarker = "\xC2\xB7m:";  // "·m:"
constexpr std::string_view kDot = "\xC2\xB7";       // "·"
constexpr std::string_view kRulesSuffix = " rules:";

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  for (auto p : splitKeepingEmpty(path, '/'))
    if (!p.empty()) out.push_back(p);
  return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(from, start);
    if (at == std::string::npos) break;
    out.append(s, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(s, start, std::string::npos);
  s = std::move(out);
}

std::optional<std::int64_t> decimal(std::string_view v) {
  if (v.empty()) return std::nullopt;
  std::string_view digits = v;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

std::string joinPieces(const std::vector<std::string_view>& ps) {
  std::string out;
  for (auto p : ps) {
    out += "/";
    out += p;
  }
  return out;
}

}  // namespace

// ---- the card reader ----

std::string EditorRulesCard::inlineHeading(std::string_view scope) {
  if (scope == "/") return std::string(globalInlineHeading);
  return std::string(scope) + std::string(kRulesSuffix);
}

std::optional<std::string> EditorRulesCard::headingScope(std::string_view line) {
  if (line == globalInlineHeading) return std::string("/");
  if (startsWith(line, "/") && endsWith(line, kRulesSuffix)) return std::string(line.substr(0, line.size() - 7));
  return std::nullopt;
}

std::optional<EditorRuleLine> EditorRulesCard::ruleLine(std::string_view line, std::string_view scope) {
  if (!startsWith(line, "- ")) return std::nullopt;
  std::string_view rest = line.substr(2);
  auto marker = rest.rfind(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  if (!endsWith(rest, kDot)) return std::nullopt;
  std::size_t idStart = marker + kMarker.size();
  std::size_t idEnd = rest.size() - kDot.size();
  if (idEnd <= idStart) return std::nullopt;
  EditorRuleLine out;
  out.id = std::string(rest.substr(idStart, idEnd - idStart));
  out.text = std::string(text::trimmed(rest.substr(0, marker), text::Trim::spacesAndTabs));
  out.scope = std::string(scope);
  return out;
}

std::optional<std::string> EditorRulesCard::attribute(std::string_view name, std::string_view line) {
  std::string needle = std::string(name) + "=\"";
  auto at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + needle.size();
  auto close = line.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string value(line.substr(start, close - start));
  replaceAll(value, "&quot;", "\"");
  replaceAll(value, "&lt;", "<");
  replaceAll(value, "&gt;", ">");
  replaceAll(value, "&amp;", "&");
  return value;
}

std::optional<std::string> EditorRulesCard::tagName(std::string_view line) {
  if (!startsWith(line, "<")) return std::nullopt;
  std::string_view rest = line.substr(1);
  auto end = rest.find_first_of(" />");
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  return std::string(rest.substr(0, end));
}

std::string EditorRulesCard::fileScope(std::string_view file) {
  auto ps = pieces(file);
  if (!ps.empty()) ps.pop_back();
  if (ps.empty()) return "/";
  return joinPieces(ps);
}

EditorRulesCard EditorRulesCard::parse(std::string_view scope, std::string_view card) {
  EditorRulesCard out;
  out.scope = std::string(scope);
  out.raw = std::string(card);
  std::optional<std::string> heading;
  for (auto rawLine : splitKeepingEmpty(card, '\n')) {
    std::string_view line = text::trimmed(rawLine, text::Trim::spacesAndTabs);
    if (startsWith(line, warningPrefix)) {
      out.warning = std::string(line);
      continue;
    }
    if (auto h = headingScope(line)) {
      heading = *h;
      continue;
    }
    if (heading) {
      if (startsWith(line, "- ")) {
        if (auto rule = ruleLine(line, *heading)) out.inlineLines.push_back(std::move(*rule));
        continue;
      }
      if (!line.empty()) heading.reset();
    }
    if (startsWith(line, "<rules root=")) {
      out.root = attribute("root", line).value_or("");
      continue;
    }
    if (startsWith(line, "<") && endsWith(line, "/>")) {
      auto name = tagName(line);
      if (!name) continue;
      auto trigger = attribute("trigger", line);
      if (!trigger) continue;
      auto file = attribute("file", line);
      if (!file) continue;
      auto revText = attribute("rev", line);
      if (!revText) continue;
      auto rev = decimal(*revText);
      if (!rev) continue;
      EditorRulesFileEntry entry;
      entry.scope = fileScope(*file);
      entry.name = *name;
      entry.trigger = *trigger;
      entry.file = *file;
      entry.rev = *rev;
      out.files.push_back(std::move(entry));
    }
  }
  return out;
}

bool EditorRulesCard::isNewShape() const {
  for (const auto& f : files)
    if (f.file.find('/') != std::string::npos) return true;
  auto ps = pieces(scope);
  if (ps.empty()) return false;
  return !endsWith(root, joinPieces(ps));
}

// ---- tiers, groups, stacks, gaps ----

std::optional<EditorRuleTier> editorRuleTierFrom(int raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<EditorRuleTier>(raw);
}

std::vector<EditorRuleLine> EditorRulesStack::allRules() const {
  std::vector<EditorRuleLine> out;
  for (const auto& l : levels) out.insert(out.end(), l.rules.begin(), l.rules.end());
  return out;
}

std::string EditorRulesGap::words() const {
  switch (kind) {
    case Case::unaddressableScope:
      return "The compiled card for " + first +
             " can\xE2\x80\x99t be asked for: this window\xE2\x80\x99s scope board doesn\xE2\x80\x99t carry that scope, so "
             "there is nothing to ask about. Any rules filed there are below \xE2\x80\x94 they are the store, which is "
             "truth; the revs and triggers are the compiler\xE2\x80\x99s.";
    case Case::scopeMismatch:
      return "Quorvan was asked about " + first + " and answered about " + second +
             ", so nothing compiled is shown: rules from the wrong scope under this heading would be worse than "
             "none. The rules filed at " +
             first +
             " are below \xE2\x80\x94 they are the store, which is truth. (An older Quorvan that doesn\xE2\x80\x99t "
             "understand a scope argument answers like this.)";
    case Case::nothingCompiled:
      return "Nothing is compiled at " + first +
             " yet. The rules below are filed in the store; the Delivery pass writes their rules modules and stamps "
             "the revs.";
    case Case::failed:
      return first;
  }
  return first;
}

// ---- rules modules ----

namespace EditorRulesFiles {

std::optional<std::string> normalizedName(std::string_view raw) {
  std::string name = text::lower(text::trimmed(raw, text::Trim::whiteSpace));
  if (name.empty() || name.front() == '-' || name.back() == '-') return std::nullopt;
  bool any = false;
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-') return std::nullopt;
    any = any || alnum;
  }
  if (!any) return std::nullopt;
  for (auto r : reserved)
    if (name == r) return std::nullopt;
  return name;
}

EditorRuleGrouping placement(const std::map<std::string, std::string>& filters, bool legacyIsDark) {
  if (filters.empty()) return {std::string(inlineGroup), EditorRuleTier::inlineTier};
  if (auto it = filters.find(std::string(rulesFileKey)); it != filters.end()) {
    if (auto n = normalizedName(it->second)) return {*n, EditorRuleTier::file};
    return {std::string(unreadableGroup), EditorRuleTier::undelivered};
  }
  if (auto it = filters.find(std::string(legacyTagKey)); it != filters.end()) {
    if (legacyIsDark) return {std::string(unreadableGroup), EditorRuleTier::undelivered};
    return {normalizedName(it->second).value_or(it->second), EditorRuleTier::legacy};
  }
  return {std::string(inlineGroup), EditorRuleTier::inlineTier};
}

std::vector<EditorRuleFileGroup> order(std::vector<EditorRuleFileGroup> groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    if (a.tier != b.tier) return static_cast<int>(a.tier) < static_cast<int>(b.tier);
    return a.name < b.name;
  });
  return groups;
}

std::vector<EditorRuleFileGroup> grouped(
    const std::vector<std::pair<EditorRuleLine, std::map<std::string, std::string>>>& rules, bool legacyIsDark) {
  std::vector<EditorRuleFileGroup> groups;
  std::map<EditorRuleGrouping, std::size_t> index;
  for (const auto& [line, filters] : rules) {
    auto key = placement(filters, legacyIsDark);
    auto it = index.find(key);
    if (it == index.end()) {
      it = index.emplace(key, groups.size()).first;
      groups.push_back({key.name, key.tier, {}});
    }
    groups[it->second].rules.push_back(line);
  }
  return order(std::move(groups));
}

}  // namespace EditorRulesFiles

}  // namespace quorvan::editor
