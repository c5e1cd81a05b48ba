#include "QuorvanEngine/Distil/MinedTitleChecks.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Distil/Chapters/ChapterTitler.h"
#include "QuorvanEngine/Distil/ExemplarEcho.h"
#include "QuorvanEngine/Distil/FurnitureStats.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

// Maximal runs of user-perceived characters whose first code point is a letter or number.
std::vector<std::string> runs(std::string_view t) {
  std::vector<std::string> out;
  std::string current;
  for (const auto& ch : text::graphemes(t)) {
    const auto s = text::scalars(ch);
    if (!s.empty() && text::isLetterOrNumber(s.front())) {
      current += ch;
    } else if (!current.empty()) {
      out.push_back(text::nfc(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(text::nfc(current));
  return out;
}

std::vector<std::string> words(std::string_view t) { return runs(text::lower(t)); }

std::set<std::string> wordSet(std::string_view t) {
  const auto w = words(t);
  return {w.begin(), w.end()};
}

bool allFiller(const std::vector<std::string>& ws) {
  const auto& fillers = MinedTitleChore::echoFillers();
  return std::all_of(ws.begin(), ws.end(), [&](const std::string& w) { return fillers.contains(w); });
}

std::vector<std::string> titleSegments(std::string_view t) {
  std::vector<std::string> out;
  auto splitAt = [](std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
      const auto at = s.find(sep, start);
      parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (at == std::string_view::npos) break;
      start = at + sep.size();
    }
    return parts;
  };
  for (auto piece : splitAt(t, " - "))
    for (auto seg : splitAt(piece, " | ")) {
      const auto trimmedSeg = text::trimmed(seg, text::Trim::spacesAndTabs);
      if (!trimmedSeg.empty()) out.emplace_back(trimmedSeg);
    }
  return out;
}

}  // namespace

const std::set<std::string>& MinedTitleChore::echoFillers() {
  static const std::set<std::string> fillers{"window", "session", "screen", "app",  "moment", "moments", "chat", "conversation",
                                             "desktop", "view",   "page",   "tab",  "home",   "code",    "review"};
  return fillers;
}

const std::set<std::string>& MinedTitleChore::skipApps() {
  // The desktop's own tools, known by the name they show and by every other name the
  // window source may give them (desktop-file ids, window classes).
  static const std::set<std::string> apps = [] {
    std::set<std::string> names;
    for (const auto& a : AppTable::apps()) {
      if (a.role != AppRole::system) continue;
      names.insert(a.id);
      names.insert(a.name);
      names.insert(a.aliases.begin(), a.aliases.end());
    }
    return names;
  }();
  return apps;
}

bool MinedTitleChore::sane(std::string_view title, std::string_view app, std::string_view windowTitle,
                           std::string_view evidence) {
  if (!ChapterTitler::defaultSane(title)) return false;
  if (ExemplarEcho::isRejectedEcho(title, evidence)) return false;
  if (isEcho(title, app)) return false;
  if (isLoneFiller(title)) return false;
  if (isWindowEcho(title, windowTitle, app)) return false;
  const std::string lowered = text::nfc(text::lower(title));
  for (const char* banned : {"screen text", "app:", "work diary", "window furniture"})
    if (lowered.find(banned) != std::string::npos) return false;
  return true;
}

bool MinedTitleChore::isEcho(std::string_view title, std::string_view app) {
  const std::string appLower = text::nfc(text::lower(app));
  if (appLower.empty()) return false;
  const std::string titleLower = text::nfc(text::lower(title));
  if (titleLower.find(appLower) == std::string::npos) return false;
  return allFiller(words(text::replacedAll(titleLower, appLower, " ")));
}

bool MinedTitleChore::isLoneFiller(std::string_view title) {
  const auto ws = words(title);
  return !ws.empty() && allFiller(ws);
}

bool MinedTitleChore::hasAppWord(std::string_view title, std::string_view app) {
  const auto appWords = wordSet(app);
  if (appWords.empty()) return false;
  const auto ws = words(title);
  return std::any_of(ws.begin(), ws.end(), [&](const std::string& w) { return appWords.contains(w); });
}

bool MinedTitleChore::isWindowEcho(std::string_view title, std::string_view windowTitle, std::string_view app) {
  const auto window = text::trimmed(windowTitle, text::Trim::whiteSpace);
  if (window.empty()) return false;
  if (text::nfc(text::lower(window)) == text::nfc(text::lower(text::trimmed(app, text::Trim::whiteSpace))))
    return false;
  const auto ws = words(title);
  if (ws.empty()) return false;
  if (ws == words(window)) return true;
  const auto segments = titleSegments(window);
  if (segments.size() >= 3) {
    std::string head;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) head += (i ? " " : "") + segments[i];
    if (ws == words(head)) return true;
  }
  return false;
}

std::string MinedTitleChore::strippingAppWords(std::string_view title, std::string_view app) {
  const auto appWords = wordSet(app);
  if (appWords.empty()) return std::string(title);
  std::string out;
  for (auto token : text::words(title)) {
    const auto tw = words(token);
    const bool allApp =
        !tw.empty() && std::all_of(tw.begin(), tw.end(), [&](const std::string& w) { return appWords.contains(w); });
    if (allApp) continue;
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

bool MinedTitleChore::isMixedScript(std::string_view t) {
  std::optional<WritingScript> seen;
  for (char32_t c : text::scalars(t)) {
    const int cat = text::category(c);
    if (cat != U_UPPERCASE_LETTER && cat != U_LOWERCASE_LETTER && cat != U_TITLECASE_LETTER &&
        cat != U_MODIFIER_LETTER && cat != U_OTHER_LETTER)
      continue;
    std::optional<WritingScript> script;
    if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF))
      script = WritingScript::latin;
    else if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF))
      script = WritingScript::greek;
    else if (c >= 0x400 && c <= 0x52F)
      script = WritingScript::cyrillic;
    if (!script) continue;
    if (seen && *seen != *script) return true;
    seen = script;
  }
  return false;
}

std::set<std::string> MinedTitleChore::nearMissNames(std::string_view app, const DelegateList& delegates) {
  std::set<std::string> out;
  auto add = [&](std::string_view name) {
    for (auto& w : words(name))
      if (static_cast<std::int64_t>(text::characterCount(w)) >= nearMissNameFloor) out.insert(w);
  };
  add(app);
  for (const auto& name : delegates.byName) add(name);
  return out;
}

bool MinedTitleChore::isGarbleToken(std::string_view token, const std::set<std::string>& names) {
  if (isMixedScript(token)) return true;
  const std::string lowered = text::nfc(text::lower(token));
  for (const auto& name : names)
    if (name != lowered && FurnitureStats::levenshtein(lowered, name, 1) == 1) return true;
  return false;
}

std::optional<std::string> MinedTitleChore::firstGarbleToken(std::string_view title, std::string_view app,
                                                             const DelegateList& delegates) {
  const auto names = nearMissNames(app, delegates);
  for (const auto& token : runs(title))
    if (isGarbleToken(token, names)) return token;
  return std::nullopt;
}

bool MinedTitleChore::isFurnitureEcho(std::string_view title, const std::set<std::string>& furniture) {
  if (furniture.empty()) return false;
  std::set<std::string> chrome;
  for (const auto& key : furniture) {
    std::size_t start = 0;
    for (;;) {
      const auto sp = key.find(' ', start);
      const auto piece = key.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
      if (!piece.empty()) chrome.insert(piece);
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
  }
  if (chrome.empty()) return false;
  const auto ws = words(title);
  if (ws.empty()) return false;
  bool matched = false;
  for (const auto& w : ws) {
    const bool near = std::any_of(chrome.begin(), chrome.end(), [&](const std::string& c) { return FurnitureStats::near(w, c); });
    if (near) {
      matched = true;
    } else if (!echoFillers().contains(w)) {
      return false;
    }
  }
  return matched;
}

}  // namespace quorvan::engine
