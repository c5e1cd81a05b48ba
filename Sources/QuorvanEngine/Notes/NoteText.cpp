#include "QuorvanEngine/Notes/NoteText.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvan::engine::notetext {

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void appendScalar(std::string& out, char32_t c) {
  char buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buf, static_cast<std::size_t>(len));
}

bool isSpaceOrTab(char32_t c) {
  if (c == U'\t' || c == U' ') return true;
  if (c < 0x80) return false;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWordBreak(char32_t c) {
  return isSpaceOrTab(c) || isLineBreak(c) || u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trim(std::string_view text, bool lineBreaks) {
  auto cs = scalars(text);
  auto drop = [&](char32_t c) { return isSpaceOrTab(c) || (lineBreaks && isLineBreak(c)); };
  std::size_t b = 0, e = cs.size();
  while (b < e && drop(cs[b])) ++b;
  while (e > b && drop(cs[e - 1])) --e;
  if (b == 0 && e == cs.size() && isAscii(text)) return std::string(text);
  std::string out;
  for (std::size_t i = b; i < e; ++i) appendScalar(out, cs[i]);
  return out;
}

std::string lower(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (auto& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> out;
  if (isAscii(text)) {
    // In ASCII only CR LF joins into one cluster.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        out.emplace_back("\r\n");
        ++i;
      } else {
        out.emplace_back(1, text[i]);
      }
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    for (char32_t c : scalars(text)) {
      std::string one;
      appendScalar(one, c);
      out.push_back(std::move(one));
    }
    return out;
  }
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    u.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

std::size_t characterCount(std::string_view text) {
  if (isAscii(text)) {
    std::size_t n = text.size();
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == '\r' && text[i + 1] == '\n') --n;
    return n;
  }
  return graphemes(text).size();
}

int category(char32_t c) { return u_charType(static_cast<UChar32>(c)); }

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace quorvan::engine::notetext
