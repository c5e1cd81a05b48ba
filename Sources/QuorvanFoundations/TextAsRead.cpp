// The text as read: a text as a person reads it, the one form the never-record rules and
// search both read a text in. Every spelling a screen or an agent's line carries a word
// in is decoded here, a layer a round until nothing changes (see textAsRead in
// SearchWords.h); each decoder below is one spelling, with what it keeps as written.
#include "QuorvanFoundations/SearchWords.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "QuorvanFoundations/Text.h"

namespace quorvan::text {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoded bytes a reader sees as text: well-formed UTF-8. A control character in them
// (an encoded line break, "%0D%0A") is a break between words, and reads as a space.
bool readsAsText(std::string& bytes) {
  if (!isValidUtf8(bytes)) return false;
  for (char& ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) ch = ' ';
  }
  return true;
}

// Whether decoded bytes read as text a person sees: well-formed UTF-8 holding no
// control character but the white space ones (an escaped NUL, "\0", "\x00", "\000", is
// no letter: the run stays as written).
bool readsAsPlainText(std::string_view bytes) {
  if (!isValidUtf8(bytes)) return false;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && !(c >= 0x09 && c <= 0x0D)) || c == 0x7F) return false;
  }
  return true;
}

bool octalDigit(char c) { return c >= '0' && c <= '7'; }

// What a charset's name is spelled with.
bool charsetChar(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '_' || c == '.' ||
         c == ':' || c == '+' || c == '*';
}

// ---- charsets ---------------------------------------------------------------------------
// Decoded bytes are read in the charset their text names (an encoded-word's, a mail
// part's "charset=", an RFC 2231 value's), through ICU's converters. Bytes no charset is
// named for are read as UTF-8, and a run that is no UTF-8 whatever the layers round it
// are taken off (a Latin-1 "\xf6", JavaScript's "\xf6" that is U+00F6, git's "\366") is
// read as the legacy charsets read it: Windows-1252, whose letters are Latin-1's and
// more. Such a run is read only when each of its bytes beyond ASCII reads as a letter:
// bytes that read as punctuation are binary more often than text ("%A1ED" would
// otherwise part a word "ED" from a hash), and Latin-1 reads 0x80 to 0x9F as no letter.

// How a reading reads a legacy charset's bytes 0x80 to 0x9F: Windows-1252's letters and
// punctuation, or Latin-1's controls (a break between words). A text read once each way
// where it names Latin-1 and holds such a byte; one reading otherwise.
enum class Legacy : unsigned char { windows1252, latin1 };

struct Reading {
  Legacy legacy = Legacy::windows1252;
  // This round also reads the runs no UTF-8 as the legacy charsets (see above).
  bool legacyRound = false;
  // A run that is no UTF-8 was kept as written in this round: a legacy round may read it.
  bool invalidKept = false;
  // A run in a charset named Latin-1 held a byte 0x80 to 0x9F, which Windows-1252 reads as
  // a letter and Latin-1 as a control: the text has a second reading.
  bool latin1Differs = false;
  // The first byte a round changed (in the text it read), for settleFrom.
  std::size_t firstChange = std::string::npos;
};

// Marks a change at byte `at` of the text a decoder reads: true, for `changed`.
bool noted(Reading& r, std::size_t at) {
  r.firstChange = std::min(r.firstChange, at);
  return true;
}

// The converters this thread has opened, by the charset name the text gave (lower-cased),
// a name ICU does not know kept as none. Bounded: the oldest is closed past eight names.
class Converters {
 public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (auto& e : open_)
      if (e.second) ucnv_close(e.second);
  }
  UConverter* get(const std::string& name) {
    for (auto& e : open_) {
      if (e.first != name) continue;
      if (e.second) ucnv_resetToUnicode(e.second);
      return e.second;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name.c_str(), &status);
    if (U_SUCCESS(status) && c) ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status) && c) {
      ucnv_close(c);
      c = nullptr;
    }
    if (U_FAILURE(status)) c = nullptr;
    if (open_.size() >= 8) {
      if (open_.front().second) ucnv_close(open_.front().second);
      open_.erase(open_.begin());
    }
    open_.emplace_back(name, c);
    return c;
  }

 private:
  std::vector<std::pair<std::string, UConverter*>> open_;
};

Converters& threadConverters() {
  thread_local Converters converters;
  return converters;
}
bool knownCharset(const std::string& name) { return threadConverters().get(name) != nullptr; }

// `bytes` in the charset ICU knows by `name`, as UTF-8 into `out`; false when ICU knows no
// such charset or a byte reads as no character in it. `lenient`: such a byte, and a
// character cut at the end, read as U+FFFD instead, as a mail reader shows them (a body
// cut at the screen's edge, one stray byte in a long one).
bool convertedFrom(std::string_view bytes, const std::string& name, std::string& out, bool lenient = false) {
  UConverter* c = threadConverters().get(name);
  if (!c) return false;
  struct Callback {
    UConverter* c;
    bool set;
    Callback(UConverter* converter, bool lenient) : c(converter), set(lenient) {
      UErrorCode status = U_ZERO_ERROR;
      if (set) ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    }
    ~Callback() {
      UErrorCode status = U_ZERO_ERROR;
      if (set) ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
  } callback(c, lenient);
  std::u16string units(bytes.size() * 2 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
    units.assign(static_cast<std::size_t>(n) + 1, u'\0');
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    n = ucnv_toUChars(c, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status) || n < 0) return false;
  out.clear();
  int32_t length = 0;
  UErrorCode utf8 = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, units.data(), n, &utf8);
  if (length < 0 || (U_FAILURE(utf8) && utf8 != U_BUFFER_OVERFLOW_ERROR)) return false;
  out.resize(static_cast<std::size_t>(length));
  utf8 = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, units.data(), n, &utf8);
  return U_SUCCESS(utf8) || utf8 == U_STRING_NOT_TERMINATED_WARNING;
}

// The C1 controls (U+0080 to U+009F) a legacy charset gives read as a break between words.
void c1AsSpaces(std::string& s) {
  if (s.find('\xC2') == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
    } else {
      out += s[i];
    }
  }
  s.swap(out);
}

std::string loweredName(std::string_view name) {
  std::string out;
  for (char c : name) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}
bool utf8Name(std::string_view n) { return n == "utf-8" || n == "utf8"; }
// The names mail and pages give Latin-1 and Windows-1252 (browsers read the one as the
// other), and US-ASCII, whose bytes beyond ASCII a mailer has always meant as one of them.
bool latinName(std::string_view n) {
  return n == "iso-8859-1" || n == "iso8859-1" || n == "iso_8859-1" || n == "latin1" || n == "latin-1" ||
         n == "l1" || n == "cp819" || n == "windows-1252" || n == "cp1252" || n == "us-ascii" || n == "ascii";
}

bool legacyRead(std::string_view bytes, Legacy legacy, std::string& out) {
  return convertedFrom(bytes, legacy == Legacy::latin1 ? "iso-8859-1" : "windows-1252", out);
}
bool holdsC1Byte(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char b) {
    return static_cast<unsigned char>(b) >= 0x80 && static_cast<unsigned char>(b) <= 0x9F;
  });
}

bool decodeIso2022Runs(std::string& s, Reading& r);

// Decoded `bytes` as the text reads them, into `out`: in `charset` when the text names
// one (empty: none), else as UTF-8 or, in a legacy round, as the legacy charsets read a
// run of letters (see above). False when the bytes stay as written.
bool readBytes(std::string_view bytes, std::string_view charset, Reading& r, std::string& out) {
  if (!charset.empty()) {
    const std::string name = loweredName(charset);
    // ASCII bytes are not ASCII in every charset: ISO-2022-JP, -KR and -CN, UTF-7 and HZ
    // spell their letters in 7-bit bytes, so every charset but UTF-8 and Latin-1's names
    // goes through its converter. Only a charset ICU does not know reads ASCII as ASCII.
    if (utf8Name(name)) {
      if (!isValidUtf8(bytes)) return false;
      out.assign(bytes);
      return true;
    }
    if (latinName(name)) {
      if (!legacyRead(bytes, r.legacy, out)) return false;
      // Only a text that names Latin-1 is read both ways; one that names Windows-1252 is not.
      if (name.find("1252") == std::string::npos && holdsC1Byte(bytes)) r.latin1Differs = true;
    } else if (!convertedFrom(bytes, name, out)) {
      if (knownCharset(name) || !isAscii(bytes)) return false;
      out.assign(bytes);
      // A charset no converter knows by its name ("ISO-2022-JP-3", "x-iso-2022-jp") may
      // still hold an ISO-2022 run, which names its own letters.
      if (out.find("\x1B$") != std::string::npos) {
        Reading alone;
        decodeIso2022Runs(out, alone);
      }
      return true;
    }
    c1AsSpaces(out);
    return true;
  }
  if (isValidUtf8(bytes)) {
    out.assign(bytes);
    return true;
  }
  if (!r.legacyRound) {
    r.invalidKept = true;
    return false;
  }
  if (!legacyRead(bytes, r.legacy, out)) return false;
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(out.data());
    const auto length = static_cast<int32_t>(out.size());
    auto at = static_cast<int32_t>(i);
    U8_NEXT(p, at, length, c);
    // A soft hyphen inside a word is of the word ("tova\xadrine"): the matching takes
    // such characters out.
    if (c < 0 || !(u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) ||
                   u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)))
      return false;
    i = static_cast<std::size_t>(at);
  }
  return true;
}


// One round of percent decoding, run by run; false when nothing was decoded. A run of
// "%XX" is read as its bytes (see readBytes); old JavaScript's "%uXXXX" (escape(), a
// surrogate pair joined) as the character it numbers.
bool decodePercentOnce(std::string& s, Reading& r) {
  if (s.find('%') == std::string::npos) return false;
  std::string out;
  out.reserve(s.size());
  std::string bytes, read;
  bool changed = false;
  const auto hex4 = [&](std::size_t at) -> int32_t {
    if (at + 4 > s.size()) return -1;
    int32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int h = hexValue(s[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  };
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t escapeAt = i;
    if (s[i] == '%' && i + 1 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
      int32_t c = hex4(i + 2);
      std::size_t used = 6;
      if (c >= 0xD800 && c <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '%' && (s[i + 7] == 'u' || s[i + 7] == 'U')) {
        const int32_t low = hex4(i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          used = 12;
        }
      }
      if (c >= 0 && !(c >= 0xD800 && c <= 0xDFFF)) {
        // An encoded control character is a break between words, as "%0A" is.
        appendScalar(out, (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) ? U' ' : static_cast<char32_t>(c));
        i += used;
        changed = noted(r, escapeAt);
        continue;
      }
    }
    std::size_t end = i;
    while (end + 2 < s.size() && s[end] == '%' && hexValue(s[end + 1]) >= 0 && hexValue(s[end + 2]) >= 0) end += 3;
    if (end == i) {
      // Up to the next mark at once: most of a text is no escape.
      const std::size_t next = s[i] == '%' ? i + 1 : std::min(s.find('%', i), s.size());
      out.append(s, i, next - i);
      i = next;
      continue;
    }
    bytes.clear();
    for (std::size_t k = i; k < end; k += 3) bytes += static_cast<char>(hexValue(s[k + 1]) * 16 + hexValue(s[k + 2]));
    if (readBytes(bytes, {}, r, read) && readsAsText(read)) {
      changed = noted(r, escapeAt);
      // A "%" decoded before two hexadecimal digits is an escape of its own, the layer
      // below ("%2541" is "%41"): it is read again in this pass, so a text encoded a
      // thousand times over costs one pass, not a thousand. Not before another escape,
      // whose run it would join ("%25C3%25B6" is read a layer a round).
      if (read.back() == '%' && end + 1 < s.size() && hexValue(s[end]) >= 0 && hexValue(s[end + 1]) >= 0 &&
          (end + 2 >= s.size() || s[end + 2] != '%')) {
        read.pop_back();
        out += read;
        s[end - 1] = '%';
        i = end - 1;
        continue;
      }
      out += read;
    } else {
      out.append(s, i, end - i);
    }
    i = end;
  }
  if (changed) s.swap(out);
  return changed;
}

// The backslash escapes of source code, JSON, CSS and the quoting tools print, read as
// what they stand for:
//   "\n", "\t", "\r", "\\", "\/", "\"", "\'"  the character;
//   "\uXXXX" (a surrogate pair joined), "\u{68}"  JSON, JavaScript, Rust, Swift;
//   "\x{68}"  Perl and Ruby: the character it numbers;
//   "\x68", "\xc3\xb6"  JavaScript, Python (a bytes repr, b'm\xc3\xb6lk'), C: a run of
//     them read as the UTF-8 bytes it spells, and one that is no UTF-8 ("\xf6", which
//     JavaScript reads as U+00F6, a Latin-1 bytes repr) as the legacy charsets read it;
//   "\303\266"  three octal digits, as git quotes a path beyond ASCII and C writes a
//     byte: a run read as the "\x" one is;
//   "\68 ", "\0000F6"  CSS: one to six hexadecimal digits and the one white space that
//     may end them.
// An escape of a control character, a lone surrogate, bytes that are no UTF-8, or an
// unknown letter is kept as written, so "\d+" in a regex, "\0", "\b" and "\x00" stay
// what they are.
bool decodeBackslashes(std::string& s, Reading& r) {
  if (s.find('\\') == std::string::npos) return false;
  std::string out;
  out.reserve(s.size());
  bool changed = false;
  const auto hexRun = [&](std::size_t at, std::size_t most, std::size_t& used) -> int32_t {
    int32_t v = 0;
    used = 0;
    while (used < most && at + used < s.size()) {
      const int h = hexValue(s[at + used]);
      if (h < 0) break;
      v = v * 16 + h;
      ++used;
    }
    return v;
  };
  const auto hex4 = [&](std::size_t at) -> int32_t {
    std::size_t used = 0;
    const int32_t v = hexRun(at, 4, used);
    return used == 4 ? v : -1;
  };
  const auto scalarReads = [](int32_t c) {
    const bool control = c < 0x20 ? !(c >= 0x09 && c <= 0x0D) : c == 0x7F;
    return c >= 0 && c <= 0x10FFFF && !control && !(c >= 0xD800 && c <= 0xDFFF);
  };
  std::string bytes, read;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t escapeAt = i;
    if (s[i] != '\\' || i + 1 >= s.size()) {
      // Up to the next backslash at once: most of a text is no escape.
      const std::size_t next = s[i] == '\\' ? i + 1 : std::min(s.find('\\', i), s.size());
      out.append(s, i, next - i);
      i = next;
      continue;
    }
    const char e = s[i + 1];
    char plain = 0;
    switch (e) {
      case 'n': plain = '\n'; break;
      case 't': plain = '\t'; break;
      case 'r': plain = '\r'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case '"': plain = '"'; break;
      case '\'': plain = '\''; break;
      default: break;
    }
    if (plain) {
      changed = noted(r, escapeAt);
      out += plain;
      i += 2;
      continue;
    }
    if (e == 'u' && i + 2 < s.size() && s[i + 2] == '{') {
      std::size_t used = 0;
      const int32_t c = hexRun(i + 3, 6, used);
      if (used > 0 && i + 3 + used < s.size() && s[i + 3 + used] == '}' && scalarReads(c)) {
        appendScalar(out, static_cast<char32_t>(c));
        i += 4 + used;
        changed = noted(r, escapeAt);
        continue;
      }
    } else if (e == 'x' && i + 2 < s.size() && s[i + 2] == '{') {
      std::size_t used = 0;
      const int32_t c = hexRun(i + 3, 6, used);
      if (used > 0 && i + 3 + used < s.size() && s[i + 3 + used] == '}' && scalarReads(c)) {
        appendScalar(out, static_cast<char32_t>(c));
        i += 4 + used;
        changed = noted(r, escapeAt);
        continue;
      }
    } else if (e == 'u') {
      int32_t c = hex4(i + 2);
      std::size_t used = 6;
      if (c >= 0xD800 && c <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
        const int32_t low = hex4(i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          used = 12;
        }
      }
      if (scalarReads(c)) {
        appendScalar(out, static_cast<char32_t>(c));
        i += used;
        changed = noted(r, escapeAt);
        continue;
      }
    }
    // A run of byte escapes, "\xHH" or three octal digits, spells UTF-8 bytes.
    const bool hexByte = e == 'x' && i + 3 < s.size() && hexValue(s[i + 2]) >= 0 && hexValue(s[i + 3]) >= 0;
    const auto octalAt = [&](std::size_t at) {
      return at + 3 < s.size() && s[at] == '\\' && s[at + 1] >= '0' && s[at + 1] <= '3' && octalDigit(s[at + 2]) &&
             octalDigit(s[at + 3]);
    };
    if (hexByte || octalAt(i)) {
      bytes.clear();
      std::size_t end = i;
      if (hexByte) {
        while (end + 3 < s.size() && s[end] == '\\' && s[end + 1] == 'x' && hexValue(s[end + 2]) >= 0 &&
               hexValue(s[end + 3]) >= 0) {
          bytes += static_cast<char>(hexValue(s[end + 2]) * 16 + hexValue(s[end + 3]));
          end += 4;
        }
      } else {
        while (octalAt(end)) {
          bytes += static_cast<char>((s[end + 1] - '0') * 64 + (s[end + 2] - '0') * 8 + (s[end + 3] - '0'));
          end += 4;
        }
      }
      if (readsAsPlainText(bytes)) {
        out += bytes;
        i = end;
        changed = noted(r, escapeAt);
        continue;
      }
      // Bytes that are no UTF-8 are read as the legacy charsets at once: escapes of
      // bytes are written one layer deep, and an octal run of letters is no CSS escape
      // ("\366" is no U+0366).
      if (!isValidUtf8(bytes)) {
        Reading now = r;
        now.legacyRound = true;
        if (readBytes(bytes, {}, now, read) && readsAsPlainText(read)) {
          out += read;
          i = end;
          changed = noted(r, escapeAt);
          continue;
        }
      }
    }
    // CSS: up to six hexadecimal digits, and one white space that ends them.
    if (hexValue(e) >= 0) {
      std::size_t used = 0;
      const int32_t c = hexRun(i + 1, 6, used);
      if (scalarReads(c)) {
        std::size_t end = i + 1 + used;
        if (end < s.size() && (s[end] == ' ' || s[end] == '\t' || s[end] == '\n')) ++end;
        else if (end + 1 < s.size() && s[end] == '\r' && s[end + 1] == '\n') end += 2;
        appendScalar(out, static_cast<char32_t>(c));
        i = end;
        changed = noted(r, escapeAt);
        continue;
      }
    }
    out += s[i++];
  }
  if (changed) s.swap(out);
  return changed;
}

// Quoted-printable mail text ("K=C4=B1l=C4=B1=C3=A7mor"): a run of "=XX" escapes (upper-case
// hexadecimal, as the encoding writes them) and the soft line break ("=" at a line's end),
// which joins the pieces of a word. A run is decoded where it is mail: when it decodes to
// UTF-8 holding a letter beyond ASCII or an escaped "=" ("=3D"); anywhere in a mail body,
// the lines a soft line break joins and everything after a "quoted-printable" header;
// and when it spells three letters or digits or more ("=62=72=61"), which no code
// writes. One escape of plain ASCII outside a mail body ("x=45d", "x=E9d") is code, and is
// kept as written.
bool upperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool softBreakAt(std::string_view s, std::size_t i) {
  if (s[i] != '=' || i + 1 >= s.size()) return false;
  return s[i + 1] == '\n' || (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n');
}
bool quotedPrintableAt(std::string_view s, std::size_t i) {
  if (s[i] != '=' || i + 1 >= s.size()) return false;
  if (softBreakAt(s, i)) return true;
  if (i + 2 >= s.size() || !upperHex(s[i + 1]) || !upperHex(s[i + 2])) return false;
  if (s[i + 1] >= '8' || (s[i + 1] == '3' && s[i + 2] == 'D')) return true;
  // Three escapes of letters or digits in a row.
  for (std::size_t k = i, n = 0; n < 3; k += 3, ++n) {
    if (k + 2 >= s.size() || s[k] != '=' || !upperHex(s[k + 1]) || !upperHex(s[k + 2])) return false;
    const int c = hexValue(s[k + 1]) * 16 + hexValue(s[k + 2]);
    if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))) return false;
  }
  return true;
}
// Where a text is a quoted-printable mail body: the lines soft line breaks join (from
// the start of the first line to the end of the line after the last break), and all
// that follows a "Content-Transfer-Encoding: quoted-printable" header. Ascending.
std::vector<std::pair<std::size_t, std::size_t>> mailBodies(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = s.find('='); i != std::string_view::npos; i = s.find('=', i + 1)) {
    if (!softBreakAt(s, i)) continue;
    const std::size_t lineStart = s.rfind('\n', i);
    const std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    std::size_t next = s.find('\n', i) + 1;
    std::size_t to = s.find('\n', next);
    if (to == std::string_view::npos) to = s.size();
    if (!out.empty() && out.back().second + 1 >= from) out.back().second = to;
    else out.emplace_back(from, to);
  }
  static constexpr std::string_view header = "quoted-printable";
  for (std::size_t i = 0; i + header.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < header.size() && (s[i + k] | 0x20) == header[k]) ++k;
    if (k == header.size()) {
      out.emplace_back(i, s.size());
      break;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}
// The charsets a text's mail parts name ("Content-Type: text/plain; charset=iso-8859-1",
// quoted or not), by where each is named, ascending: a part's body is read in the charset
// named last before it.
std::vector<std::pair<std::size_t, std::string>> namedCharsets(std::string_view s) {
  std::vector<std::pair<std::size_t, std::string>> out;
  static constexpr std::string_view key = "charset=";
  for (std::size_t at = s.find('='); at != std::string_view::npos && out.size() < 64; at = s.find('=', at + 1)) {
    if (at + 1 < key.size()) continue;
    const std::size_t from = at + 1 - key.size();
    std::size_t k = 0;
    while (k < key.size() && (s[from + k] | 0x20) == key[k]) ++k;
    if (k != key.size()) continue;
    std::size_t v = at + 1;
    if (v < s.size() && (s[v] == '"' || s[v] == '\'')) ++v;
    std::size_t end = v;
    while (end < s.size() && end - v < 40 && charsetChar(s[end])) ++end;
    if (end > v) out.emplace_back(at, std::string(s.substr(v, end - v)));
  }
  return out;
}
bool decodeQuotedPrintable(std::string& s, Reading& r) {
  std::string out;
  std::string bytes, read;
  std::optional<std::vector<std::pair<std::size_t, std::string>>> charsets;
  const auto charsetBefore = [&](std::size_t at) -> std::string_view {
    if (!charsets) charsets = namedCharsets(s);
    std::string_view named;
    for (const auto& [where, name] : *charsets)
      if (where < at) named = name;
    return named;
  };
  bool changed = false;
  std::size_t copied = 0;
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> bodies;
  const auto inBody = [&](std::size_t at) {
    if (!bodies) bodies = mailBodies(s);
    for (const auto& [from, to] : *bodies)
      if (at >= from && at <= to) return true;
    return false;
  };
  for (std::size_t i = s.find('='); i != std::string::npos && i < s.size(); i = s.find('=', i)) {
    const bool escape = i + 2 < s.size() && upperHex(s[i + 1]) && upperHex(s[i + 2]);
    if (!softBreakAt(s, i) && !escape) {
      ++i;
      continue;
    }
    if (softBreakAt(s, i)) {
      out.append(s, copied, i - copied);
      noted(r, i);
      i += s[i + 1] == '\n' ? 2 : 3;
      copied = i;
      changed = true;
      continue;
    }
    std::size_t end = i;
    bytes.clear();
    while (end + 2 < s.size() && s[end] == '=' && upperHex(s[end + 1]) && upperHex(s[end + 2])) {
      bytes += static_cast<char>(hexValue(s[end + 1]) * 16 + hexValue(s[end + 2]));
      end += 3;
    }
    if ((quotedPrintableAt(s, i) || inBody(i)) &&
        (isAscii(bytes) ? (read = bytes, true) : readBytes(bytes, charsetBefore(i), r, read)) && readsAsText(read)) {
      out.append(s, copied, i - copied);
      changed = noted(r, i);
      // "=3D3D41" in one pass, as "%2525" is (see decodePercentOnce).
      if (read.back() == '=' && end + 1 < s.size() && upperHex(s[end]) && upperHex(s[end + 1]) &&
          (end + 2 >= s.size() || s[end + 2] != '=')) {
        read.pop_back();
        out += read;
        s[end - 1] = '=';
        copied = i = end - 1;
        continue;
      }
      out += read;
      copied = end;
    }
    i = end;
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

// A MIME encoded-word ("=?UTF-8?B?YnJhc3N3aGVsaw==?=", "=?iso-8859-1?Q?m=F6lk?="), the
// way a mail's subject and names carry letters: base64 or Q (quoted-printable with "_"
// for a space), in the charset it names, whatever the letters decode to. The white space
// between two encoded-words is no part of the text, as a mail reader shows it. A word in
// a charset this system does not know, or that decodes to no text, is kept as written.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
// The encoded-word at `i` ("=?" there): its charset and the bytes it carries; its end, or 0.
std::size_t encodedWordAt(std::string_view s, std::size_t i, std::string& charset, std::string& bytes) {
  if (i + 1 >= s.size() || s[i] != '=' || s[i + 1] != '?') return 0;
  std::size_t k = i + 2;
  while (k < s.size() && k - i < 64 && charsetChar(s[k])) ++k;
  if (k == i + 2 || k + 2 >= s.size() || s[k] != '?' || s[k + 2] != '?') return 0;
  charset = loweredName(s.substr(i + 2, k - i - 2));
  if (const std::size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);  // "utf-8*en"
  if (charset.empty()) return 0;
  const char encoding = static_cast<char>(s[k + 1] | 0x20);
  if (encoding != 'b' && encoding != 'q') return 0;
  const std::size_t from = k + 3;
  const std::size_t close = s.find("?=", from);
  if (close == std::string_view::npos || close - from > 1024) return 0;
  bytes.clear();
  if (encoding == 'b') {
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t p = from; p < close; ++p) {
      if (s[p] == '=') break;
      const int v = base64Value(s[p]);
      if (v < 0) return 0;
      acc = (acc << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += static_cast<char>((acc >> bits) & 0xFF);
      }
    }
  } else {
    for (std::size_t p = from; p < close; ++p) {
      const char c = s[p];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return 0;
      if (c == '_') {
        bytes += ' ';
      } else if (c == '=' && p + 2 < close && hexValue(s[p + 1]) >= 0 && hexValue(s[p + 2]) >= 0) {
        bytes += static_cast<char>(hexValue(s[p + 1]) * 16 + hexValue(s[p + 2]));
        p += 2;
      } else {
        bytes += c;
      }
    }
  }
  return close + 2;
}
bool encodedWordStart(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != '=' || s[i + 1] != '?') return false;
  std::string charset, bytes;
  return encodedWordAt(s, i, charset, bytes) != 0;
}
// Encoded-words with only white space between them are one run of the text (none of the
// white space is shown, as a mail reader shows it), and the bytes of neighbours in one
// charset are joined before they are read: a mailer cuts a long subject into words
// wherever it likes, a character's bytes across two words too ("=?UTF-8?B?cGVsbcM=?=
// =?UTF-8?B?tnJh?="), and a folded header puts a line's end between them. Where the
// joined bytes read as no text, each word is read alone; one that reads as no text
// alone stays as written, with the white space around it.
bool decodeEncodedWords(std::string& s, Reading& r) {
  struct Word {
    std::size_t begin, end;
    std::string charset, bytes;
    std::optional<std::string> text;
  };
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  std::vector<Word> words;
  std::string charset, bytes, read;
  for (std::size_t i = s.find("=?"); i != std::string::npos; i = s.find("=?", i)) {
    std::size_t end = encodedWordAt(s, i, charset, bytes);
    if (end == 0) {
      i += 2;
      continue;
    }
    words.clear();
    words.push_back({i, end, charset, bytes, std::nullopt});
    for (;;) {
      std::size_t next = end;
      while (next < s.size() && white(s[next])) ++next;
      if (next == end || next + 1 >= s.size() || s[next] != '=' || s[next + 1] != '?') break;
      const std::size_t after = encodedWordAt(s, next, charset, bytes);
      if (after == 0) break;
      words.push_back({next, after, charset, bytes, std::nullopt});
      end = after;
    }
    // Each run of neighbours in one charset, read joined, else word by word.
    for (std::size_t a = 0; a < words.size();) {
      std::size_t b = a + 1;
      while (b < words.size() && words[b].charset == words[a].charset) ++b;
      std::string joined;
      for (std::size_t k = a; k < b; ++k) joined += words[k].bytes;
      if (readBytes(joined, words[a].charset, r, read) && readsAsText(read)) {
        words[a].text = read;
        for (std::size_t k = a + 1; k < b; ++k) words[k].text = std::string();
      } else {
        for (std::size_t k = a; k < b; ++k)
          if (readBytes(words[k].bytes, words[k].charset, r, read) && readsAsText(read)) words[k].text = read;
      }
      a = b;
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
      const Word& w = words[k];
      // The white space before a word is shown only beside one kept as written.
      const bool shown = k == 0 || !w.text || !words[k - 1].text;
      if (shown) out.append(s, copied, w.begin - copied);
      if (w.text) {
        out += *w.text;
        changed = noted(r, words.front().begin);
      } else {
        out.append(s, w.begin, w.end - w.begin);
      }
      copied = w.end;
    }
    i = end;
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

// ---- ISO-2022 runs ------------------------------------------------------------------------
// The ISO-2022 charsets name themselves: an escape that designates a set of two-byte
// letters ("ESC $ B", JIS X 0208; "ESC $ ) C", KS C 5601; "ESC $ ) A", GB 2312) begins
// text in ISO-2022-JP, -KR or -CN wherever it stands, a mail's body shown without its
// header too. A run is read from its escape: in ISO-2022-JP to the escape back to ASCII
// ("ESC ( B", "ESC ( J") or the line's end; in -KR and -CN, whose letters are shifted in
// and out (SO, SI) after one designation, to the next escape of another kind or the end
// of the 7-bit bytes. A terminal's escapes ("ESC [", "ESC ( B" alone) begin no run.
bool decodeIso2022Runs(std::string& s, Reading& r) {
  std::string out, read;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = s.find("\x1B$"); i != std::string::npos; i = s.find("\x1B$", i)) {
    if (i < copied || i + 3 >= s.size()) {
      i += 2;
      continue;
    }
    const char a = s[i + 2], b = s[i + 3];
    const bool japanese = a == '@' || a == 'B' || a == 'A' || (a == '(' && (b == 'C' || b == 'D' || b == 'Q'));
    const bool korean = a == ')' && b == 'C';
    const bool chinese = (a == ')' && (b == 'A' || b == 'G' || b == 'E')) || (a == '*' && b == 'H') || (a == '+' && b >= 'I' && b <= 'M');
    if (!japanese && !korean && !chinese) {
      i += 2;
      continue;
    }
    std::size_t end = i + 3;
    if (japanese) {
      for (; end < s.size() && s[end] != '\n' && static_cast<unsigned char>(s[end]) < 0x80; ++end)
        if (s[end] == '\x1B' && end + 2 < s.size() && s[end + 1] == '(' && (s[end + 2] == 'B' || s[end + 2] == 'J')) {
          end += 3;
          break;
        }
    } else {
      for (; end < s.size() && static_cast<unsigned char>(s[end]) < 0x80; ++end)
        if (s[end] == '\x1B' && end + 1 < s.size() && s[end + 1] != '$') break;
    }
    const std::string_view run(s.data() + i, end - i);
    if (!convertedFrom(run, japanese ? "iso-2022-jp-2" : korean ? "iso-2022-kr" : "iso-2022-cn-ext", read)) {
      i = end;
      continue;
    }
    for (char& ch : read) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && ch != '\n' && ch != '\t' && ch != '\r') || c == 0x7F) ch = ' ';
    }
    out.append(s, copied, i - copied);
    out += read;
    copied = end;
    changed = noted(r, i);
    i = end;
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

// ---- mail parts --------------------------------------------------------------------------
// A mail part's body is read whole, in its part's charset: a base64 body (most HTML mail
// is one) decoded; a quoted-printable body decoded with the bytes written as themselves
// between its escapes read with them (a Shift_JIS letter's second byte is often plain
// ASCII: "=81A" is "、"); a body in a 7-bit charset (ISO-2022-JP, -KR, -CN, HZ, UTF-7)
// read through its converter. A part is a run of header lines with a Content-Type or a
// Content-Transfer-Encoding among them, an empty line, and the body up to the next
// boundary line ("--…") or the text's end. Only text parts are read (a part that names no
// type is one): an attachment's bytes are no words. A body read stands in the text as
// read, and its transfer encoding there reads "8bit", as the body now is, so no later
// round decodes it again. A part that names no charset is read as UTF-8, else as
// Windows-1252 reads it, as mail readers do.
bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view lowerKey) {
  if (at + lowerKey.size() > s.size()) return false;
  for (std::size_t k = 0; k < lowerKey.size(); ++k)
    if (static_cast<char>(s[at + k] >= 'A' && s[at + k] <= 'Z' ? s[at + k] - 'A' + 'a' : s[at + k]) != lowerKey[k])
      return false;
  return true;
}
// Whether the text holds a part's header: "Content-Type:" or "Content-Transfer-Encoding:"
// at a line's start.
bool holdsMailHeader(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    if (startsWithNoCase(s, at, "content-type:") || startsWithNoCase(s, at, "content-transfer-encoding:")) return true;
    const std::size_t nl = s.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}
// The charsets that spell their letters in 7-bit bytes, which a part may carry unencoded.
bool sevenBitCharset(std::string_view lowered) {
  // By what the converter is, whatever alias names it ("csISO2022JP", "unicode-1-1-utf-7").
  if (UConverter* c = threadConverters().get(std::string(lowered))) {
    const UConverterType type = ucnv_getType(c);
    if (type == UCNV_ISO_2022 || type == UCNV_UTF7 || type == UCNV_HZ) return true;
  }
  return lowered.starts_with("iso-2022") || lowered.starts_with("iso2022") || lowered == "utf-7" || lowered == "utf7" ||
         lowered == "hz" || lowered == "hz-gb-2312" || lowered == "x-hz";
}
struct MailPart {
  std::size_t encodingBegin = 0, encodingEnd = 0;  // the transfer encoding's value, when named
  std::string encoding, charset, type;
};
MailPart mailPartOf(std::string_view s, std::size_t from, std::size_t to) {
  MailPart part;
  const std::string_view header = s.substr(from, to - from);
  for (std::size_t at = 0; at < header.size();) {
    const bool encoding = startsWithNoCase(header, at, "content-transfer-encoding:");
    const bool type = startsWithNoCase(header, at, "content-type:");
    if (encoding || type) {
      std::size_t v = at + (encoding ? std::string_view("content-transfer-encoding:").size() : std::string_view("content-type:").size());
      // The value may stand on the next line of a folded header.
      while (v < header.size() && (header[v] == ' ' || header[v] == '\t' || header[v] == '\r' ||
                                   (header[v] == '\n' && v + 1 < header.size() && (header[v + 1] == ' ' || header[v + 1] == '\t'))))
        ++v;
      std::size_t end = v;
      while (end < header.size() && (charsetChar(header[end]) || header[end] == '/') && header[end] != '*') ++end;
      if (encoding) {
        part.encoding = loweredName(header.substr(v, end - v));
        part.encodingBegin = from + v;
        part.encodingEnd = from + end;
      } else {
        part.type = loweredName(header.substr(v, end - v));
      }
    }
    const std::size_t nl = header.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  const auto charsets = namedCharsets(header);
  if (!charsets.empty()) part.charset = charsets.back().second;
  return part;
}
// The bytes a part's body carries, or absent when it is not in its transfer encoding.
std::optional<std::string> mailPartBytes(std::string_view body, const MailPart& part) {
  std::string bytes;
  if (part.encoding == "base64") {
    uint32_t acc = 0;
    int bits = 0;
    for (char c : body) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c == '=') break;
      const int v = base64Value(c);
      if (v < 0) return std::nullopt;
      acc = (acc << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += static_cast<char>((acc >> bits) & 0xFF);
      }
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
  }
  if (part.encoding == "quoted-printable") {
    bool escaped = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '=') {
        bytes += body[i];
        continue;
      }
      if (i + 1 < body.size() && body[i + 1] == '\n') {
        ++i;
        escaped = true;
      } else if (i + 2 < body.size() && body[i + 1] == '\r' && body[i + 2] == '\n') {
        i += 2;
        escaped = true;
      } else if (i + 2 < body.size() && hexValue(body[i + 1]) >= 0 && hexValue(body[i + 2]) >= 0) {
        bytes += static_cast<char>(hexValue(body[i + 1]) * 16 + hexValue(body[i + 2]));
        i += 2;
        escaped = true;
      } else {
        bytes += '=';
      }
    }
    if (!escaped) return std::nullopt;
    return bytes;
  }
  // Unencoded: only a 7-bit charset's letters are no ASCII.
  if (!sevenBitCharset(loweredName(part.charset)) || !isAscii(body)) return std::nullopt;
  if (body.find_first_of("\x1B~+\x0E") == std::string_view::npos) return std::nullopt;
  return std::string(body);
}
// A body's bytes as a mail reader shows them, into `out`. A byte that reads as no
// character, and one cut at the body's end (a screen shows a long body only in part),
// read as U+FFFD, so the rest of the body is read all the same. A body in a charset no
// converter knows, or that names none, is read as UTF-8, else as Windows-1252.
bool bodyRead(const std::string& bytes, const std::string& charset, Reading& r, std::string& out) {
  const std::string name = loweredName(charset);
  if (!name.empty() && !latinName(name) && convertedFrom(bytes, utf8Name(name) ? "utf-8" : name, out, true)) {
    c1AsSpaces(out);
    return true;
  }
  if (latinName(name)) return readBytes(bytes, charset, r, out);
  if (isValidUtf8(bytes)) {
    out = bytes;
    return true;
  }
  // UTF-8 but for its last few bytes (a character cut at the end, a word shown under the
  // body read as more of it) is no reason to read the whole body in another charset.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t valid = 0;
  for (int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(p, at, length, c);
    if (c < 0) break;
    valid = at;
  }
  if (valid > 0 && length - valid <= 4 && convertedFrom(bytes, "utf-8", out, true)) return true;
  if (!legacyRead(bytes, r.legacy, out)) return false;
  c1AsSpaces(out);
  return true;
}
// A boundary line ("--b1", "--b1--") at `at`. A signature's "-- " and a line of dashes
// alone are no boundary: the body goes on past them (a name often stands under them).
bool boundaryLineAt(std::string_view s, std::size_t at) {
  if (s.compare(at, 2, "--") != 0 || at + 2 >= s.size()) return false;
  const char c = s[at + 2];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
  for (std::size_t k = at + 2; k < s.size() && s[k] != '\n' && s[k] != '\r'; ++k)
    if (s[k] != '-') return true;  // "------=_Part_1" is one
  return false;
}
bool decodeMailParts(std::string& s, Reading& r) {
  if (!holdsMailHeader(s)) return false;
  std::string out, read;
  bool changed = false;
  std::size_t copied = 0;
  std::size_t block = std::string::npos;  // where the run of header lines began
  bool named = false;                     // the run holds a Content-Type or a transfer encoding
  const auto lineAt = [&](std::size_t at, std::size_t& next) {
    const std::size_t nl = s.find('\n', at);
    next = nl == std::string::npos ? s.size() : nl + 1;
    std::size_t end = nl == std::string::npos ? s.size() : nl;
    if (end > at && s[end - 1] == '\r') --end;
    return end;
  };
  for (std::size_t at = 0; at < s.size();) {
    std::size_t next = 0;
    const std::size_t end = lineAt(at, next);
    const bool empty = end == at;
    const bool boundary = boundaryLineAt(s, at);
    if (!empty && !boundary) {
      if (block == std::string::npos) block = at;
      if (startsWithNoCase(s, at, "content-type:") || startsWithNoCase(s, at, "content-transfer-encoding:")) named = true;
      at = next;
      continue;
    }
    if (!empty || block == std::string::npos || !named) {
      block = std::string::npos;
      named = false;
      at = next;
      continue;
    }
    // A part: its header [block, at), its body from `next` to the next boundary line.
    const MailPart part = mailPartOf(s, block, at);
    block = std::string::npos;
    named = false;
    const std::size_t bodyBegin = next;
    std::size_t bodyEnd = bodyBegin;
    while (bodyEnd < s.size() && !boundaryLineAt(s, bodyEnd)) {
      const std::size_t nl = s.find('\n', bodyEnd);
      bodyEnd = nl == std::string::npos ? s.size() : nl + 1;
    }
    // A base64 body is its lines of base64: what follows them (a screen's other lines,
    // a mail shown without its boundary) is no part of it.
    if (part.encoding == "base64") {
      std::size_t k = bodyBegin, previousLetters = std::string::npos;
      while (k < bodyEnd) {
        const std::size_t nl = std::min(s.find('\n', k), bodyEnd);
        std::size_t e = nl;
        if (e > k && s[e - 1] == '\r') --e;
        // White space a line was copied with is no part of it.
        std::size_t letters = 0;
        bool lineOfBase64 = true, padded = false;
        for (std::size_t q = k; q < e && lineOfBase64; ++q) {
          if (s[q] == ' ' || s[q] == '\t') continue;
          lineOfBase64 = base64Value(s[q]) >= 0 || s[q] == '=';
          padded = padded || s[q] == '=';
          ++letters;
        }
        if (!lineOfBase64 || letters == 0) break;
        k = nl < bodyEnd ? nl + 1 : bodyEnd;
        // Padded, or shorter than the line before it and of a length no whole line of
        // base64 has: the last line ("Reply" shown under an unpadded body is read with it,
        // but not the lines after it). An encoder that wraps its lines at a length of its
        // own wraps them all at it.
        if (padded || (letters % 4 != 0 && previousLetters != std::string::npos && letters < previousLetters)) break;
        previousLetters = letters;
      }
      bodyEnd = k;
    }
    at = bodyBegin;
    if (!part.type.empty() && !part.type.starts_with("text/") && !part.type.starts_with("message/")) continue;
    const std::string_view body(s.data() + bodyBegin, bodyEnd - bodyBegin);
    const auto bytes = mailPartBytes(body, part);
    if (!bytes) continue;
    if (!bodyRead(*bytes, part.charset, r, read)) continue;
    // An escape stays: a body in a charset no converter knows may hold an ISO-2022 run,
    // which is read from its escape (see decodeIso2022Runs).
    for (char& ch : read) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && ch != '\n' && ch != '\t' && ch != '\r' && ch != '\x1B') || c == 0x7F) ch = ' ';
    }
    if (read == body) continue;
    if (part.encodingEnd > part.encodingBegin && part.encoding != "7bit" && part.encoding != "8bit") {
      out.append(s, copied, part.encodingBegin - copied);
      out += "8bit";
      out.append(s, part.encodingEnd, bodyBegin - part.encodingEnd);
    } else {
      out.append(s, copied, bodyBegin - copied);
    }
    out += read;
    copied = bodyEnd;
    changed = noted(r, part.encodingEnd > part.encodingBegin ? std::min(part.encodingBegin, bodyBegin) : bodyBegin);
    at = bodyEnd;
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

// A parameter's value in RFC 2231's form, the way a mail names an attachment beyond ASCII
// ("filename*=iso-8859-1''pelm%F6ra.pdf", "name*0*=UTF-8''p%C3%A9; name*1*=lm.pdf"): the
// charset, a language, and percent escapes of the bytes, cut into numbered pieces where
// it is long. The pieces are joined and read in the charset named; the value stands for
// them all in the text as read.
bool attributeChar(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '_' || c == '.';
}
bool valueChar(char c) { return c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '"'; }
// The extended value whose "*=" is at `at`: where its charset begins, and the parameter's
// name (without the piece's number); false when it is none.
bool parameterValueAt(std::string_view s, std::size_t at, std::size_t& charsetBegin, std::string_view& name,
                      bool& numbered) {
  if (at + 3 > s.size() || s[at] != '*' || s[at + 1] != '=') return false;
  std::size_t nameEnd = at;
  numbered = false;
  std::size_t q = at;
  while (q > 0 && s[q - 1] >= '0' && s[q - 1] <= '9') --q;
  if (q < at && q > 0 && s[q - 1] == '*') {
    if (s.substr(q, at - q) != "0") return false;  // a later piece is read with the first
    numbered = true;
    nameEnd = q - 1;
  }
  std::size_t nameBegin = nameEnd;
  while (nameBegin > 0 && nameEnd - nameBegin < 64 && attributeChar(s[nameBegin - 1])) --nameBegin;
  if (nameBegin == nameEnd) return false;
  name = s.substr(nameBegin, nameEnd - nameBegin);
  std::size_t k = at + 2;
  charsetBegin = k;
  while (k < s.size() && k - charsetBegin < 40 && charsetChar(s[k]) && s[k] != '*') ++k;
  if (k >= s.size() || s[k] != '\'') return false;
  ++k;
  while (k < s.size() && k - charsetBegin < 80 && attributeChar(s[k])) ++k;  // the language
  return k < s.size() && s[k] == '\'';
}
bool decodeParameterValues(std::string& s, Reading& r) {
  std::string out, bytes, read;
  bool changed = false;
  std::size_t copied = 0;
  const auto valueBytes = [&](std::size_t from, bool escaped) {
    std::size_t k = from;
    while (k < s.size() && valueChar(s[k])) {
      if (escaped && s[k] == '%' && k + 2 < s.size() && hexValue(s[k + 1]) >= 0 && hexValue(s[k + 2]) >= 0) {
        bytes += static_cast<char>(hexValue(s[k + 1]) * 16 + hexValue(s[k + 2]));
        k += 3;
      } else {
        bytes += s[k++];
      }
    }
    return k;
  };
  for (std::size_t at = s.find("*="); at != std::string::npos; at = s.find("*=", at + 2)) {
    std::size_t charsetBegin = 0;
    std::string_view name;
    bool numbered = false;
    if (at < copied || !parameterValueAt(s, at, charsetBegin, name, numbered)) continue;
    const std::size_t charsetEnd = s.find('\'', charsetBegin);
    const std::string charset = s.substr(charsetBegin, charsetEnd - charsetBegin);
    bytes.clear();
    std::size_t end = valueBytes(s.find('\'', charsetEnd + 1) + 1, true);
    // The pieces after the first: "; name*1*=…" (escaped) or "; name*1=…" (as written,
    // quoted or not), in order, white space and folded lines between them.
    for (int piece = 1; numbered && piece < 100; ++piece) {
      std::size_t k = end;
      if (k < s.size() && s[k] == '"') ++k;
      while (k < s.size() && (s[k] == ';' || s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n')) ++k;
      const std::string label = std::string(name) + "*" + std::to_string(piece);
      if (k + label.size() + 1 >= s.size() || loweredName(s.substr(k, label.size())) != loweredName(label)) break;
      k += label.size();
      const bool escaped = s[k] == '*';
      if (escaped) ++k;
      if (k >= s.size() || s[k] != '=') break;
      ++k;
      const bool quoted = !escaped && k < s.size() && s[k] == '"';
      if (quoted) ++k;
      end = valueBytes(k, escaped);
      if (quoted && end < s.size() && s[end] == '"') ++end;
    }
    if (!readBytes(bytes, charset, r, read) || !readsAsText(read)) continue;
    out.append(s, copied, charsetBegin - copied);
    out += read;
    copied = end;
    changed = noted(r, charsetBegin);
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

// The character references of HTML and XML ("tovar&#105;ne", "&#x69;", "&iacute;").
struct NamedReference {
  std::string_view name;
  char32_t scalar;
};
constexpr NamedReference namedReferences[] = {
    {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", 0xA0}, {"shy", 0xAD},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"hellip", 0x2026}, {"bull", 0x2022}, {"middot", 0xB7}, {"zwnj", 0x200C}, {"zwj", 0x200D},
    {"ensp", 0x2002}, {"emsp", 0x2003}, {"thinsp", 0x2009}, {"copy", 0xA9}, {"reg", 0xAE}, {"trade", 0x2122},
    {"euro", 0x20AC}, {"pound", 0xA3}, {"sect", 0xA7}, {"deg", 0xB0}, {"times", 0xD7}, {"divide", 0xF7},
    {"szlig", 0xDF}, {"AElig", 0xC6}, {"aelig", 0xE6}, {"ETH", 0xD0}, {"eth", 0xF0}, {"THORN", 0xDE},
    {"thorn", 0xFE}, {"Oslash", 0xD8}, {"oslash", 0xF8}, {"OElig", 0x152}, {"oelig", 0x153}, {"Scaron", 0x160},
    {"scaron", 0x161}, {"Zcaron", 0x17D}, {"zcaron", 0x17E}, {"Yuml", 0x178}, {"yuml", 0xFF}, {"imath", 0x131},
    {"inodot", 0x131}, {"Idot", 0x130}, {"Ccaron", 0x10C}, {"ccaron", 0x10D}, {"Gbreve", 0x11E}, {"gbreve", 0x11F},
    {"Scedil", 0x15E}, {"scedil", 0x15F}, {"Lstrok", 0x141}, {"lstrok", 0x142}};
// The Latin-1 letters named by a letter and an accent ("Eacute", "uuml", "aring").
std::optional<char32_t> accentedReference(std::string_view name) {
  struct Accent {
    std::string_view suffix;
    std::string_view letters;  // upper case, in the order of `first`
    std::u32string_view first;
  };
  static constexpr Accent accents[] = {
      {"grave", "AEIOU", U"\u00C0\u00C8\u00CC\u00D2\u00D9"},
      {"acute", "AEIOUY", U"\u00C1\u00C9\u00CD\u00D3\u00DA\u00DD"},
      {"circ", "AEIOU", U"\u00C2\u00CA\u00CE\u00D4\u00DB"},
      {"tilde", "ANO", U"\u00C3\u00D1\u00D5"},
      {"uml", "AEIOU", U"\u00C4\u00CB\u00CF\u00D6\u00DC"},
      {"ring", "A", U"\u00C5"},
      {"cedil", "C", U"\u00C7"}};
  if (name.size() < 2) return std::nullopt;
  const char letter = name[0];
  const bool upper = letter >= 'A' && letter <= 'Z';
  const char up = upper ? letter : static_cast<char>(letter - 'a' + 'A');
  for (const auto& a : accents) {
    if (name.substr(1) != a.suffix) continue;
    const std::size_t at = a.letters.find(up);
    if (at == std::string_view::npos) return std::nullopt;
    return upper ? a.first[at] : a.first[at] + 0x20;
  }
  return std::nullopt;
}
bool referenceAt(std::string_view s, std::size_t i) {
  if (s[i] != '&' || i + 3 >= s.size()) return false;
  if (s[i + 1] == '#') return (s[i + 2] >= '0' && s[i + 2] <= '9') || ((s[i + 2] | 0x20) == 'x' && hexValue(s[i + 3]) >= 0);
  return (s[i + 1] | 0x20) >= 'a' && (s[i + 1] | 0x20) <= 'z';
}
bool decodeReferences(std::string& s, Reading& r) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = s.find('&'); i != std::string::npos && i < s.size(); i = s.find('&', i + 1)) {
    if (!referenceAt(s, i)) continue;
    std::optional<char32_t> scalar;
    std::size_t end = i + 1;
    if (s[end] == '#') {
      ++end;
      const bool hex = (s[end] | 0x20) == 'x';
      if (hex) ++end;
      uint32_t v = 0;
      const std::size_t digitsFrom = end;
      while (end < s.size() && end - digitsFrom < 8 && (hex ? hexValue(s[end]) >= 0 : (s[end] >= '0' && s[end] <= '9'))) {
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(hexValue(s[end]));
        ++end;
      }
      if (end == digitsFrom || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) continue;
      scalar = (v < 0x20 || v == 0x7F) ? U' ' : static_cast<char32_t>(v);
    } else {
      while (end < s.size() && end - i <= 8 && (((s[end] | 0x20) >= 'a' && (s[end] | 0x20) <= 'z') || (s[end] >= '0' && s[end] <= '9')))
        ++end;
      if (end >= s.size() || s[end] != ';') continue;
      const std::string_view name(s.data() + i + 1, end - i - 1);
      for (const auto& ref : namedReferences)
        if (ref.name == name) scalar = ref.scalar;
      if (!scalar) scalar = accentedReference(name);
      if (!scalar) continue;
    }
    if (end < s.size() && s[end] == ';') ++end;
    out.append(s, copied, i - copied);
    changed = noted(r, i);
    if (*scalar == U'&') {
      // "&amp;amp;" in one pass, as "%2525" is (see decodePercentOnce).
      s[end - 1] = '&';
      copied = end - 1;
      i = end - 2;
      continue;
    }
    appendScalar(out, *scalar);
    copied = end;
    i = end - 1;
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

// A soft hyphen at a line's end joins the pieces of the word it cut ("tova\u00AD\nrine").
constexpr std::string_view softHyphen = "\xC2\xAD";
bool softHyphenAtLineEnd(std::string_view s, std::size_t i, std::size_t* end = nullptr) {
  std::size_t k = i + softHyphen.size();
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
  if (k < s.size() && s[k] == '\r') ++k;
  if (k >= s.size() || s[k] != '\n') return false;
  ++k;
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
  if (end) *end = k;
  return true;
}
bool joinSoftHyphens(std::string& s) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = s.find(softHyphen); i != std::string::npos; i = s.find(softHyphen, i + 1)) {
    std::size_t end = 0;
    if (!softHyphenAtLineEnd(s, i, &end)) continue;
    out.append(s, copied, i - copied);
    copied = end;
    changed = true;
    i = end - 1;
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

// One UTS #46 instance for the process: immutable once made, and ICU allows its const
// operations from any thread. Nontransitional, as browsers resolve names today.
const icu::IDNA* uts46Labels() {
  static const std::unique_ptr<icu::IDNA> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> made(icu::IDNA::createUTS46Instance(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

bool labelChar(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-'; }

bool punycodeAt(std::string_view s, std::size_t i) {
  return i + 4 < s.size() && (s[i] | 0x20) == 'x' && (s[i + 1] | 0x20) == 'n' && s[i + 2] == '-' && s[i + 3] == '-' &&
         (i == 0 || !labelChar(s[i - 1]));
}

// Every punycode label given in Unicode, wherever it stands: a host after "//", one in
// a query string, one without a scheme.
bool decodePunycode(std::string& s) {
  const icu::IDNA* idna = uts46Labels();
  if (!idna) return false;
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  std::string label, unicode;
  // A label begins two letters before a "--"; one inside a label already read is not
  // looked at again.
  std::size_t readTo = 0;
  for (std::size_t at = s.find("--", 2); at != std::string::npos; at = s.find("--", at + 1)) {
    const std::size_t i = at - 2;
    if (i < readTo || !punycodeAt(s, i)) continue;
    std::size_t end = i;
    while (end < s.size() && labelChar(s[end])) ++end;
    label.clear();
    for (std::size_t k = i; k < end; ++k) label += static_cast<char>(s[k] >= 'A' && s[k] <= 'Z' ? s[k] - 'A' + 'a' : s[k]);
    unicode.clear();
    icu::StringByteSink<std::string> sink(&unicode);
    icu::IDNAInfo info;
    UErrorCode status = U_ZERO_ERROR;
    idna->labelToUnicodeUTF8(icu::StringPiece(label.data(), static_cast<int32_t>(label.size())), sink, info, status);
    if (U_SUCCESS(status) && !info.hasErrors() && !unicode.empty() && unicode != label) {
      out.append(s, copied, i - copied);
      out += unicode;
      copied = end;
      changed = true;
    }
    readTo = end;
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}


// Which decoders a round runs: all of them over a whole text; over a window of one
// (see settleFrom), only those that read an escape by the bytes around it, and
// quoted-printable only where the whole text names no charset and no mail body (what
// a window of it would not see).
enum class Decoders : unsigned char { all, local, localAndQuoted };

// One round: each decoder once over the text; false when none changed it.
bool readRound(std::string& s, Reading& r, Decoders which = Decoders::all) {
  r.invalidKept = false;
  bool more = false;
  const bool all = which == Decoders::all;
  if (s.find('\\') != std::string::npos && decodeBackslashes(s, r)) more = true;
  if (all && s.find("*=") != std::string::npos && decodeParameterValues(s, r)) more = true;
  if (s.find('%') != std::string::npos && decodePercentOnce(s, r)) more = true;
  if (all && decodeMailParts(s, r)) more = true;
  if (all && s.find("\x1B$") != std::string::npos && decodeIso2022Runs(s, r)) more = true;
  if (all && s.find("=?") != std::string::npos && decodeEncodedWords(s, r)) more = true;
  if (which != Decoders::local && s.find('=') != std::string::npos && decodeQuotedPrintable(s, r)) more = true;
  if (s.find('&') != std::string::npos && decodeReferences(s, r)) more = true;
  return more;
}

// Escapes nested in one another take a round a layer ("\x5cx5cx68", a "%5C" that
// uncovers a "\x25" that uncovers a "%5C" ...): a round over the whole text for each
// would cost the text's length times its depth. Past the first change, the text is
// read a window at a time: a window of the text is read round after round until it
// settles, the settled part is passed on and the window moves on with as much again, so
// each round costs the window's length, not the text's. What every round takes off a
// layer of makes the text shorter or takes a mark out of it, so a window settles in no
// more rounds than it has bytes and marks. A window reads its escapes as the whole text
// does (none reaches further than `settleReach` bytes), and the round over the whole
// text that follows reads what reaches further (a mail's parts, its headers).
//
// `everyDecoder`: the windows run the decoders that read wide contexts too, each as if
// the window were the whole text. A chain whose every layer needs one of them (an
// encoded-word that uncovers a backslash escape that uncovers an encoded-word, quoted-
// printable and another escape in turn in a mail naming a charset) would otherwise cost
// a round over the whole text a layer; past a number of such rounds no ordinary text
// takes, the rest is read so, in time linear in the length. Such a text may then read
// otherwise only where a window cuts a mail's part or a run of encoded-words.
constexpr std::size_t settleReach = 64, settleWindow = 256, wholeRoundsBeforeEveryDecoder = 16;
void settleFrom(std::string& s, std::size_t from, Reading& r, bool everyDecoder) {
  if (from >= s.size()) return;  // nothing changed that a window would read again
  const std::size_t begin = from > settleReach ? from - settleReach : 0;
  std::string out(s, 0, begin), window;
  std::size_t at = begin;  // the text not yet in a window
  const Decoders which = everyDecoder                                            ? Decoders::all
                         : namedCharsets(s).empty() && mailBodies(s).empty() ? Decoders::localAndQuoted
                                                                               : Decoders::local;
  for (std::size_t rounds = 0;;) {
    const std::size_t take = std::min(settleWindow + 2 * settleReach - std::min(window.size(), settleWindow + 2 * settleReach),
                                      s.size() - at);
    window.append(s, at, take);
    at += take;
    while (rounds++ <= s.size() && readRound(window, r, which)) {
    }
    if (at >= s.size()) break;
    // The last bytes stay in the window: what follows them may still join them.
    if (window.size() > 2 * settleReach) {
      const std::size_t passed = window.size() - 2 * settleReach;
      out.append(window, 0, passed);
      window.erase(0, passed);
    }
  }
  out += window;
  s.swap(out);
}

// The text as read in one reading (see Reading), or absent when it reads as written.
std::optional<std::string> readOnce(std::string_view text, Reading& r) {
  // Searches the library runs a word at a time, not a loop over every byte; a mark that
  // may begin an encoding is looked at only where it stands.
  const bool percent = text.find('%') != std::string_view::npos;
  const bool backslash = text.find('\\') != std::string_view::npos;
  bool punycode = false;
  for (std::size_t at = text.find("--"); at != std::string_view::npos && !punycode; at = text.find("--", at + 1))
    punycode = at >= 2 && punycodeAt(text, at - 2);
  bool references = false;
  for (std::size_t at = text.find('&'); at != std::string_view::npos && !references; at = text.find('&', at + 1))
    references = referenceAt(text, at);
  bool quoted = false;
  for (std::size_t at = text.find('='); at != std::string_view::npos && !quoted; at = text.find('=', at + 1)) {
    std::size_t charsetBegin = 0;
    std::string_view name;
    bool numbered = false;
    quoted = quotedPrintableAt(text, at) || encodedWordStart(text, at) ||
             (at > 0 && parameterValueAt(text, at - 1, charsetBegin, name, numbered));
  }
  // An escape of plain ASCII in a mail body after its header, with no soft line break.
  if (!quoted && text.find('=') != std::string_view::npos) {
    bool escape = false;
    for (std::size_t at = text.find('='); at != std::string_view::npos && !escape; at = text.find('=', at + 1))
      escape = at + 2 < text.size() && upperHex(text[at + 1]) && upperHex(text[at + 2]);
    quoted = escape && !mailBodies(text).empty();
  }
  bool soft = false;
  for (std::size_t at = text.find(softHyphen); at != std::string_view::npos && !soft; at = text.find(softHyphen, at + 1))
    soft = softHyphenAtLineEnd(text, at);
  const bool mail = holdsMailHeader(text) || text.find("\x1B$") != std::string_view::npos;
  if (!percent && !backslash && !punycode && !references && !quoted && !soft && !mail) return std::nullopt;
  std::string s(text);
  bool changed = false;
  // Until nothing changes: each round takes off one layer of encoding (JSON inside JSON,
  // "\\n"; a redirect encoded twice, "%253D"; a page's references to an escaped text),
  // however deep. A round that changes the text decodes an escape, which no decoding
  // writes back, so there are no more rounds than the text has bytes. When the layers
  // are off and a run that is no UTF-8 is left, one legacy round reads it (see Reading),
  // and the layers it uncovers are taken off in turn.
  std::size_t wholeRounds = 0;  // rounds over a long text that changed it
  for (std::size_t round = 0; round <= text.size(); ++round) {
    const bool longText = s.size() >= settleWindow * 8;
    r.firstChange = std::string::npos;
    if (!readRound(s, r)) {
      if (r.legacyRound || !r.invalidKept) break;
      r.legacyRound = true;
      continue;
    }
    r.legacyRound = false;
    changed = true;
    // A long text whose round changed it: the next rounds read it a window at a time
    // from the first change on (see settleFrom), and a round over the whole text then
    // says whether anything is left.
    if (longText) settleFrom(s, r.firstChange, r, ++wholeRounds > wholeRoundsBeforeEveryDecoder);
  }
  r.legacyRound = false;
  if (joinSoftHyphens(s)) changed = true;
  // After the escapes: a host may be written with them, and a decoded query may hold one.
  if (decodePunycode(s)) changed = true;
  if (!changed) return std::nullopt;
  return s;
}

}  // namespace

std::optional<std::string> textAsRead(std::string_view text) {
  Reading r;
  return readOnce(text, r);
}

std::vector<std::string> textReadings(std::string_view text) {
  std::vector<std::string> out;
  Reading r;
  if (auto first = readOnce(text, r)) out.push_back(std::move(*first));
  if (r.latin1Differs) {
    Reading latin1;
    latin1.legacy = Legacy::latin1;
    if (auto second = readOnce(text, latin1); second && (out.empty() || *second != out.front()))
      out.push_back(std::move(*second));
  }
  return out;
}

}  // namespace quorvan::text
