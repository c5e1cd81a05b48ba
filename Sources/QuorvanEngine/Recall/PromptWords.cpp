#include "QuorvanEngine/Recall/PromptWords.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <unordered_set>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

constexpr std::string_view kStop =
    "a an the and or but if then else of to in on at for with from by as is are was were be been\n"
    "being am do does did done have has had having i you he she it we they me him her us them my your his its\n"
    "our their this that these those there here what which who whom whose when where why how not no nor so too\n"
    "very can will just should would could may might must shall about into over under again further once out up\n"
    "down off above below between through during before after all any both each few more most other some such\n"
    "only own same than don t s ll ve re d m okay ok yeah yes no lets let also going go get got want like think\n"
    "know see say said sure thing things stuff kind really actually basically maybe guess mean need make made\n"
    "can't dont didn't doesn't isn't wasn't im i'm it's that's we're you're";

bool isAsciiAlnum(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::vector<UChar32> scalars(std::string_view text) {
  std::vector<UChar32> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c);
  }
  return out;
}

bool isWordScalar(UChar32 c) {
  return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK | U_GC_CO_MASK)) != 0;
}

// Lower-cased runs of letters, numbers and marks of any script, joined inside a run by
// - . / : and _. The keyword engine splits and folds them again the way the index does.
std::vector<std::string> promptTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (UChar32 c : scalars(text)) {
    if (c >= 0) c = u_tolower(c);
    if (isWordScalar(c)) {
      text::appendScalar(current, static_cast<char32_t>(c));
    } else if (c == '-' || c == '.' || c == '/' || c == ':' || c == '_') {
      if (!current.empty()) current += static_cast<char>(c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

std::vector<std::int64_t> PromptIDs::ids(std::string_view text) {
  const auto s = scalars(text);
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    if ((s[i] != 'm' && s[i] != 'M') || s[i + 1] != ':') {
      ++i;
      continue;
    }
    if (i > 0 && (isAsciiAlnum(s[i - 1]) || s[i - 1] == '_')) {
      ++i;
      continue;
    }
    std::size_t j = i + 2;
    std::string digits;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') digits += static_cast<char>(s[j++]);
    if (digits.empty()) {
      ++i;
      continue;
    }
    if (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') || s[j] == '_')) {
      ++i;
      continue;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size() && seen.insert(value).second) out.push_back(value);
    i = j;
  }
  return out;
}

const std::set<std::string>& PromptWords::stop() {
  static const std::set<std::string> words = [] {
    std::set<std::string> s;
    std::size_t i = 0;
    while (i < kStop.size()) {
      while (i < kStop.size() && (kStop[i] == ' ' || kStop[i] == '\n')) ++i;
      std::size_t j = i;
      while (j < kStop.size() && kStop[j] != ' ' && kStop[j] != '\n') ++j;
      if (j > i) s.emplace(kStop.substr(i, j - i));
      i = j;
    }
    return s;
  }();
  return words;
}

std::vector<std::string> PromptWords::words(std::string_view text) {
  const auto& stopWords = stop();
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (auto& t : promptTokens(text)) {
    if (stopWords.contains(t) || t.size() < minWordLength || taken.contains(t)) continue;
    taken.insert(t);
    out.push_back(std::move(t));
    if (out.size() >= maxWords) break;
  }
  return out;
}

std::string PromptWords::query(std::string_view text) {
  std::string out;
  for (const auto& w : words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace quorvan::engine
