// The Unicode text helpers every module shares: UTF-8 scalar walking, the white-space
// classes, trimming, lower-casing, words and user-perceived characters. One set, so the
// clients, the daemon and the stores agree on what a blank, a word and a character are.
// Pure functions over UTF-8 text; safe from any thread. Ill-formed bytes never fail:
// where a helper decodes them they read as U+FFFD, where it cuts they are kept as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::text {

// The Unicode scalars of a UTF-8 text, in order (ill-formed bytes become U+FFFD).
std::vector<char32_t> scalars(std::string_view text);
// Appends one scalar as UTF-8 (a value that is no scalar appends U+FFFD).
void appendScalar(std::string& out, char32_t c);
// The text with every ill-formed byte sequence replaced by U+FFFD.
std::string wellFormed(std::string_view text);
// True when every byte is below 0x80.
bool isAscii(std::string_view text);
// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// Well-formed UTF-8 characters kept as they are and every other byte read as its Latin-1
// character, as legacy titles and old stores carry them (a valid text comes back unchanged).
std::string latin1Mended(std::string_view text);

// The text for a line a person or a terminal reads: every control character (C0, DEL,
// C1) and the line and paragraph separators written as an escape ("\n", "\t", "\r",
// "\x1b", "\u2028"), so a stored text cannot break the line or drive the terminal;
// every other character kept, ill-formed bytes as "\xff".
std::string controlsEscaped(std::string_view text);

// The text with every occurrence of `find` replaced by `with`, left to right, never
// looking inside what was put in; an empty `find` leaves the text as it is.
std::string replacedAll(std::string_view text, std::string_view find, std::string_view with);

// Tab and every Unicode space separator (general category Zs); never a line break.
bool isSpaceOrTab(char32_t c);
// Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separators.
bool isLineBreak(char32_t c);
// Any white space at all (Unicode's White_Space property): the two classes above together.
bool isWhiteSpace(char32_t c);
// ICU general category of a scalar (U_FORMAT_CHAR, U_CONTROL_CHAR, ...).
int category(char32_t c);
bool isLetter(char32_t c);
// A letter (Unicode's Alphabetic property) or any character with a numeric value.
bool isLetterOrNumber(char32_t c);

// The parts with the separator between each two; empty for no parts.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

enum class Trim {
  spacesAndTabs,  // isSpaceOrTab only: line breaks stay
  whiteSpace,     // isWhiteSpace: spaces, tabs and line breaks
};
// The text without the given blanks at both ends; ill-formed bytes are never trimmed.
std::string_view trimmed(std::string_view text, Trim what = Trim::whiteSpace);

// Canonical composition (NFC); the text unchanged when ICU cannot normalise it.
std::string nfc(std::string_view text);

// Compatibility composition (NFKC): a no-break or ideographic space becomes a plain one,
// full-width letters plain letters; the text unchanged when ICU cannot normalise it.
std::string nfkc(std::string_view text);

// Full Unicode lower-casing in the root locale (locale-independent).
std::string lower(std::string_view text);

// The pieces between runs of white space, in order, empty pieces dropped.
std::vector<std::string_view> words(std::string_view text);

// User-perceived characters (extended grapheme clusters), each as its UTF-8 text.
std::vector<std::string> graphemes(std::string_view text);
// Byte offsets of the grapheme cluster boundaries, 0 and the text's length included.
// Ill-formed bytes count as characters of their own.
std::vector<std::size_t> graphemeBounds(std::string_view text);
// Number of user-perceived characters.
std::size_t characterCount(std::string_view text);

// The first / last `count` Unicode scalars of a UTF-8 text (all of it when shorter).
std::string headScalars(std::string_view text, std::int64_t count);
std::string tailScalars(std::string_view text, std::int64_t count);

// A count as people read it, with the user's locale's digit grouping ("18,442").
std::string grouped(std::int64_t n);

}  // namespace quorvan::text
