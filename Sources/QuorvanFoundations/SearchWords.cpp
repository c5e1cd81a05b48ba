#include "QuorvanFoundations/SearchWords.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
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

namespace {

// Letters of the scripts written without spaces between words.
bool writtenWithoutSpaces(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(c, &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return true;
    default:
      return false;
  }
}

// One pass over the folded scalars of a text that runs its kept characters together and
// marks the seams between them (see WordSeams). In the words form only search scalars
// are kept; in the marked form every character but white space, dashes and connector
// punctuation is.
class SeamWalker {
 public:
  explicit SeamWalker(bool marked) : marked_(marked) {}
  void reserve(std::size_t bytes) {
    out_.joined.reserve(bytes);
    out_.seams.reserve(bytes + 1);
  }

  // `wordBreak`: a Unicode word boundary falls right before this scalar.
  void add(UChar32 c, bool wordBreak) {
    bool search, white, lineBreak, dash, connector, spaceless = false;
    if (c < 0x80) {
      // ASCII without a table lookup: the classes below are ICU's for these characters.
      search = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      lineBreak = c >= 0x0A && c <= 0x0D;
      white = lineBreak || c == ' ' || c == '\t';
      dash = c == '-';
      connector = c == '_';
    } else {
      search = isSearchScalar(c);
      white = isWhiteSpace(static_cast<char32_t>(c));
      lineBreak = white && isLineBreak(static_cast<char32_t>(c));
      const auto type = u_charType(c);
      dash = type == U_DASH_PUNCTUATION;
      connector = type == U_CONNECTOR_PUNCTUATION;
      spaceless = search && writtenWithoutSpaces(c);
    }
    const bool kept = marked_ ? !(white || dash || connector) : search;
    if (!kept) {
      ++skipped_;
      if (white) {
        white_ = true;
        if (lineBreak) lineBreak_ = true;
        if (skipped_ == 1 && !lineBreak) oneSpace_ = true;
      } else {
        // A hyphen at a line's end joins the pieces of the word it cut: dashes first,
        // then only white space.
        if (!dash || white_) hyphenated_ = false;
        else if (!white_) dashes_ = true;
      }
      if (skipped_ > 1) oneSpace_ = false;
      return;
    }
    unsigned char seam = WordSeams::gap;
    if (started_) {
      if (marked_) {
        seam = (skipped_ == 0 && !wordBreak && lastSearch_ && search) ? WordSeams::none : WordSeams::gap;
      } else if (skipped_ == 0) {
        seam = wordBreak ? WordSeams::joint : WordSeams::none;
      } else if (!white_ || (hyphenated_ && dashes_ && lineBreak_) || (lastSpaceless_ && spaceless)) {
        // A space between two letters of a script written without spaces ("東京 タワー")
        // is no boundary its words rely on.
        seam = WordSeams::joint;
      }
    }
    if (seam != WordSeams::none && !marked_) pieces_.push_back(Piece{out_.joined.size(), 0, seam == WordSeams::gap && oneSpace_});
    if (!marked_) ++pieces_.back().scalars;
    out_.seams.resize(out_.joined.size(), WordSeams::none);
    out_.seams.push_back(seam);
    if (c < 0x80) out_.joined += static_cast<char>(c);
    else appendScalar(out_.joined, static_cast<char32_t>(c));
    if (!started_) out_.markedStart = marked_ && !search;
    started_ = true;
    lastSearch_ = search;
    lastSpaceless_ = spaceless;
    skipped_ = 0;
    white_ = lineBreak_ = oneSpace_ = dashes_ = false;
    hyphenated_ = true;
  }

  WordSeams finish() {
    out_.seams.resize(out_.joined.size(), WordSeams::none);
    out_.seams.push_back(WordSeams::gap);
    out_.markedEnd = marked_ && started_ && !lastSearch_;
    // Letter-spacing: three or more one-character words a single space apart are one
    // word ("K I M"); a lone "I" or "a" among ordinary words stays apart.
    for (std::size_t i = 0; i < pieces_.size();) {
      std::size_t j = i;
      if (pieces_[i].scalars == 1)
        while (j + 1 < pieces_.size() && pieces_[j + 1].scalars == 1 && pieces_[j + 1].oneSpaceBefore) ++j;
      if (j - i + 1 >= 3)
        for (std::size_t k = i + 1; k <= j; ++k) out_.seams[pieces_[k].start] = WordSeams::joint;
      i = j + 1;
    }
    return std::move(out_);
  }

 private:
  struct Piece {
    std::size_t start;
    int scalars;
    bool oneSpaceBefore;
  };
  bool marked_;
  WordSeams out_;
  std::vector<Piece> pieces_;  // the words form's pieces between seams
  bool started_ = false;
  bool lastSearch_ = false;
  bool lastSpaceless_ = false;
  // What lies between the last kept character and the next.
  int skipped_ = 0;
  bool white_ = false, lineBreak_ = false, oneSpace_ = false, dashes_ = false, hyphenated_ = true;
};

// Feeds the text's folded scalars to each walker given (one folding for both).
void walkSeams(std::string_view text, SeamWalker* plain, SeamWalker* marked) {
  const auto feed = [&](UChar32 c, bool atBreak) {
    if (plain) plain->add(c, atBreak);
    if (marked) marked->add(c, atBreak);
  };
  if (isAscii(text)) {
    // No word boundary falls inside an ASCII run of letters and digits.
    for (char ch : text) feed(static_cast<unsigned char>((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch), false);
    return;
  }
  const icu::UnicodeString folded = searchFolded(wellFormed(text));
  std::vector<int32_t> breaks;
  // Word boundaries fall between two letters only in the scripts written without spaces:
  // a text with none of their blocks (Thai to Khmer, the CJK and kana blocks, the
  // supplementary planes' ideographs) needs no word iterator.
  const auto mayBeSpaceless = [](char16_t u) {
    return (u >= 0x0E00 && u <= 0x0EFF) || (u >= 0x1000 && u <= 0x109F) || (u >= 0x1780 && u <= 0x17FF) ||
           (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF66 && u <= 0xFF9F) ||
           (u >= 0xD800 && u <= 0xDBFF);
  };
  bool spaceless = false;
  for (int32_t i = 0; i < folded.length() && !spaceless; ++i) spaceless = mayBeSpaceless(folded.charAt(i));
  if (icu::BreakIterator* it = spaceless ? wordIterator() : nullptr) {
    it->setText(folded);
    for (int32_t at = it->first(); at != icu::BreakIterator::DONE; at = it->next()) breaks.push_back(at);
  }
  std::size_t nextBreak = 0;
  for (int32_t i = 0; i < folded.length();) {
    while (nextBreak < breaks.size() && breaks[nextBreak] < i) ++nextBreak;
    const bool atBreak = nextBreak < breaks.size() && breaks[nextBreak] == i;
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    feed(c, atBreak);
  }
}

}  // namespace

WordSeams searchWordSeams(std::string_view text) { return *textSeams(text, true, false).plain; }

WordSeams markedWordSeams(std::string_view text) { return *textSeams(text, false, true).marked; }

TextSeams textSeams(std::string_view text, bool plain, bool marked) {
  std::optional<SeamWalker> words, marks;
  if (plain) words.emplace(false).reserve(text.size());
  if (marked) marks.emplace(true).reserve(text.size());
  walkSeams(text, words ? &*words : nullptr, marks ? &*marks : nullptr);
  TextSeams out;
  if (words) out.plain = words->finish();
  if (marks) out.marked = marks->finish();
  return out;
}

bool containsAtSeams(const WordSeams& hay, const WordSeams& needle) {
  const std::size_t n = needle.joined.size();
  if (n == 0 || hay.seams.size() != hay.joined.size() + 1 || needle.seams.size() != n + 1) return false;
  for (std::size_t at = hay.joined.find(needle.joined); at != std::string::npos; at = hay.joined.find(needle.joined, at + 1)) {
    if (!needle.markedStart && hay.seams[at] == WordSeams::none) continue;
    if (!needle.markedEnd && hay.seams[at + n] == WordSeams::none) continue;
    bool aligned = true;
    for (std::size_t k = 1; k < n && aligned; ++k) {
      const unsigned char h = hay.seams[at + k], w = needle.seams[k];
      aligned = !((h == WordSeams::gap && w == WordSeams::none) || (w == WordSeams::gap && h == WordSeams::none));
    }
    if (aligned) return true;
  }
  return false;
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
