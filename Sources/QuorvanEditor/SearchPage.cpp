#include "QuorvanEditor/SearchPage.h"

#include <algorithm>

#include "QuorvanEditor/EditorRelevance.h"
#include "QuorvanEditor/TypeShelf.h"
#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/UserDateText.h"

namespace quorvan::editor::SearchPage {

namespace {

using Case = SearchHit::Destination::Case;

// Whole-term containment: the term anywhere in the text, case ignored, accents kept.
bool contains(std::string_view textValue, const std::string& loweredTerm) {
  if (loweredTerm.empty()) return true;
  return text::lower(textValue).find(loweredTerm) != std::string::npos;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::string commaJoined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

// Every occurrence of every token, in discovery order (token by token, each from the start).
std::vector<text::SourceRange> occurrences(std::string_view textValue, const std::vector<std::string>& tokens) {
  std::vector<text::SourceRange> out;
  if (textValue.empty() || tokens.empty()) return out;
  const text::FoldedText hay = text::foldForMatching(textValue);
  for (const auto& token : tokens) {
    const std::string needle = text::foldedForMatching(token);
    std::size_t from = 0;
    while (from < textValue.size()) {
      const auto hit = text::findFolded(hay, needle, from);
      if (!hit) break;
      out.push_back(*hit);
      from = hit->end;
    }
  }
  return out;
}

int utf16Units(std::string_view s) {
  int units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::vector<std::string> searchTokens(std::string_view term) {
  std::vector<std::string> out;
  for (auto& t : EditorText::tokenize(term)) {
    if (EditorText::searchable(t)) out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::string> passage(std::string_view term, std::string_view textValue, std::size_t radius) {
  if (textValue.empty()) return std::nullopt;
  const auto tokens = searchTokens(term);
  if (tokens.empty()) return std::nullopt;
  const text::FoldedText hay = text::foldForMatching(textValue);
  std::optional<text::SourceRange> hit;
  for (const auto& token : tokens) {
    hit = text::findFolded(hay, text::foldedForMatching(token), 0);
    if (hit) break;
  }
  if (!hit) return std::nullopt;
  const std::vector<std::size_t> bounds = text::graphemeBounds(textValue);
  // Index of the boundary at (or just before) a byte offset.
  const auto boundaryIndex = [&](std::size_t offset) {
    const auto it = std::upper_bound(bounds.begin(), bounds.end(), offset);
    return static_cast<std::size_t>(std::distance(bounds.begin(), it)) - 1;
  };
  const std::size_t startIndex = boundaryIndex(hit->begin);
  std::size_t endIndex = boundaryIndex(hit->end);
  if (bounds[endIndex] < hit->end) ++endIndex;
  const std::size_t fromIndex = startIndex >= radius ? startIndex - radius : 0;
  const std::size_t toIndex = std::min(bounds.size() - 1, endIndex + radius);
  const std::size_t from = bounds[fromIndex];
  const std::size_t to = bounds[toIndex];
  std::string stretch(textValue.substr(from, to - from));
  std::replace(stretch.begin(), stretch.end(), '\n', ' ');
  std::string out;
  if (from > 0) out += "\u2026";
  out += text::trimmed(stretch, text::Trim::spacesAndTabs);
  if (to < textValue.size()) out += "\u2026";
  return out;
}

std::string memorySubtitle(const EditorMemoryHit& hit, std::string_view term,
                           const std::map<std::string, EditorMemoryDetail>& details) {
  const std::string base = joined({hit.memory.type, hit.scopeID}, " \u00B7 ");
  if (passage(term, hit.memory.title, 44)) return base;
  const auto found = details.find(hit.memory.id);
  if (found != details.end()) {
    if (auto p = passage(term, found->second.why, 44)) return *p;
    if (auto p = passage(term, found->second.body, 44)) return *p;
  }
  return base;
}

std::vector<SearchSection> build(std::string_view term, const std::vector<EditorMemoryHit>& memories,
                                 const std::vector<EditorMoment>& moments,
                                 const std::optional<std::vector<EditorMeeting>>& meetings,
                                 const std::vector<EditorInstalledMod>& mods,
                                 const std::vector<std::string>& scopePaths,
                                 const std::map<std::string, EditorMemoryDetail>& details) {
  std::vector<SearchSection> out;
  const std::string loweredTerm = text::lower(term);

  // 1. One section per ungoverned memory type, types in first-occurrence order.
  std::vector<std::string> typeOrder;
  std::map<std::string, std::vector<const EditorMemoryHit*>> byType;
  for (const auto& hit : memories) {
    if (RailCounts::isGoverned(hit.memory.type)) continue;
    auto& list = byType[hit.memory.type];
    if (list.empty()) typeOrder.push_back(hit.memory.type);
    if (list.size() < sectionCap) list.push_back(&hit);
  }
  for (const auto& type : typeOrder) {
    SearchSection section{TypeWords::pluralized(type), {}};
    for (const EditorMemoryHit* hit : byType[type]) {
      section.hits.push_back({"memory:" + hit->memory.id,
                              {Case::memory, hit->memory.type},
                              hit->memory.title,
                              memorySubtitle(*hit, term, details),
                              "doc.text.fill"});
    }
    out.push_back(std::move(section));
  }

  // 2. Meetings, when the list is loaded.
  if (meetings) {
    SearchSection section{"Meetings", {}};
    for (const auto& m : *meetings) {
      if (section.hits.size() >= sectionCap) break;
      bool match = contains(m.title.value_or(""), loweredTerm) || contains(m.day, loweredTerm) ||
                   contains(m.app(), loweredTerm);
      for (std::size_t i = 0; !match && i < m.speakers.size(); ++i) match = contains(m.speakers[i], loweredTerm);
      if (!match) continue;
      const std::string titleText = m.title ? *m.title : m.day + " \u00B7 " + m.from + "\u2013" + m.to;
      section.hits.push_back({"meeting:" + m.id,
                              {Case::meeting, m.id},
                              titleText,
                              joined({m.day, m.duration, commaJoined(m.speakers)}, " \u00B7 "),
                              "person.2.fill"});
    }
    if (!section.hits.empty()) out.push_back(std::move(section));
  }

  // 3. Moments, as the store found them for the term.
  if (!moments.empty()) {
    SearchSection section{"Moments", {}};
    for (const auto& m : moments) {
      if (section.hits.size() >= sectionCap) break;
      const std::string timeText = text::userDateTime(m.at.seconds);
      std::string subtitle;
      if (m.passage) {
        subtitle = *m.passage;
      } else if (passage(term, m.title, 44)) {
        subtitle = timeText;
      } else if (auto p = passage(term, m.abstract.value_or(""), 44)) {
        subtitle = *p;
      } else {
        subtitle = timeText;
      }
      section.hits.push_back({"moment:" + m.id,
                              {Case::moment, m.id},
                              m.title.empty() ? timeText : m.title,
                              std::move(subtitle),
                              "square.stack.3d.down.right"});
    }
    out.push_back(std::move(section));
  }

  // 4. Rules, from the full memory list.
  {
    SearchSection section{"Rules", {}};
    for (const auto& hit : memories) {
      if (section.hits.size() >= sectionCap) break;
      if (hit.memory.type != "rule") continue;
      section.hits.push_back({"rule:" + hit.memory.id,
                              {Case::rule, hit.scopeID},
                              hit.memory.title,
                              memorySubtitle(hit, term, details),
                              "scroll.fill"});
    }
    if (!section.hits.empty()) out.push_back(std::move(section));
  }

  // 5. Installed mods.
  {
    SearchSection section{"Mods", {}};
    for (const auto& mod : mods) {
      if (section.hits.size() >= sectionCap) break;
      if (!contains(mod.slug, loweredTerm) && !contains(mod.hint, loweredTerm) && !contains(mod.scope, loweredTerm)) {
        continue;
      }
      section.hits.push_back({"app:" + mod.scope + ":" + mod.slug,
                              {Case::mod, {}},
                              mod.slug,
                              joined({mod.scope, mod.hint}, " \u00B7 "),
                              "square.grid.2x2.fill"});
    }
    if (!section.hits.empty()) out.push_back(std::move(section));
  }

  // 6. Scope paths.
  {
    SearchSection section{"Scopes", {}};
    for (const auto& path : scopePaths) {
      if (section.hits.size() >= sectionCap) break;
      if (!contains(path, loweredTerm)) continue;
      section.hits.push_back({"scope:" + path, {Case::scope, path}, path, "", "network"});
    }
    if (!section.hits.empty()) out.push_back(std::move(section));
  }
  return out;
}

std::vector<SearchHit> flat(const std::vector<SearchSection>& sections) {
  std::vector<SearchHit> out;
  for (const auto& s : sections) out.insert(out.end(), s.hits.begin(), s.hits.end());
  return out;
}

std::optional<std::int64_t> moved(std::optional<std::int64_t> from, Move move,
                                  const std::vector<SearchSection>& sections) {
  std::int64_t n = 0;
  for (const auto& s : sections) n += static_cast<std::int64_t>(s.hits.size());
  if (n == 0) return std::nullopt;
  if (!from || *from < 0 || *from >= n) return 0;
  const std::int64_t next = *from + (move == Move::down ? 1 : -1);
  return std::clamp<std::int64_t>(next, 0, n - 1);
}

std::vector<MatchSegment> matchSegments(std::string_view textValue, std::string_view term) {
  std::vector<MatchSegment> out;
  if (textValue.empty()) return out;
  auto found = occurrences(textValue, searchTokens(term));
  if (found.empty()) {
    out.push_back({std::string(textValue), false});
    return out;
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const text::SourceRange& a, const text::SourceRange& b) { return a.begin < b.begin; });
  std::vector<text::SourceRange> merged;
  for (const auto& r : found) {
    if (merged.empty() || r.begin > merged.back().end) {
      merged.push_back(r);
    } else {
      merged.back().end = std::max(merged.back().end, r.end);
    }
  }
  std::size_t cursor = 0;
  for (const auto& r : merged) {
    if (cursor < r.begin) out.push_back({std::string(textValue.substr(cursor, r.begin - cursor)), false});
    out.push_back({std::string(textValue.substr(r.begin, r.end - r.begin)), true});
    cursor = r.end;
  }
  if (cursor < textValue.size()) out.push_back({std::string(textValue.substr(cursor)), false});
  return out;
}

std::string_view rawValue(SearchEmphasis e) {
  switch (e) {
    case SearchEmphasis::bold: return "bold";
    case SearchEmphasis::bright: return "bright";
    case SearchEmphasis::tint: return "tint";
    case SearchEmphasis::underline: return "underline";
    case SearchEmphasis::pill: return "pill";
  }
  return "bright";
}

std::optional<SearchEmphasis> searchEmphasisFrom(std::string_view raw) {
  for (SearchEmphasis e : kAllSearchEmphases) {
    if (rawValue(e) == raw) return e;
  }
  return std::nullopt;
}

namespace {

// The attributes one style sets on a matched stretch.
void apply(SearchEmphasis style, EmphasisRange& range, bool selected) {
  switch (style) {
    case SearchEmphasis::bold:
      range.strong = true;
      break;
    case SearchEmphasis::bright:
      range.strong = true;
      range.foreground = selected ? EmphasisColor::white : EmphasisColor::primary;
      break;
    case SearchEmphasis::tint:
      range.strong = true;
      range.foreground = selected ? EmphasisColor::white : EmphasisColor::accent;
      break;
    case SearchEmphasis::underline:
      range.underline = true;
      break;
    case SearchEmphasis::pill:
      range.strong = true;
      range.background = selected ? EmphasisColor::white : EmphasisColor::accent;
      range.backgroundOpacity = 0.22;
      break;
  }
}

}  // namespace

EmphasizedText emphasized(std::string_view textValue, std::string_view term, SearchEmphasis style, bool selected) {
  EmphasizedText out{std::string(textValue), {}};
  for (const auto& r : occurrences(textValue, searchTokens(term))) {
    EmphasisRange range;
    range.begin = r.begin;
    range.end = r.end;
    range.utf16Start = utf16Units(textValue.substr(0, r.begin));
    range.utf16Length = utf16Units(textValue.substr(r.begin, r.end - r.begin));
    apply(style, range, selected);
    out.ranges.push_back(range);
  }
  return out;
}

}  // namespace quorvan::editor::SearchPage
