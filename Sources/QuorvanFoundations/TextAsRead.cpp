// The text as read: a text as a person reads it, the one form the never-record rules and
// search both read a text in. Every spelling a screen or an agent's line carries a word
// in is decoded here, a layer a round until nothing changes (see textAsRead in
// SearchWords.h); each decoder below is one spelling, with what it keeps as written.
#include "QuorvanFoundations/SearchWords.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>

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

// One round of percent decoding, run by run; false when nothing was decoded.
bool decodePercentOnce(std::string& s) {
  if (s.find('%') == std::string::npos) return false;
  std::string out;
  out.reserve(s.size());
  std::string bytes;
  bool changed = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = i;
    while (end + 2 < s.size() && s[end] == '%' && hexValue(s[end + 1]) >= 0 && hexValue(s[end + 2]) >= 0) end += 3;
    if (end == i) {
      out += s[i++];
      continue;
    }
    bytes.clear();
    for (std::size_t k = i; k < end; k += 3) bytes += static_cast<char>(hexValue(s[k + 1]) * 16 + hexValue(s[k + 2]));
    if (readsAsText(bytes)) {
      out += bytes;
      changed = true;
    } else {
      out.append(s, i, end - i);
    }
    i = end;
  }
  if (changed) s.swap(out);
  return changed;
}

// The backslash escapes of source code and JSON read as what they stand for; an escape
// of a control character, a lone surrogate or an unknown letter is kept as written.
bool decodeBackslashes(std::string& s) {
  if (s.find('\\') == std::string::npos) return false;
  std::string out;
  out.reserve(s.size());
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
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i++];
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
      default: break;
    }
    if (plain) {
      out += plain;
      i += 2;
      changed = true;
      continue;
    }
    if (e == 'u') {
      int32_t c = hex4(i + 2);
      std::size_t used = 6;
      if (c >= 0xD800 && c <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
        const int32_t low = hex4(i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          used = 12;
        }
      }
      const bool control = c < 0x20 ? !(c >= 0x09 && c <= 0x0D) : c == 0x7F;
      if (c >= 0 && !control && !(c >= 0xD800 && c <= 0xDFFF)) {
        appendScalar(out, static_cast<char32_t>(c));
        i += used;
        changed = true;
        continue;
      }
    }
    out += s[i++];
  }
  if (changed) s.swap(out);
  return changed;
}

// Quoted-printable mail text ("K=C4=B1l=C4=B1=C3=A7mor"): a run of "=XX" escapes (upper-case
// hexadecimal, as the encoding writes them) that decodes to UTF-8 holding a letter beyond
// ASCII, or an escaped "=" ("=3D"), and the soft line break ("=" at a line's end), which
// joins the pieces of a word. Plain ASCII written as escapes ("x=45d") is code, not mail,
// and is kept as written.
bool upperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool quotedPrintableAt(std::string_view s, std::size_t i) {
  if (s[i] != '=' || i + 1 >= s.size()) return false;
  if (s[i + 1] == '\n') return true;
  if (s[i + 1] == '\r') return i + 2 < s.size() && s[i + 2] == '\n';
  if (i + 2 >= s.size() || !upperHex(s[i + 1]) || !upperHex(s[i + 2])) return false;
  return s[i + 1] >= '8' || (s[i + 1] == '3' && s[i + 2] == 'D');
}
bool decodeQuotedPrintable(std::string& s) {
  std::string out;
  std::string bytes;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = s.find('='); i != std::string::npos && i < s.size(); i = s.find('=', i)) {
    if (!quotedPrintableAt(s, i)) {
      ++i;
      continue;
    }
    if (s[i + 1] == '\n' || s[i + 1] == '\r') {
      out.append(s, copied, i - copied);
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
    bool beyondAscii = false;
    for (char b : bytes) beyondAscii = beyondAscii || static_cast<unsigned char>(b) >= 0x80 || b == '=';
    if (beyondAscii && readsAsText(bytes)) {
      out.append(s, copied, i - copied);
      out += bytes;
      copied = end;
      changed = true;
    }
    i = end;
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
bool decodeReferences(std::string& s) {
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
      for (const auto& r : namedReferences)
        if (r.name == name) scalar = r.scalar;
      if (!scalar) scalar = accentedReference(name);
      if (!scalar) continue;
    }
    if (end < s.size() && s[end] == ';') ++end;
    out.append(s, copied, i - copied);
    appendScalar(out, *scalar);
    copied = end;
    changed = true;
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
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!punycodeAt(s, i)) continue;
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
    i = end - 1;
  }
  if (!changed) return false;
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

}  // namespace

std::optional<std::string> textAsRead(std::string_view text) {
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
  for (std::size_t at = text.find('='); at != std::string_view::npos && !quoted; at = text.find('=', at + 1))
    quoted = quotedPrintableAt(text, at);
  bool soft = false;
  for (std::size_t at = text.find(softHyphen); at != std::string_view::npos && !soft; at = text.find(softHyphen, at + 1))
    soft = softHyphenAtLineEnd(text, at);
  if (!percent && !backslash && !punycode && !references && !quoted && !soft) return std::nullopt;
  std::string s(text);
  bool changed = false;
  // Until nothing changes: each round takes off one layer of encoding (JSON inside JSON,
  // "\\n"; a redirect encoded twice, "%253D"; a page's references to an escaped text).
  // Each round is one pass over the text, and the rounds are bounded, so a text built
  // to decode forever costs a few passes at most.
  for (int round = 0; round < 8; ++round) {
    bool more = false;
    if (s.find('\\') != std::string::npos && decodeBackslashes(s)) more = true;
    if (s.find('%') != std::string::npos && decodePercentOnce(s)) more = true;
    if (s.find('=') != std::string::npos && decodeQuotedPrintable(s)) more = true;
    if (s.find('&') != std::string::npos && decodeReferences(s)) more = true;
    if (!more) break;
    changed = true;
  }
  if (joinSoftHyphens(s)) changed = true;
  // After the escapes: a host may be written with them, and a decoded query may hold one.
  if (decodePunycode(s)) changed = true;
  if (!changed) return std::nullopt;
  return s;
}

}  // namespace quorvan::text
