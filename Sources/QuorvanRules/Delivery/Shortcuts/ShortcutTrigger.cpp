#include "QuorvanRules/Delivery/Shortcuts/ShortcutTrigger.h"

#include <unicode/uchar.h>

#include "QuorvanFoundations/Text.h"

namespace quorvan::rules {

namespace nt = quorvan::text;

namespace {

bool isWhite(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string utf8(const std::vector<char32_t>& scalars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < scalars.size(); ++i) nt::appendScalar(out, scalars[i]);
  return out;
}

bool blankFrom(const std::vector<char32_t>& s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (!isWhite(s[i])) return false;
  return true;
}

}  // namespace

std::string ShortcutTrigger::clean(std::string_view name) {
  std::string kept;
  for (char32_t c : nt::scalars(name))
    if (nt::category(c) != U_FORMAT_CHAR) nt::appendScalar(kept, c);
  std::string lowered = nt::lower(kept);
  if (!lowered.empty() && lowered.front() == '\\') lowered.erase(0, 1);
  return lowered;
}

ShortcutAsk ShortcutTrigger::ask(std::string_view prompt) {
  auto s = nt::scalars(prompt);
  std::size_t i = 0;
  while (i < s.size() && isWhite(s[i])) ++i;
  if (i == s.size()) return {ShortcutAsk::None{}};
  if (s[i] == frontDoor) return blankFrom(s, i + 1) ? ShortcutAsk{ShortcutAsk::Card{}} : ShortcutAsk{ShortcutAsk::None{}};
  if (s[i] != marker) return {ShortcutAsk::None{}};

  std::size_t start = i + 1, end = start;
  while (end < s.size() && !isWhite(s[end])) ++end;
  const std::string raw = utf8(s, start, end);
  if (end - start > nameCeiling && nt::characterCount(raw) > nameCeiling) return {ShortcutAsk::None{}};
  std::string name = clean(raw);
  if (name.empty()) return blankFrom(s, start) ? ShortcutAsk{ShortcutAsk::List{}} : ShortcutAsk{ShortcutAsk::None{}};

  if (name == "?") {
    if (blankFrom(s, end)) return {ShortcutAsk::Card{}};
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t j = end; j < s.size();) {
      while (j < s.size() && isWhite(s[j])) ++j;
      std::size_t w = j;
      while (j < s.size() && !isWhite(s[j])) ++j;
      if (j > w) words.emplace_back(w, j);
    }
    if (words.size() == 1) {
      const std::string typed = utf8(s, words[0].first, words[0].second);
      auto word = clean(typed);
      if (nt::characterCount(typed) <= nameCeiling && !word.empty()) return {ShortcutAsk::Detail{word}};
    }
  }
  std::optional<std::string> argument;
  if (end < s.size()) {
    std::string rest(text::trimmed(utf8(s, end + 1, s.size())));
    if (!rest.empty()) argument = rest;
  }
  return {ShortcutAsk::Fire{name, argument}};
}

}  // namespace quorvan::rules
