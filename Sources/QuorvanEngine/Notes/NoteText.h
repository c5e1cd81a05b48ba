// Small Unicode helpers shared by the notes code: UTF-8 scalar walking, the
// "spaces and tabs" and "line breaks" character classes, trimming, lower-casing,
// grapheme walking and general categories. Internal to the notes folder; pure and
// thread-safe. Invalid UTF-8 bytes read as U+FFFD and never fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine::notetext {

// The Unicode scalars of a UTF-8 text, in order (ill-formed bytes become U+FFFD).
std::vector<char32_t> scalars(std::string_view text);
// Appends one scalar as UTF-8.
void appendScalar(std::string& out, char32_t c);

// Tab and every Unicode space separator (general category Zs); never a line break.
bool isSpaceOrTab(char32_t c);
// Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separators.
bool isLineBreak(char32_t c);
// Any white space at all (ICU's white-space property), used where a text splits into words.
bool isWordBreak(char32_t c);

// Trims spaces and tabs (and, with lineBreaks, line breaks too) from both ends.
std::string trim(std::string_view text, bool lineBreaks);
// Full Unicode lower-casing in the root locale.
std::string lower(std::string_view text);
// User-perceived characters (extended grapheme clusters), each as its UTF-8 text.
std::vector<std::string> graphemes(std::string_view text);
// Number of user-perceived characters.
std::size_t characterCount(std::string_view text);
// ICU general category of a scalar (U_FORMAT_CHAR, U_CONTROL_CHAR, ...).
int category(char32_t c);
bool isLetter(char32_t c);
bool isAscii(std::string_view text);

}  // namespace quorvan::engine::notetext
