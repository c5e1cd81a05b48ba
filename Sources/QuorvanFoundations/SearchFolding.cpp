// The folding every reading of a text for search and for the rules starts from: case
// folding with compatibility forms, the marks that fold away dropped, the dotless ı read
// as i; and the word iterator the readings share, one per thread.
#include "QuorvanFoundations/internal/SearchWordsParts.h"

#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "QuorvanFoundations/internal/IcuSupport.h"

namespace quorvan::text::search_parts {

bool isSearchScalar(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK | U_GC_CO_MASK)) != 0 && c != letterApostrophe;
}

namespace {

// Marks that fold away: the combining diacritics block (U+0300 to U+036F, the accents
// of Latin, Greek and Cyrillic letters), the Hebrew points and cantillation marks (the
// maqaf, paseq, sof pasuq and nun hafukha, which are punctuation, left out), and the
// Arabic vowel signs, shadda, sukun, dagger alef and Quranic annotation marks, with the
// tatweel (the stretching stroke), so that "נִיר" and "ניר", "نَوال", "نــوال" and
// "نوال" are one word each, as "café" and "cafe" are.
bool foldsAway(UChar32 c) {
  if (c < 0x0300) return false;
  if (c <= 0x036F) return true;
  if (c >= 0x0591 && c <= 0x05C7) return c != 0x05BE && c != 0x05C0 && c != 0x05C3 && c != 0x05C6;
  if (c < 0x0610 || c > 0x06ED) return false;
  return c <= 0x061A || c == 0x0640 || (c >= 0x064B && c <= 0x0652) || (c >= 0x0656 && c <= 0x065F) || c == 0x0670 ||
         (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || c == 0x06E7 || c == 0x06E8 ||
         (c >= 0x06EA && c <= 0x06ED);
}

// Code units whose character is such a mark, or may decompose into one: the Latin,
// Greek and Cyrillic blocks, their extended blocks, the Hebrew points, the Arabic block, the arrows and
// mathematical operators (negated forms carry U+0338). Every other character is kept
// as it is, so a text with none of these needs no decomposing.
inline bool mayHoldFoldedMark(char16_t u) {
  if (u < 0x00C0 || u >= 0x2AE0) return false;  // ASCII and the CJK blocks at once
  return (u >= 0x00C0 && u < 0x0500) || (u >= 0x0591 && u <= 0x05C7) || (u >= 0x0610 && u <= 0x06ED) || (u >= 0x1E00 && u < 0x2000) ||
         (u >= 0x2190 && u < 0x2300) || (u >= 0x2AD0 && u < 0x2AE0);
}

constexpr UChar32 dotlessI = 0x0131;

// The folded text without the marks that fold away: a composed character is decomposed,
// its folded marks dropped and the rest composed again ("ệ" is "e", "ǘ" is "u").
icu::UnicodeString withoutFoldedMarks(const icu::UnicodeString& folded) {
  const char16_t* units = folded.getBuffer();
  const int32_t length = folded.length();
  int32_t first = 0;
  while (first < length && !mayHoldFoldedMark(units[first])) ++first;
  if (first == length) return folded;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfcForm = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return folded;
  // Runs of characters kept as they are go over whole; only a character that may hold
  // a folded mark is looked at alone.
  std::u16string out;
  out.reserve(static_cast<std::size_t>(length));
  icu::UnicodeString parts, kept;
  int32_t runStart = 0;
  for (int32_t i = first; i < length;) {
    if (!mayHoldFoldedMark(units[i])) {
      ++i;
      continue;
    }
    out.append(units + runStart, static_cast<std::size_t>(i - runStart));
    const UChar32 c = units[i];  // in the blocks above, never a surrogate
    runStart = ++i;
    if (foldsAway(c)) continue;
    // The dotless ı is the one letter the default folding keeps apart from its capital
    // (I folds to i): Turkish "KILIÇ" and "Kılıç" are one word, as "İ" and "i" are once
    // the dot above folds away.
    if (c == dotlessI) {
      out.push_back(u'i');
      continue;
    }
    if (!nfd->getDecomposition(c, parts)) {
      out.push_back(static_cast<char16_t>(c));
      continue;
    }
    kept.remove();
    bool dropped = false;
    for (int32_t k = 0; k < parts.length();) {
      const UChar32 p = parts.char32At(k);
      k += U16_LENGTH(p);
      if (foldsAway(p)) dropped = true;
      else kept.append(p);
    }
    if (!dropped) {
      out.push_back(static_cast<char16_t>(c));
      continue;
    }
    const icu::UnicodeString composed = kept.countChar32() <= 1 ? kept : nfcForm->normalize(kept, status);
    out.append(composed.getBuffer(), static_cast<std::size_t>(composed.length()));
  }
  out.append(units + runStart, static_cast<std::size_t>(length - runStart));
  return icu::UnicodeString(out.data(), static_cast<int32_t>(out.size()));
}

}  // namespace

icu::UnicodeString searchFoldedUnits(const icu::UnicodeString& u) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return icu::UnicodeString(u).foldCase();
  icu::UnicodeString folded = fold->normalize(u, status);
  if (U_FAILURE(status)) return icu::UnicodeString(u).foldCase();
  return withoutFoldedMarks(folded);
}

icu::UnicodeString searchFolded(std::string_view text) { return searchFoldedUnits(engine::icu_support::u(text)); }

icu::BreakIterator* wordIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return it.get();
}

}  // namespace quorvan::text::search_parts
