// Internal to the search words sources (SearchFolding.cpp, TextAsRead.cpp,
// SearchWords.cpp, WordSeams.cpp, SeamMatching.cpp): the folding every reading starts
// from, the word iterator they share, and the Korean particles both the words and the
// matching of a listed word read. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/umachine.h>
#include <unicode/unistr.h>

#include "QuorvanFoundations/SearchWords.h"

namespace quorvan::text {

// The joints a rough words reading took where a word break might fall (by the byte of
// the joined text they stand before, ascending), and the folded text, with the unit each
// stands before, in which the exact reading would have looked them up (WordSeams.cpp).
struct BreakLookups {
  icu::UnicodeString folded;
  std::vector<std::pair<std::size_t, int32_t>> guessed;

  // Whether the seam before byte `k` of the joined text is one in the exact reading.
  // `textSet` says whether this thread's word iterator already reads `folded`.
  bool holds(std::size_t k, bool& textSet) const;
};

namespace search_parts {

// The modifier letter apostrophe (U+02BC) is a letter by its class but is written as
// the apostrophe is ("Ironpikeʼs"), and ends a word as the apostrophe does.
constexpr UChar32 letterApostrophe = 0x02BC;

// A letter, a number, a mark or a private-use character: what a word is made of.
bool isSearchScalar(UChar32 c);

// Case-folded, compatibility-composed, without the marks that fold away (the accents of
// Latin, Greek and Cyrillic letters, the Hebrew points, the Arabic vowel signs and
// tatweel), the dotless ı read as i (SearchFolding.cpp).
icu::UnicodeString searchFoldedUnits(const icu::UnicodeString& u);
icu::UnicodeString searchFolded(std::string_view text);

// One word iterator per thread: building one loads the break rules and dictionaries.
// Null when ICU cannot make one.
icu::BreakIterator* wordIterator();

inline bool hangulSyllable(UChar32 c) { return c >= 0xAC00 && c <= 0xD7A3; }

// Where the particles that end a Korean word begin, in its UTF-8 bytes (Hangul
// syllables, three bytes each): up to two stacked ("박서연님에게" is "박서연", "님",
// "에게"), the outer one first, each leaving a syllable at least before it. A closed
// list of the case, topic and vocative particles and the honorifics a name carries
// (SearchWords.cpp).
int particleCuts(std::string_view word, std::size_t (&cuts)[2]);

// Both readings of a text, as textSeams makes them (`identifiers`) or as a rule's own
// words are read (searchWordSeams, markedWordSeams), with every character handed to the
// walk one at a time: what the walk's runs of letters or digits taken at once must read
// as (WordSeams.cpp).
TextSeams walkedOneAtATime(std::string_view text, bool identifiers, bool rough);

}  // namespace search_parts
}  // namespace quorvan::text
