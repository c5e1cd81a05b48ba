#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/internal/IcuSupport.h"
#include "QuorvanFoundations/TextWalk.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvan::text {

namespace {

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Decodes one scalar at `i`; ill-formed bytes come back as U+FFFD.
UChar32 nextScalar(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT_OR_FFFD(bytes(s), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// The thread's character break iterator, made once and lent to one walk at a time:
// making one reads ICU's rules afresh, which cost more than walking a screen's text. A
// walk begun while the thread's iterator is lent out (none does today) gets one of its own.
class CharacterBreaks {
 public:
  CharacterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> kept = make();
    thread_local bool lent = false;
    if (!lent && kept) {
      it_ = kept.get();
      lent_ = &lent;
      lent = true;
    } else {
      own_ = make();
      it_ = own_.get();
    }
  }
  ~CharacterBreaks() {
    if (lent_) *lent_ = false;
  }
  CharacterBreaks(const CharacterBreaks&) = delete;
  CharacterBreaks& operator=(const CharacterBreaks&) = delete;
  // Null when ICU cannot make one.
  icu::BreakIterator* get() const { return it_; }

 private:
  static std::unique_ptr<icu::BreakIterator> make() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }
  icu::BreakIterator* it_ = nullptr;
  bool* lent_ = nullptr;
  std::unique_ptr<icu::BreakIterator> own_;
};

// White space among the ASCII characters (Unicode's White_Space property there).
bool isAsciiWhiteSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool trims(UChar32 c, Trim what) {
  if (c < 0) return false;  // an ill-formed sequence is kept, never trimmed
  const auto s = static_cast<char32_t>(c);
  return what == Trim::whiteSpace ? isWhiteSpace(s) : isSpaceOrTab(s);
}

}  // namespace

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(static_cast<char32_t>(nextScalar(text, i)));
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

std::string wellFormed(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : scalars(text)) appendScalar(out, c);
  return out;
}

bool isAscii(std::string_view text) {
  // 32 bytes at a time: a high bit in any of them is enough.
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 32; p += 32, n -= 32) {
    std::uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

bool isValidUtf8(std::string_view text) {
  const auto length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  // ASCII runs eight bytes at a time; the decoder takes over at the first high bit.
  for (std::uint64_t w; i + 8 <= length; i += 8) {
    std::memcpy(&w, text.data() + i, sizeof w);
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes(text), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string controlsEscaped(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == '\n') out += "\\n";
      else if (b == '\t') out += "\\t";
      else if (b == '\r') out += "\\r";
      else if (b < 0x20 || b == 0x7f) out += std::string("\\x") + hex[b >> 4] + hex[b & 15];
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > text.size() || !isValidUtf8(text.substr(i, n))) {
      out += std::string("\\x") + hex[b >> 4] + hex[b & 15];
      ++i;
      continue;
    }
    const auto c = scalars(text.substr(i, n)).front();
    if ((c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string replacedAll(std::string_view text, std::string_view find, std::string_view with) {
  if (find.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (auto at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + find.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string latin1Mended(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  const auto length = static_cast<int64_t>(text.size());
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  int64_t i = 0;
  while (i < length) {
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(bytes(text), i, length, c);
    if (c >= 0) {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
      continue;
    }
    // One byte at a time: the next may begin a character of its own.
    const auto b = static_cast<unsigned char>(text[static_cast<std::size_t>(start)]);
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
    i = start + 1;
  }
  return out;
}

bool isSpaceOrTab(char32_t c) {
  if (c == U'\t' || c == U' ') return true;
  if (c < 0x80) return false;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpace(char32_t c) { return isSpaceOrTab(c) || isLineBreak(c) || u_isUWhiteSpace(static_cast<UChar32>(c)); }

int category(char32_t c) { return u_charType(static_cast<UChar32>(c)); }

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

bool isLetterOrNumber(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string_view trimmed(std::string_view s, Trim what) {
  const auto* p = bytes(s);
  int32_t length = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, length, c);
    if (!trims(c, what)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (!trims(c, what)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

namespace {

std::string normalised(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = instance(status);
  if (U_FAILURE(status) || n == nullptr) return std::string(text);
  // Most texts are in the form already: checked on their own bytes, without a copy to
  // UTF-16 and back. Ill-formed bytes take the long way, which reads them as U+FFFD.
  if (isValidUtf8(text)) {
    const bool already =
        n->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    if (U_SUCCESS(status) && already) return std::string(text);
    status = U_ZERO_ERROR;
  }
  icu::UnicodeString out = n->normalize(engine::icu_support::u(text), status);
  if (U_FAILURE(status)) return std::string(text);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

std::string nfc(std::string_view text) { return normalised(text, &icu::Normalizer2::getNFCInstance); }

std::string nfkc(std::string_view text) { return normalised(text, &icu::Normalizer2::getNFKCInstance); }

std::string lower(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (auto& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  std::string out;
  // Well-formed text is lowered on its own bytes, in the same root-locale mapping, without
  // a copy to UTF-16 and back; ill-formed bytes take the long way, which reads them as U+FFFD.
  if (isValidUtf8(text)) {
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_SUCCESS(status)) return out;
    out.clear();
  }
  icu::UnicodeString u = engine::icu_support::u(text);
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    const std::size_t here = i;
    const auto b = static_cast<unsigned char>(text[i]);
    bool blank;
    if (b < 0x80) {
      blank = isAsciiWhiteSpace(b);
      ++i;
    } else {
      blank = u_isUWhiteSpace(nextScalar(text, i));
    }
    if (blank) {
      if (here > start) out.push_back(text.substr(start, here - start));
      start = i;
    }
  }
  if (text.size() > start) out.push_back(text.substr(start));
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
  icu::UnicodeString u = engine::icu_support::u(text);
  CharacterBreaks breaks;
  icu::BreakIterator* it = breaks.get();
  if (!it) {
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

std::vector<std::size_t> graphemeBounds(std::string_view text) {
  std::vector<std::size_t> bounds{0};
  if (text.empty()) return bounds;
  if (isAscii(text)) {
    // In ASCII only CR LF joins into one cluster.
    for (std::size_t i = 1; i <= text.size(); ++i)
      if (i == text.size() || !(text[i - 1] == '\r' && text[i] == '\n')) bounds.push_back(i);
    return bounds;
  }
  icu::UnicodeString u = engine::icu_support::u(text);
  CharacterBreaks breaks;
  icu::BreakIterator* it = breaks.get();
  const auto* p = bytes(text);
  int32_t n = static_cast<int32_t>(text.size());
  if (!it) {
    // Without ICU's rules every byte would be a character: better one per scalar.
    int32_t i = 0;
    while (i < n) {
      UChar32 c;
      U8_NEXT(p, i, n, c);
      bounds.push_back(static_cast<std::size_t>(i));
    }
    return bounds;
  }
  it->setText(u);
  // Walk UTF-16 boundaries and the UTF-8 text side by side to map offsets back.
  int32_t byte = 0, unit = 0;
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
    while (unit < b && byte < n) {
      UChar32 c;
      U8_NEXT(p, byte, n, c);
      unit += (c >= 0x10000) ? 2 : 1;
    }
    bounds.push_back(static_cast<std::size_t>(byte));
  }
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  return bounds;
}

bool someCharacterStartsWith(std::string_view text, bool (*test)(char32_t)) {
  if (isAscii(text)) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(i > 0 && text[i - 1] == '\r' && text[i] == '\n') && test(static_cast<unsigned char>(text[i]))) return true;
    return false;
  }
  // The first scalar starts the first character, and a character's first scalar is one of
  // the text's scalars: the character walk is needed only when some later scalar passes.
  std::size_t i = 0;
  if (test(static_cast<char32_t>(nextScalar(text, i)))) return true;
  bool laterPasses = false;
  while (i < text.size() && !laterPasses) laterPasses = test(static_cast<char32_t>(nextScalar(text, i)));
  if (!laterPasses) return false;
  icu::UnicodeString u = engine::icu_support::u(text);
  CharacterBreaks breaks;
  icu::BreakIterator* it = breaks.get();
  if (!it) {
    for (char32_t c : scalars(text))
      if (test(c)) return true;
    return false;
  }
  it->setText(u);
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE && b < u.length(); b = it->next())
    if (test(static_cast<char32_t>(u.char32At(b)))) return true;
  return false;
}

std::size_t characterCount(std::string_view text) {
  if (isAscii(text)) {
    std::size_t n = text.size();
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == '\r' && text[i + 1] == '\n') --n;
    return n;
  }
  // The breaks graphemes() cuts at, counted without a text for each character.
  icu::UnicodeString u = engine::icu_support::u(text);
  CharacterBreaks breaks;
  icu::BreakIterator* it = breaks.get();
  if (!it) return scalars(text).size();
  it->setText(u);
  std::size_t n = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

std::string headScalars(std::string_view text, std::int64_t count) {
  if (count <= 0) return {};
  std::size_t i = 0;
  std::int64_t n = 0;
  while (i < text.size() && n < count) {
    nextScalar(text, i);
    ++n;
  }
  return std::string(text.substr(0, i));
}

std::string tailScalars(std::string_view text, std::int64_t count) {
  if (count <= 0) return {};
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    nextScalar(text, i);
  }
  if (static_cast<std::int64_t>(starts.size()) <= count) return std::string(text);
  return std::string(text.substr(starts[starts.size() - static_cast<std::size_t>(count)]));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string grouped(std::int64_t n) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !f) return std::to_string(n);
  icu::UnicodeString out;
  f->format(static_cast<int64_t>(n), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace quorvan::text
