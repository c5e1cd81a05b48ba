// Unicode text helpers shared by the reference readers: trimming by Unicode class,
// lower-casing, splitting, and letter/digit tests. Stateless, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine::reftext {

// One Unicode scalar of a UTF-8 text; malformed bytes read as U+FFFD, one byte each.
struct Scalar {
  std::int32_t cp = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::vector<Scalar> scalars(std::string_view s);

bool isWhitespaceOrNewline(std::int32_t cp);  // White_Space plus the line breaks
bool isHorizontalSpace(std::int32_t cp);      // space separators and tab, not line breaks
bool isLineBreak(std::int32_t cp);            // LF, VT, FF, CR, NEL, LS, PS
bool isLetter(std::int32_t cp);               // general category L*
bool isDigit(std::int32_t cp);                // general category N*
bool isLetterOrDigit(std::int32_t cp);

// Trims white space and line breaks from both ends.
std::string_view trim(std::string_view s);
// Trims spaces, tabs and other space separators, but not line breaks.
std::string_view trimHorizontal(std::string_view s);
// Trims the given ASCII characters from both ends.
std::string_view trimChars(std::string_view s, std::string_view chars);

std::string lower(std::string_view s);  // full Unicode lower-casing, root locale
std::string upper(std::string_view s);
std::string asciiLower(std::string_view s);

// Splits at every occurrence of `sep`; empty pieces are kept or dropped as asked.
std::vector<std::string> split(std::string_view s, std::string_view sep, bool dropEmpty);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);

// User-visible characters (grapheme clusters), and the first n of them.
std::size_t characterCount(std::string_view s);
std::string firstCharacters(std::string_view s, std::size_t n);

// Decodes %XX escapes to bytes; other text is copied.
std::string percentDecode(std::string_view s);
int hexValue(char c);
// A non-empty run of ASCII digits.
bool allAsciiDigits(std::string_view s);

}  // namespace quorvan::engine::reftext
