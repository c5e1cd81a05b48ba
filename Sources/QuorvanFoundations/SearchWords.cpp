#include "QuorvanFoundations/SearchWords.h"

#include <cstdint>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/internal/IcuSupport.h"

namespace quorvan::text {

namespace {

bool isSearchScalar(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK | U_GC_CO_MASK)) != 0;
}

// Marks that fold away: the combining diacritics block (U+0300 to U+036F, the accents
// of Latin, Greek and Cyrillic letters) and the Arabic vowel signs, shadda, sukun, dagger
// alef and Quranic annotation marks, with the tatweel (the stretching stroke), so that
// "نَوال", "نــوال" and "نوال" are one word, as "café" and "cafe" are.
bool foldsAway(UChar32 c) {
  if (c < 0x0300) return false;
  if (c <= 0x036F) return true;
  if (c < 0x0610 || c > 0x06ED) return false;
  return c <= 0x061A || c == 0x0640 || (c >= 0x064B && c <= 0x0652) || (c >= 0x0656 && c <= 0x065F) || c == 0x0670 ||
         (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || c == 0x06E7 || c == 0x06E8 ||
         (c >= 0x06EA && c <= 0x06ED);
}

// Code units whose character is such a mark, or may decompose into one: the Latin,
// Greek and Cyrillic blocks, their extended blocks, the Arabic block, the arrows and
// mathematical operators (negated forms carry U+0338). Every other character is kept
// as it is, so a text with none of these needs no decomposing.
bool mayHoldFoldedMark(char16_t u) {
  return (u >= 0x00C0 && u < 0x0500) || (u >= 0x0610 && u <= 0x06ED) || (u >= 0x1E00 && u < 0x2000) ||
         (u >= 0x2190 && u < 0x2300) || (u >= 0x2AD0 && u < 0x2AE0);
}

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

// Case-folded, compatibility-composed, without the marks that fold away.
icu::UnicodeString searchFoldedUnits(const icu::UnicodeString& u) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return icu::UnicodeString(u).foldCase();
  icu::UnicodeString folded = fold->normalize(u, status);
  if (U_FAILURE(status)) return icu::UnicodeString(u).foldCase();
  return withoutFoldedMarks(folded);
}

icu::UnicodeString searchFolded(std::string_view text) { return searchFoldedUnits(engine::icu_support::u(text)); }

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

// Marks that end a word even with no white space around them: apostrophes ("she'll" is
// "she" and "ll", never "shell") and slashes ("and/or", a path's folders).
bool endsWord(UChar32 c) {
  switch (c) {
    case U'\'':
    case U'/':
    case U'\\':
    case 0x2018:  // ‘
    case 0x2019:  // ’
    case 0x201B:  // ‛
    case 0x2032:  // ′
    case 0x2044:  // ⁄
    case 0x2215:  // ∕
    case 0x29F8:  // ⧸
    case 0xFF07:  // ＇
    case 0xFF0F:  // ／
    case 0xFF3C:  // ＼
      return true;
    default:
      return false;
  }
}

// Letters of the Han, Hiragana and Katakana scripts in their main blocks, all of general
// category Lo (the kana's marks, symbols, dashes and length marks left out).
bool plainSpaceless(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA);
}

// Where a case change inside a run of letters falls, it is written here, before the
// letter it falls before, so that it survives the folding (a noncharacter: no text
// holds it, and the folding keeps it as it is).
constexpr UChar32 caseSeamMark = 0xFDD0;

// One pass over the folded scalars of a text that runs its kept characters together and
// marks the seams between them (see WordSeams). In the words form only search scalars
// are kept; in the marked form every character but white space, dashes and connector
// punctuation is.
class SeamWalker {
 public:
  // `identifiers`: a case change and a change between letters and digits are joints (a
  // text's "IronpikeClient", "build7"); a rule's own words are read without them.
  // `roughBreaks`: the word breaks of the scripts written without spaces are not looked
  // up, and every place one might fall is taken as a joint.
  SeamWalker(bool marked, bool identifiers, bool roughBreaks)
      : marked_(marked), identifiers_(identifiers), roughBreaks_(roughBreaks) {}
  void breakRoughly() { roughBreaks_ = true; }
  void reserve(std::size_t bytes) {
    out_.joined.reserve(bytes);
    out_.seams.reserve(bytes + 1);
  }

  // `wordBreak`: a Unicode word boundary falls right before this scalar; `caseBreak`: a
  // case change does.
  void add(UChar32 c, bool wordBreak, bool caseBreak) {
    bool search, white, lineBreak, dash, connector, spaceless = false, mayBreak = false;
    Kind kind = Kind::other;
    if (c < 0x80) {
      // ASCII without a table lookup: the classes below are ICU's for these characters.
      search = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      lineBreak = c >= 0x0A && c <= 0x0D;
      white = lineBreak || c == ' ' || c == '\t';
      dash = c == '-';
      connector = c == '_';
      if (search) kind = c <= '9' ? Kind::digit : Kind::letter;
    } else if (plainSpaceless(c)) {
      // The bulk of a Chinese or Japanese text without a table lookup: letters of the
      // Han, Hiragana and Katakana scripts.
      search = spaceless = mayBreak = true;
      white = lineBreak = dash = connector = false;
      kind = Kind::letter;
    } else {
      const auto type = u_charType(c);
      const auto mask = U_MASK(type);
      search = (mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK | U_GC_CO_MASK)) != 0;
      white = isWhiteSpace(static_cast<char32_t>(c));
      lineBreak = white && isLineBreak(static_cast<char32_t>(c));
      dash = type == U_DASH_PUNCTUATION;
      connector = type == U_CONNECTOR_PUNCTUATION;
      spaceless = search && writtenWithoutSpaces(c);
      // Where a word iterator may cut between two kept characters: around the letters
      // of the scripts written without spaces, private-use characters and numbers that
      // are no digits.
      mayBreak = spaceless || type == U_PRIVATE_USE_CHAR || type == U_OTHER_NUMBER;
      if (mask & U_GC_M_MASK) kind = Kind::mark;
      else if (mask & U_GC_ND_MASK) kind = Kind::digit;
      else if (search) kind = Kind::letter;
    }
    if (roughBreaks_ && (mayBreak || lastMayBreak_)) wordBreak = true;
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
        if (endsWord(c)) ended_ = true;
      }
      if (skipped_ > 1) oneSpace_ = false;
      return;
    }
    // A case change, or a change between letters and digits, inside a run: "Ironpike|Client",
    // "HTTP|Server", "build|7". A mark belongs to the letter before it.
    const bool identifierJoint =
        identifiers_ && kind != Kind::mark &&
        (caseBreak || (kind != Kind::other && lastKind_ != Kind::other && kind != lastKind_));
    unsigned char seam = WordSeams::gap;
    if (started_) {
      if (marked_) {
        seam = (skipped_ == 0 && !wordBreak && !identifierJoint && lastSearch_ && search) ? WordSeams::none
                                                                                           : WordSeams::gap;
      } else if (skipped_ == 0) {
        seam = (wordBreak || identifierJoint) ? WordSeams::joint : WordSeams::none;
      } else if (ended_) {
        seam = WordSeams::gap;
      } else if (!white_ || (hyphenated_ && dashes_ && lineBreak_) || (lastSpaceless_ && spaceless)) {
        // A space between two letters of a script written without spaces ("東京 タワー")
        // is no boundary its words rely on.
        seam = WordSeams::joint;
      }
    }
    if (!marked_) {
      if (seam != WordSeams::none) {
        if (started_) closePiece();
        piece_ = Piece{out_.joined.size(), 0, seam == WordSeams::gap && oneSpace_};
      }
      ++piece_.scalars;
    }
    if (c < 0x80) {
      out_.seams.push_back(seam);
      out_.joined += static_cast<char>(c);
    } else {
      char bytes[4];
      int32_t n = 0;
      U8_APPEND_UNSAFE(bytes, n, c);
      out_.joined.append(bytes, static_cast<std::size_t>(n));
      out_.seams.push_back(seam);
      for (int32_t k = 1; k < n; ++k) out_.seams.push_back(WordSeams::none);
    }
    if (!started_) out_.markedStart = marked_ && !search;
    started_ = true;
    lastSearch_ = search;
    lastSpaceless_ = spaceless;
    lastMayBreak_ = mayBreak;
    if (kind != Kind::mark) lastKind_ = kind;
    skipped_ = 0;
    white_ = lineBreak_ = oneSpace_ = dashes_ = ended_ = false;
    hyphenated_ = true;
  }

  WordSeams finish() {
    out_.seams.push_back(WordSeams::gap);
    out_.markedEnd = marked_ && started_ && !lastSearch_;
    if (!marked_ && started_) closePiece();
    endSpacedRun();
    return std::move(out_);
  }

 private:
  struct Piece {
    std::size_t start = 0;
    int scalars = 0;
    bool oneSpaceBefore = false;
  };
  // Letter-spacing: three or more one-character words a single space apart are one word
  // ("K I M"); a lone "I" or "a" among ordinary words stays apart. The words form's
  // pieces between seams are followed as they end: a run of one-character pieces, each
  // after the first a single space from the one before, is joined when it ends.
  void closePiece() {
    if (piece_.scalars != 1) {
      endSpacedRun();
      return;
    }
    if (!spacedRun_.empty() && !piece_.oneSpaceBefore) endSpacedRun();
    spacedRun_.push_back(piece_.start);
  }
  void endSpacedRun() {
    if (spacedRun_.size() >= 3)
      for (std::size_t k = 1; k < spacedRun_.size(); ++k) out_.seams[spacedRun_[k]] = WordSeams::joint;
    spacedRun_.clear();
  }
  enum class Kind : unsigned char { other, letter, digit, mark };
  bool marked_;
  bool identifiers_;
  bool roughBreaks_;
  WordSeams out_;
  Piece piece_;                       // the words form's piece being read
  std::vector<std::size_t> spacedRun_;  // the starts of the one-character pieces in a row
  bool started_ = false;
  bool lastSearch_ = false;
  bool lastSpaceless_ = false;
  bool lastMayBreak_ = false;
  Kind lastKind_ = Kind::other;
  // What lies between the last kept character and the next.
  int skipped_ = 0;
  bool white_ = false, lineBreak_ = false, oneSpace_ = false, dashes_ = false, hyphenated_ = true, ended_ = false;
};

bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

// The text in UTF-16 with caseSeamMark written before each letter a case change falls
// before: after a lower-case letter ("Ironpike|Client"), and before the last capital of
// a run of them that a lower-case letter follows ("HTTP|Server"). Marks ride with the
// letter before them.
icu::UnicodeString withCaseSeams(std::string_view text) {
  enum class Case { other, lower, upper };
  std::u16string out;
  out.reserve(text.size() + 16);
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  Case last = Case::other;
  int upperRun = 0;
  std::size_t lastUpperAt = 0;
  const auto put = [&](UChar32 c) {
    if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  };
  for (int32_t i = 0; i < length;) {
    UChar32 c = bytes[i];
    Case now = Case::other;
    if (c < 0x80) {
      ++i;
      now = isUpperAscii(static_cast<char>(c)) ? Case::upper : isLowerAscii(static_cast<char>(c)) ? Case::lower : Case::other;
    } else {
      U8_NEXT(bytes, i, length, c);
      if (c < 0) c = 0xFFFD;
      if (c >= 0x2E80 && c <= 0xD7FF) {
        // The CJK, kana, Hangul and Yi blocks: no case.
        last = Case::other;
        upperRun = 0;
        put(c);
        continue;
      }
      const auto type = u_charType(c);
      if (U_MASK(type) & U_GC_M_MASK) {
        put(c);
        continue;
      }
      now = (type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER) ? Case::upper
            : type == U_LOWERCASE_LETTER                               ? Case::lower
                                                                       : Case::other;
    }
    if (now == Case::upper) {
      if (last == Case::lower) out.push_back(static_cast<char16_t>(caseSeamMark));
      upperRun = last == Case::upper ? upperRun + 1 : 1;
      lastUpperAt = out.size();
    } else if (now == Case::lower) {
      if (last == Case::upper && upperRun >= 2)
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(lastUpperAt), static_cast<char16_t>(caseSeamMark));
      upperRun = 0;
    } else {
      upperRun = 0;
    }
    last = now;
    put(c);
  }
  return icu::UnicodeString(out.data(), static_cast<int32_t>(out.size()));
}

// Feeds the text's folded scalars to each walker given (one folding for both). With
// `rough`, a text of a script written without spaces is walked without its word breaks
// (see SeamWalker); the answer says whether they were left out.
bool walkSeams(std::string_view text, SeamWalker* plain, SeamWalker* marked, bool identifiers, bool rough) {
  const auto feed = [&](UChar32 c, bool atBreak, bool caseBreak) {
    if (plain) plain->add(c, atBreak, caseBreak);
    if (marked) marked->add(c, atBreak, caseBreak);
  };
  if (isAscii(text)) {
    // No word boundary falls inside an ASCII run of letters and digits.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char ch = text[i];
      bool caseBreak = false;
      if (identifiers && isUpperAscii(ch) && i > 0) {
        const char before = text[i - 1];
        caseBreak = isLowerAscii(before) ||
                    (isUpperAscii(before) && i + 1 < text.size() && isLowerAscii(text[i + 1]));
      }
      feed(static_cast<unsigned char>(isUpperAscii(ch) ? ch - 'A' + 'a' : ch), false, caseBreak);
    }
    return false;
  }
  const std::string whole = wellFormed(text);
  const icu::UnicodeString folded =
      identifiers ? searchFoldedUnits(withCaseSeams(whole)) : searchFolded(whole);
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
  const bool roughly = rough && spaceless;
  if (roughly) {
    if (plain) plain->breakRoughly();
    if (marked) marked->breakRoughly();
  } else if (icu::BreakIterator* it = spaceless ? wordIterator() : nullptr) {
    it->setText(folded);
    for (int32_t at = it->first(); at != icu::BreakIterator::DONE; at = it->next()) breaks.push_back(at);
  }
  std::size_t nextBreak = 0;
  bool caseBreak = false;
  const char16_t* units = folded.getBuffer();
  const int32_t length = folded.length();
  for (int32_t i = 0; i < length;) {
    bool atBreak = false;
    if (!breaks.empty()) {
      while (nextBreak < breaks.size() && breaks[nextBreak] < i) ++nextBreak;
      atBreak = nextBreak < breaks.size() && breaks[nextBreak] == i;
    }
    UChar32 c;
    U16_NEXT(units, i, length, c);
    if (c == caseSeamMark) {
      caseBreak = true;
      continue;
    }
    feed(c, atBreak, caseBreak);
    caseBreak = false;
  }
  return roughly;
}

}  // namespace

WordSeams searchWordSeams(std::string_view text) {
  SeamWalker words(false, false, false);
  words.reserve(text.size());
  walkSeams(text, &words, nullptr, false, false);
  return words.finish();
}

WordSeams markedWordSeams(std::string_view text) {
  SeamWalker marks(true, false, false);
  marks.reserve(text.size());
  walkSeams(text, nullptr, &marks, false, false);
  return marks.finish();
}

TextSeams textSeams(std::string_view text, bool plain, bool marked, bool rough) {
  std::optional<SeamWalker> words, marks;
  if (plain) words.emplace(false, true, false).reserve(text.size());
  if (marked) marks.emplace(true, true, false).reserve(text.size());
  TextSeams out;
  out.rough = walkSeams(text, words ? &*words : nullptr, marks ? &*marks : nullptr, true, rough);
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
