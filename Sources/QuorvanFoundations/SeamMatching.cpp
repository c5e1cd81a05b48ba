// The never-record matching: whether a listed word or phrase, read as a rule reads it,
// is found in a text's reading at word boundaries (containsAtSeams), with what a needle's
// shape asks beyond its letters: a short word as one piece, a Korean word going on with
// its endings and found inside a run of syllables, a Han word whose last letter the
// dictionary read with the next, an Arabic or Hebrew word after its one-letter prefixes.
#include "QuorvanFoundations/SearchWords.h"

#include <cstddef>
#include <optional>
#include <string>

#include <unicode/umachine.h>

#include "QuorvanFoundations/internal/SearchWordsParts.h"

namespace quorvan::text {

using namespace search_parts;

namespace {

// The scalar whose UTF-8 bytes begin at `k`, for the three-byte letters looked at here
// (Han and Hangul); 0 for any other.
UChar32 threeByteAt(const std::string& s, std::size_t k) {
  if (k + 3 > s.size()) return 0;
  const auto lead = static_cast<unsigned char>(s[k]);
  if ((lead & 0xF0) != 0xE0) return 0;
  return ((lead & 0x0F) << 12) | ((static_cast<unsigned char>(s[k + 1]) & 0x3F) << 6) |
         (static_cast<unsigned char>(s[k + 2]) & 0x3F);
}

bool hanLetter(UChar32 c) { return c >= 0x4E00 && c <= 0x9FFF; }

// The two-byte letter whose UTF-8 bytes end right before `k`; 0 for any other.
UChar32 twoByteBefore(const std::string& s, std::size_t k) {
  if (k < 2) return 0;
  const auto lead = static_cast<unsigned char>(s[k - 2]), trail = static_cast<unsigned char>(s[k - 1]);
  if ((lead & 0xE0) != 0xC0 || (trail & 0xC0) != 0x80) return 0;
  return ((lead & 0x1F) << 6) | (trail & 0x3F);
}

// The one-letter prefixes of Arabic (wa, fa, bi, ka, li) and of Hebrew (ve, ha, be, ke,
// le, mi, she) that are written onto the word they stand before.
bool arabicPrefix(UChar32 c) { return c == 0x0648 || c == 0x0641 || c == 0x0628 || c == 0x0643 || c == 0x0644; }
bool hebrewPrefix(UChar32 c) {
  return c == 0x05D5 || c == 0x05D4 || c == 0x05D1 || c == 0x05DB || c == 0x05DC || c == 0x05DE || c == 0x05E9;
}

// What a needle's shape asks of the text beyond its letters.
struct NeedleShape {
  // A word of one to three letters of a script written with spaces ("ed", "ada"): found
  // only where it stands as a word, never in letters that punctuation joins ("x.e.d",
  // "(e,d)", "a=b+e"), though a letter-spaced run ("K I M") is still one word.
  bool shortWord = false;
  // The needle ends in a Hangul word of two syllables or more: Korean attaches its
  // endings and particles to the word, and no list holds them all, so the word is found
  // at the start of a Hangul word whatever follows it ("박서연이라고", "박서연님께서는").
  bool hangulStem = false;
  // The needle ends in two Han letters or more of one word: the dictionary may read its
  // last letter with the letter after it as another word ("王|明和|李华" for 王明 and
  // 和), and the word is still found where the text's word across its end begins inside it.
  bool hanWord = false;
  std::size_t hanLetters = 0;  // the letters of that last Han word
  // The needle begins with a Hangul word of two syllables or more: Korean chat is often
  // typed without spaces ("어제한지우랑밥먹었어"), so the word is found inside a run of
  // Hangul syllables too, as a Han name is inside a run of Han letters.
  bool hangulInside = false;
  // The needle begins with an Arabic or a Hebrew letter: found after the one-letter
  // prefixes written onto a word ("وسلمى" and Salma, "لسلمى", "ודנה" and Dana), one or
  // two of them stacked ("ולדנה").
  bool arabicPrefixes = false;
  bool hebrewPrefixes = false;
  // The needle ends in a Hangul word of one syllable ("김"): found before the case,
  // topic and vocative particles and honorifics a name carries ("김이", "김씨에게"), never
  // at the start of every word that begins with the syllable ("김치").
  bool hangulSyllable = false;
};

NeedleShape shapeOf(const WordSeams& needle) {
  NeedleShape out;
  const std::string& j = needle.joined;
  const std::size_t n = j.size();
  std::size_t scalars = 0;
  bool spaced = true, inner = false, digits = false;
  for (std::size_t k = 0; k < n; ++k) {
    const auto b = static_cast<unsigned char>(j[k]);
    if ((b & 0xC0) == 0x80) continue;
    ++scalars;
    if (b >= '0' && b <= '9') digits = true;
    if (k > 0 && needle.seams[k] != WordSeams::none) inner = true;
    if (b >= 0xE2 && threeByteAt(j, k) >= 0x2E80) spaced = false;
    if (b >= 0xF0) spaced = false;
  }
  // Letters only: "a1" is cut a|1 in a text, as an identifier is.
  out.shortWord = spaced && !inner && !digits && scalars >= 1 && scalars <= 3 && !needle.markedStart && !needle.markedEnd;
  // The needle's last word, counted back from its end in three-byte letters.
  std::size_t hangul = 0, han = 0;
  for (std::size_t k = n; k >= 3; k -= 3) {
    const UChar32 c = threeByteAt(j, k - 3);
    const bool syllable = hangulSyllable(c), hanHere = hanLetter(c);
    if (!syllable && !hanHere) break;
    if (syllable) ++hangul;
    if (hanHere) ++han;
    if (syllable && han) break;
    if (hanHere && hangul) break;
    // A dictionary's joint inside a Han word ("王|明") does not end it; a gap does.
    if (needle.seams[k - 3] == WordSeams::gap || (syllable && needle.seams[k - 3] != WordSeams::none)) break;
  }
  // The needle's first word, counted from its start in Hangul syllables.
  std::size_t leading = 0;
  for (std::size_t k = 0; k + 3 <= n && hangulSyllable(threeByteAt(j, k)); k += 3) {
    if (k > 0 && needle.seams[k] != WordSeams::none) break;
    ++leading;
  }
  out.hangulInside = leading >= 2;
  if (n >= 2) {
    const auto lead = static_cast<unsigned char>(j[0]);
    const UChar32 first = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(j[1]) & 0x3F);
    out.arabicPrefixes = (lead & 0xE0) == 0xC0 && first >= 0x0620 && first <= 0x064A;
    out.hebrewPrefixes = (lead & 0xE0) == 0xC0 && first >= 0x05D0 && first <= 0x05EA;
  }
  out.hangulStem = hangul >= 2 && han == 0;
  out.hangulSyllable = hangul == 1 && han == 0;
  out.hanWord = han >= 2 && hangul == 0;
  out.hanLetters = han;
  return out;
}

}  // namespace

bool containsAtSeams(const WordSeams& hay, const WordSeams& needle) {
  const std::size_t n = needle.joined.size();
  if (n == 0 || hay.seams.size() != hay.joined.size() + 1 || needle.seams.size() != n + 1) return false;
  bool textSet = false;
  const auto seamAt = [&](std::size_t k) {
    return hay.seams[k] != WordSeams::none && (!hay.lookups || hay.lookups->holds(k, textSet));
  };
  std::optional<NeedleShape> shape;
  for (std::size_t at = hay.joined.find(needle.joined); at != std::string::npos; at = hay.joined.find(needle.joined, at + 1)) {
    if (!needle.markedStart && !seamAt(at)) {
      // Inside a word: a Korean name in a run of syllables, or a word after the prefixes
      // Arabic and Hebrew write onto it (see NeedleShape).
      if (!shape) shape = shapeOf(needle);
      bool startsHere = shape->hangulInside && at >= 3 && hangulSyllable(threeByteAt(hay.joined, at - 3));
      if (!startsHere && (shape->arabicPrefixes || shape->hebrewPrefixes)) {
        const auto prefix = shape->arabicPrefixes ? arabicPrefix : hebrewPrefix;
        for (std::size_t k = at, m = 0; m < 2 && !startsHere && prefix(twoByteBefore(hay.joined, k)); ++m) {
          k -= 2;
          startsHere = seamAt(k);
          if (!startsHere && hay.seams[k] != WordSeams::none) break;
        }
      }
      if (!startsHere) continue;
    }
    if (!shape) shape = shapeOf(needle);
    if (!needle.markedEnd && !seamAt(at + n)) {
      // A Korean word goes on with its endings; a Han word's last letter may have been
      // read with the next one (see NeedleShape).
      const UChar32 after = threeByteAt(hay.joined, at + n);
      bool endsHere = shape->hangulStem && hangulSyllable(after);
      if (!endsHere && shape->hangulSyllable && hangulSyllable(after)) {
        std::size_t end = at + n;
        while (hangulSyllable(threeByteAt(hay.joined, end)) && (end == at + n || !seamAt(end))) end += 3;
        std::size_t cuts[2];
        const std::string word = hay.joined.substr(at + n - 3, end - (at + n - 3));
        const int found = particleCuts(word, cuts);
        for (int c = 0; c < found && !endsHere; ++c) endsHere = cuts[c] == 3;
      }
      if (!endsHere && shape->hanWord && hanLetter(after))
        for (std::size_t k = at + n - 3, m = 1; m < shape->hanLetters && !endsHere; k -= 3, ++m) endsHere = seamAt(k);
      if (!endsHere) continue;
    }
    // A short word is one piece of the text, or one letter-spaced run standing alone:
    // "ed" is never in "F E E D" or "S H R E D D E R", "ana" never in "B A N A N A".
    if (shape->shortWord) {
      bool whole = true, acrossSpaces = false;
      for (std::size_t k = 1; k < n && whole; ++k) {
        whole = hay.seams[at + k] == WordSeams::none || hay.seams[at + k] == WordSeams::spaced;
        acrossSpaces = acrossSpaces || hay.seams[at + k] == WordSeams::spaced;
      }
      if (whole && acrossSpaces)
        whole = hay.seams[at] != WordSeams::spaced && (at + n >= hay.seams.size() || hay.seams[at + n] != WordSeams::spaced);
      if (!whole) continue;
    }
    // The text may not be apart where the needle's word goes on; where the needle's
    // words are apart, the text may hold them apart, joined or run together as one
    // word ("iron pike" in "ironpike.com").
    bool aligned = true;
    for (std::size_t k = 1; k < n && aligned; ++k)
      aligned = !(hay.seams[at + k] == WordSeams::gap && needle.seams[k] == WordSeams::none);
    if (aligned) return true;
  }
  return false;
}

}  // namespace quorvan::text
