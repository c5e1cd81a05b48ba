#include "QuorvanFoundations/SearchWords.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/internal/IcuSupport.h"

namespace quorvan::text {

namespace {

bool isSearchScalar(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK | U_GC_CO_MASK)) != 0;
}

// Case-folded, compatibility-composed, without the combining diacritics block
// (U+0300 to U+036F, the accents of Latin, Greek and Cyrillic letters), composed again.
icu::UnicodeString searchFolded(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfcForm = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString u = engine::icu_support::u(text);
  if (U_FAILURE(status)) return u.foldCase();
  icu::UnicodeString folded = fold->normalize(u, status);
  icu::UnicodeString split = nfd->normalize(folded, status);
  if (U_FAILURE(status)) return u.foldCase();
  icu::UnicodeString bare;
  for (int32_t i = 0; i < split.length();) {
    const UChar32 c = split.char32At(i);
    i += U16_LENGTH(c);
    if (c < 0x0300 || c > 0x036F) bare.append(c);
  }
  icu::UnicodeString out = nfcForm->normalize(bare, status);
  return U_FAILURE(status) ? bare : out;
}

// One word iterator per thread: building one loads the break rules and dictionaries.
icu::BreakIterator* wordIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return it.get();
}

}  // namespace

std::vector<std::string> asciiRuns(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char ch : text) {
    char c = ch;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      current += c;
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> searchWords(std::string_view text) {
  // In ASCII, word boundaries never fall inside a run of letters and digits and every
  // other character ends a word, so the runs are the words.
  if (isAscii(text)) return asciiRuns(text);
  std::vector<std::string> out;
  const icu::UnicodeString folded = searchFolded(wellFormed(text));
  auto emitRuns = [&](int32_t from, int32_t to) {
    std::string current;
    for (int32_t i = from; i < to;) {
      const UChar32 c = folded.char32At(i);
      i += U16_LENGTH(c);
      if (isSearchScalar(c)) {
        appendScalar(current, static_cast<char32_t>(c));
      } else if (!current.empty()) {
        out.push_back(std::move(current));
        current.clear();
      }
    }
    if (!current.empty()) out.push_back(std::move(current));
  };
  icu::BreakIterator* it = wordIterator();
  if (!it) {
    emitRuns(0, folded.length());
    return out;
  }
  it->setText(folded);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    if (it->getRuleStatus() != UBRK_WORD_NONE) emitRuns(start, end);
  }
  return out;
}

std::string joinedSearchWords(std::string_view text) {
  // The words run together are the folded text's word characters: where the words are
  // cut plays no part, so no word iterator is needed.
  std::string out;
  if (isAscii(text)) {
    for (const auto& run : asciiRuns(text)) out += run;
    return out;
  }
  const icu::UnicodeString folded = searchFolded(wellFormed(text));
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    if (isSearchScalar(c)) appendScalar(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string foldedWithoutSeparators(std::string_view text) {
  const auto separator = [](UChar32 c) {
    const auto type = u_charType(c);
    return isWhiteSpace(static_cast<char32_t>(c)) || type == U_DASH_PUNCTUATION || type == U_CONNECTOR_PUNCTUATION;
  };
  std::string out;
  if (isAscii(text)) {
    for (char c : text) {
      if (separator(static_cast<unsigned char>(c))) continue;
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
  }
  const icu::UnicodeString folded = searchFolded(wellFormed(text));
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    if (!separator(c)) appendScalar(out, static_cast<char32_t>(c));
  }
  return out;
}

FoldedText foldForMatching(std::string_view text) {
  FoldedText out;
  out.sourceSize = text.size();
  out.folded.reserve(text.size());
  out.sourceBegin.reserve(text.size());
  out.sourceEnd.reserve(text.size());
  auto add = [&](std::string_view piece, std::size_t begin, std::size_t end) {
    out.folded.append(piece);
    out.sourceBegin.insert(out.sourceBegin.end(), piece.size(), begin);
    out.sourceEnd.insert(out.sourceEnd.end(), piece.size(), end);
  };
  if (isAscii(text)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      add(std::string_view(&c, 1), i, i + 1);
    }
    return out;
  }
  const std::vector<std::size_t> bounds = graphemeBounds(text);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::size_t begin = bounds[k];
    const std::size_t end = bounds[k + 1];
    const std::string_view piece = text.substr(begin, end - begin);
    if (piece.size() == 1 && isAscii(piece)) {
      char c = piece[0];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      add(std::string_view(&c, 1), begin, end);
      continue;
    }
    std::string folded;
    searchFolded(wellFormed(piece)).toUTF8String(folded);
    add(folded, begin, end);
  }
  return out;
}

std::string foldedForMatching(std::string_view text) { return foldForMatching(text).folded; }

std::optional<SourceRange> findFolded(const FoldedText& hay, std::string_view foldedNeedle, std::size_t fromSource) {
  if (foldedNeedle.empty()) return std::nullopt;
  std::size_t start = 0;
  while (start < hay.folded.size() && hay.sourceBegin[start] < fromSource) ++start;
  while (start < hay.folded.size()) {
    const std::size_t at = hay.folded.find(foldedNeedle, start);
    if (at == std::string::npos) return std::nullopt;
    // A match that begins inside the fold of one character and would leave part of that
    // fold outside still names the whole character; only its start must follow `fromSource`.
    const std::size_t last = at + foldedNeedle.size() - 1;
    if (hay.sourceBegin[at] >= fromSource) return SourceRange{hay.sourceBegin[at], hay.sourceEnd[last]};
    start = at + 1;
  }
  return std::nullopt;
}

}  // namespace quorvan::text
