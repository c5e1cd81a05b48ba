#include "QuorvanEngine/Refs/internal/RefText.h"

#include "QuorvanFoundations/Text.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvan::engine::reftext {

std::vector<Scalar> scalars(std::string_view s) {
  std::vector<Scalar> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    std::int32_t b = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) c = 0xFFFD;
    out.push_back({c, static_cast<std::size_t>(b), static_cast<std::size_t>(i)});
  }
  return out;
}

bool isLineBreak(std::int32_t cp) { return text::isLineBreak(static_cast<char32_t>(cp)); }
bool isWhitespaceOrNewline(std::int32_t cp) { return text::isWhiteSpace(static_cast<char32_t>(cp)); }
bool isHorizontalSpace(std::int32_t cp) { return text::isSpaceOrTab(static_cast<char32_t>(cp)); }
bool isLetter(std::int32_t cp) { return text::isLetter(static_cast<char32_t>(cp)); }
bool isDigit(std::int32_t cp) { return (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0; }
bool isLetterOrDigit(std::int32_t cp) { return isLetter(cp) || isDigit(cp); }

namespace {

std::string mapCase(std::string_view s, bool up) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  if (up)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string_view trim(std::string_view s) { return text::trimmed(s); }
std::string_view trimHorizontal(std::string_view s) { return text::trimmed(s, text::Trim::spacesAndTabs); }
std::string_view trimChars(std::string_view s, std::string_view chars) {
  std::size_t b = 0, e = s.size();
  while (b < e && chars.find(s[b]) != std::string_view::npos) ++b;
  while (e > b && chars.find(s[e - 1]) != std::string_view::npos) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string_view s) { return text::lower(s); }
std::string upper(std::string_view s) { return mapCase(s, true); }
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, bool dropEmpty) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = s.find(sep, pos);
    std::string_view piece = s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    if (!dropEmpty || !piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    pos = at + sep.size();
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
namespace {
// Byte offsets of the grapheme boundaries of s (always begins with 0, ends with size).
}  // namespace

std::size_t characterCount(std::string_view s) { return text::characterCount(s); }
std::string firstCharacters(std::string_view s, std::size_t n) {
  auto b = text::graphemeBounds(s);
  if (n + 1 >= b.size()) return std::string(s);
  return std::string(s.substr(0, b[n]));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool allAsciiDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace quorvan::engine::reftext
