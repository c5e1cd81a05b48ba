#include "QuorvanEngine/Refs/internal/RefText.h"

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

bool isLineBreak(std::int32_t cp) {
  return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}
bool isWhitespaceOrNewline(std::int32_t cp) { return u_isUWhiteSpace(cp) || isLineBreak(cp); }
bool isHorizontalSpace(std::int32_t cp) { return cp == '\t' || u_charType(cp) == U_SPACE_SEPARATOR; }
bool isLetter(std::int32_t cp) { return (U_GET_GC_MASK(cp) & U_GC_L_MASK) != 0; }
bool isDigit(std::int32_t cp) { return (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0; }
bool isLetterOrDigit(std::int32_t cp) { return isLetter(cp) || isDigit(cp); }

namespace {
template <class Pred>
std::string_view trimBy(std::string_view s, Pred drop) {
  auto sc = scalars(s);
  std::size_t b = 0, e = sc.size();
  while (b < e && drop(sc[b].cp)) ++b;
  while (e > b && drop(sc[e - 1].cp)) --e;
  if (b == e) return s.substr(0, 0);
  return s.substr(sc[b].begin, sc[e - 1].end - sc[b].begin);
}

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

std::string_view trim(std::string_view s) { return trimBy(s, isWhitespaceOrNewline); }
std::string_view trimHorizontal(std::string_view s) { return trimBy(s, isHorizontalSpace); }
std::string_view trimChars(std::string_view s, std::string_view chars) {
  std::size_t b = 0, e = s.size();
  while (b < e && chars.find(s[b]) != std::string_view::npos) ++b;
  while (e > b && chars.find(s[e - 1]) != std::string_view::npos) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string_view s) { return mapCase(s, false); }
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
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

namespace {
// Byte offsets of the grapheme boundaries of s (always begins with 0, ends with size).
std::vector<std::size_t> graphemeBounds(std::string_view s) {
  std::vector<std::size_t> bounds{0};
  if (s.empty()) return bounds;
  auto sc = scalars(s);
  icu::UnicodeString u;
  std::vector<std::size_t> byteAtUnit;  // UTF-16 unit index -> byte offset
  for (const auto& x : sc) {
    std::int32_t before = u.length();
    u.append(static_cast<UChar32>(x.cp));
    for (std::int32_t k = before; k < u.length(); ++k) byteAtUnit.push_back(x.begin);
  }
  byteAtUnit.push_back(s.size());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    for (const auto& x : sc) bounds.push_back(x.end);
    return bounds;
  }
  it->setText(u);
  it->first();
  for (std::int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
    bounds.push_back(byteAtUnit[static_cast<std::size_t>(b)]);
  return bounds;
}
}  // namespace

std::size_t characterCount(std::string_view s) { return graphemeBounds(s).size() - 1; }
std::string firstCharacters(std::string_view s, std::size_t n) {
  auto b = graphemeBounds(s);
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
