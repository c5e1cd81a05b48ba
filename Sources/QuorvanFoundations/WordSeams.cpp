// Word breaks for the never-record rules: a text's words run together with the seams
// between them kept (WordSeams), read in one pass over its folded scalars for the words
// form and the marked form at once, with the identifiers, tokens, letter-spaced runs and
// dictionary breaks of scripts written without spaces a user reads in it; and the
// needle letters that let a text skip a reading no rule can be found in.
#include "QuorvanFoundations/SearchWords.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/internal/SearchWordsParts.h"

namespace quorvan::text {

using namespace search_parts;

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
// "she" and "ll", never "shell"), slashes ("and/or", a path's folders) and bars
// ("--and|--or").
bool endsWord(UChar32 c) {
  switch (c) {
    case U'\'':
    case U'/':
    case U'\\':
    case U'|':
    case 0x00A6:  // ¦
    case letterApostrophe:
    case 0xFF5C:  // ｜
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

// Fed to the words form right before a run that is part of a token and no word (see
// partsEnd): a private-use character, kept as letters are, that no rule holds, so the
// run never begins on a seam.
constexpr UChar32 tokenGlue = 0xE000;

// The scripts between which a change is a word break even with nothing between them:
// "Ironpike에서", "サーバーironpikeの". A change between kana and Han is left to the
// dictionary, which knows "行く" for one word. The prolonged sound marks and the kana
// iteration and voicing marks, which belong to no script of their own, are kana.
enum class Script : unsigned char { none, latin, hangul, kana, han };

Script scriptOf(UChar32 c) {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? Script::latin : Script::none;
  if (c == 0x30FC || c == 0xFF70 || c == 0x309B || c == 0x309C || c == 0x30A0 || (c >= 0x3031 && c <= 0x3035) ||
      c == 0xFF9E || c == 0xFF9F)
    return Script::kana;
  if (c == 0x3006) return Script::han;  // 〆
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(c, &status)) {
    case USCRIPT_LATIN: return Script::latin;
    case USCRIPT_HANGUL: return Script::hangul;
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA: return Script::kana;
    case USCRIPT_HAN: return Script::han;
    default: return Script::none;
  }
}

bool scriptsBreak(Script a, Script b) {
  if (a == Script::none || b == Script::none || a == b) return false;
  return !((a == Script::kana && b == Script::han) || (a == Script::han && b == Script::kana));
}

// Characters around which a word iterator may cut with nothing between them, for a
// reading that does not look its breaks up: the letters of the scripts written without
// spaces, and every letter of the CJK, kana, Hangul and half-width blocks and of the
// supplementary planes, whatever their script (ー, ｰ, 〆).
bool mayBreakAround(UChar32 c) {
  return (c >= 0x2E80 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x20000;
}

// Marks that may stand right before a letter-spaced run ("(K I M") or right after it
// ("K I M."), as white space does.
bool spaceLike(UChar32 c) { return c < 0x80 ? c == ' ' || (c >= 0x09 && c <= 0x0D) : isWhiteSpace(static_cast<char32_t>(c)); }
bool opensSpacedRun(UChar32 c) {
  if (spaceLike(c)) return true;
  if (c < 0x80) return c == '(' || c == '[' || c == '{' || c == '"';
  const auto type = u_charType(c);
  return type == U_START_PUNCTUATION || type == U_INITIAL_PUNCTUATION;
}
bool closesSpacedRun(UChar32 c) {
  if (spaceLike(c)) return true;
  if (c < 0x80) return std::string_view(")]}\".,;:!?").find(static_cast<char>(c)) != std::string_view::npos;
  const auto type = u_charType(c);
  return type == U_END_PUNCTUATION || type == U_FINAL_PUNCTUATION || c == 0x2026 || c == 0x3001 || c == 0x3002;
}

}  // namespace

namespace {

// A Han, Hiragana or Katakana letter of the main blocks, or the prolonged sound mark.
bool plainSpacelessUnit(char16_t u) {
  return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30FC);
}

// Whether a word break the dictionary finds between two Han letters, before unit `unit`
// of `folded`, stands when the letters around it are read in their traditional forms, in
// which the dictionary knows more words: "東京都" is cut 東京|都, and its simplified
// spelling "东京都" must not be cut 东|京都. A break the traditional reading only joins
// words across ("王|明說" against "王|明|说") stands.
// Whether the break before unit `unit` falls in the traditional reading. `simplified`:
// the dictionary finds it in the simplified text; then the answer is whether it stands (see
// above). Otherwise it is whether the traditional reading adds it: where that reading
// reads other words across the simplified one's ("東京|都" against "东|京都"), its breaks
// are taken there, so 东京 is found in 东京都 as 京都 is not; where it only cuts a
// simplified word finer, the simplified word stands.
bool breakInTraditional(const icu::UnicodeString& folded, int32_t unit, bool simplified) {
  const auto han = [&](int32_t k) { return k >= 0 && k < folded.length() && folded.charAt(k) >= 0x4E00 && folded.charAt(k) <= 0x9FFF; };
  if (!han(unit - 1) || !han(unit)) return simplified;
  // Two letters either side: the words a break can fall between (a transliteration
  // costs by the letter).
  int32_t from = unit, to = unit;
  while (from > 0 && unit - from < 2 && han(from - 1)) --from;
  while (to < folded.length() && to - unit < 2 && han(to)) ++to;
  thread_local const std::unique_ptr<icu::Transliterator> toTraditional = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  thread_local const std::unique_ptr<icu::BreakIterator> words = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  if (!toTraditional || !words) return simplified;
  const icu::UnicodeString written(folded, from, to - from);
  icu::UnicodeString traditional(written);
  toTraditional->transliterate(traditional);
  if (traditional == written || traditional.length() != written.length()) return simplified;
  words->setText(traditional);
  const int32_t at = unit - from;
  if (!simplified) {
    if (!words->isBoundary(at)) return false;
    // The simplified word the break would fall inside: taken apart only where the
    // traditional reading does not keep its ends.
    words->setText(written);
    const int32_t begin = words->preceding(at), end = words->following(at);
    words->setText(traditional);
    const bool beginKept = begin <= 0 || words->isBoundary(begin);
    const bool endKept = end >= traditional.length() || words->isBoundary(end);
    return !(beginKept && endKept);
  }
  if (words->isBoundary(at)) return true;
  // The traditional reading joins letters across the break. It takes the break away only
  // where it reads other words than the simplified one does, a word that ends (or
  // begins) where the simplified reading has no break: "東京|都" against "东|京都". Where
  // it only joins words the simplified reading cuts ("明說" against "明|说"), the
  // simplified break stands: a name before a verb stays a word of its own.
  const int32_t begin = words->preceding(at), end = words->following(at);
  words->setText(written);
  const bool beginHolds = begin <= 0 || words->isBoundary(begin);
  const bool endHolds = end >= written.length() || words->isBoundary(end);
  return beginHolds && endHolds;
}

}  // namespace

bool BreakLookups::holds(std::size_t k, bool& textSet) const {
  const auto it = std::lower_bound(guessed.begin(), guessed.end(), std::make_pair(k, INT32_MIN));
  if (it == guessed.end() || it->first != k) return true;
  // Only the Han and kana letters near the seam are read, four either side: the
  // dictionary's cut between two letters depends on the words they can be part of,
  // and a few letters are read in a microsecond where the whole text's iterator would
  // redo its dictionary work over the whole run at every seam looked up.
  const int32_t unit = it->second;
  const auto inRun = [&](int32_t at) { return plainSpacelessUnit(folded.charAt(at)); };
  int32_t from = unit, to = unit;
  while (from > 0 && unit - from < 4 && inRun(from - 1)) --from;
  while (to < folded.length() && to - unit < 4 && inRun(to)) ++to;
  if (from < unit && to > unit) {
    thread_local const std::unique_ptr<icu::BreakIterator> runWords = [] {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) made.reset();
      return made;
    }();
    // The same few letters recur on a screen (a place, a name, a heading): each is
    // read once per thread while the answers kept stay few.
    thread_local std::unordered_map<std::u16string, bool> answers;
    std::u16string key(folded.getBuffer() + from, static_cast<std::size_t>(to - from));
    key.push_back(static_cast<char16_t>(unit - from));
    if (const auto known = answers.find(key); known != answers.end()) return known->second;
    if (runWords) {
      runWords->setText(icu::UnicodeString(folded, from, to - from));
      const bool holds = breakInTraditional(folded, unit, runWords->isBoundary(unit - from) != 0);
      if (answers.size() >= 4096) answers.clear();
      answers.emplace(std::move(key), holds);
      return holds;
    }
  }
  icu::BreakIterator* words = wordIterator();
  if (!words) return true;
  if (!textSet) {
    words->setText(folded);
    textSet = true;
  }
  return breakInTraditional(folded, unit, words->isBoundary(unit) != 0);
}

NeedleLetters::NeedleLetters() { std::fill(std::begin(ascii_), std::end(ascii_), -1); }

void NeedleLetters::add(const WordSeams& needle, bool marked) {
  Needle one;
  one.marked = marked;
  const auto* bytes = reinterpret_cast<const uint8_t*>(needle.joined.data());
  const auto length = static_cast<int32_t>(needle.joined.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // The mark a token's parts are glued to is written by the walk itself, in no text:
    // a needle holding it is looked for whatever the text holds.
    if (c < 0 || c == tokenGlue) {
      one.letters.clear();
      break;
    }
    const auto letter = static_cast<char32_t>(c);
    const auto at = std::lower_bound(wideLetters_.begin(), wideLetters_.end(), std::make_pair(letter, std::uint16_t{0}));
    const bool known = letter < 128 ? ascii_[letter] >= 0 : at != wideLetters_.end() && at->first == letter;
    std::size_t index = letter < 128 ? static_cast<std::size_t>(ascii_[letter]) : known ? at->second : 0;
    if (!known) {
      if (alphabet_.size() >= UINT16_MAX) {
        one.letters.clear();  // too many to tell apart: looked for in every text
        break;
      }
      index = alphabet_.size();
      alphabet_.push_back(letter);
      const auto k = static_cast<std::uint16_t>(index);
      if (letter < 128) {
        ascii_[letter] = k;
      } else {
        wide_[(letter >> 6) & 15] |= std::uint64_t{1} << (letter & 63);
        wideLetters_.insert(at, {letter, k});
      }
    }
    if (std::find(one.letters.begin(), one.letters.end(), index) == one.letters.end())
      one.letters.push_back(static_cast<std::uint16_t>(index));
  }
  needles_.push_back(std::move(one));
}

// Which readings a text needs for a list of needles, from the characters it holds.
struct NeedleLetterScan {
  // `units`: the text's bytes (ASCII, read lower-cased) or its folded UTF-16 units, as the
  // walk reads them. `plain` and `marked` come in as the readings asked for and go out as
  // those a needle may be found in.
  template <class Unit>
  static void narrow(const NeedleLetters& letters, const Unit* units, std::size_t n, bool& plain, bool& marked) {
    const std::size_t size = letters.alphabet_.size();
    // Small lists (the usual few rules) need no allocation.
    unsigned char local[256];
    std::vector<unsigned char> large;
    unsigned char* seen = local;
    if (size > sizeof local) {
      large.assign(size, 0);
      seen = large.data();
    } else {
      std::fill(local, local + size, 0);
    }
    const std::int32_t* ascii = letters.ascii_;
    const std::uint64_t* wide = letters.wide_;
    const auto& wideLetters = letters.wideLetters_;
    std::size_t missing = size;
    for (std::size_t i = 0; i < n && missing > 0;) {
      char32_t c;
      if constexpr (sizeof(Unit) == 1) {
        c = static_cast<unsigned char>(units[i++]);
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      } else {
        UChar32 u;
        const auto length = static_cast<int32_t>(n);
        auto at = static_cast<int32_t>(i);
        U16_NEXT(units, at, length, u);
        i = static_cast<std::size_t>(at);
        c = static_cast<char32_t>(u);
      }
      std::size_t index = SIZE_MAX;
      if (c < 128) {
        if (ascii[c] >= 0) index = static_cast<std::size_t>(ascii[c]);
      } else if (wide[(c >> 6) & 15] >> (c & 63) & 1) {
        const auto found = std::lower_bound(wideLetters.begin(), wideLetters.end(), std::make_pair(c, std::uint16_t{0}));
        if (found != wideLetters.end() && found->first == c) index = found->second;
      }
      if (index != SIZE_MAX && !seen[index]) {
        seen[index] = 1;
        --missing;
      }
    }
    bool plainMay = false, markedMay = false;
    for (const auto& needle : letters.needles_) {
      bool all = true;
      for (const std::uint16_t k : needle.letters) all = all && seen[k];
      if (all) (needle.marked ? markedMay : plainMay) = true;
    }
    plain = plain && plainMay;
    marked = marked && markedMay;
  }
};

namespace {

// The joined bytes of a reading and their seams as they grow, side by side (one seam per
// byte), with appends the compiler inlines: the walk appends a character or two for every
// character of the text, and a call per byte cost more than the rest of the walk.
class SeamRun {
 public:
  void reserve(std::size_t bytes) {
    if (bytes > cap_) grow(bytes - size_);
  }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  // One scalar's UTF-8 bytes (a lone surrogate as its three bytes, as U8_APPEND_UNSAFE
  // writes it), `seam` on its first byte and none on the others.
  __attribute__((always_inline)) inline void put(UChar32 c, unsigned char seam) {
    if (cap_ - size_ < 4) [[unlikely]]
      grow(4);
    unsigned char* b = bytes_.get() + size_;
    unsigned char* m = seams_.get() + size_;
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80) {
      b[0] = static_cast<unsigned char>(u);
      m[0] = seam;
      size_ += 1;
    } else if (u < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
      b[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      m[0] = seam;
      m[1] = WordSeams::none;
      size_ += 2;
    } else if (u < 0x10000) {
      b[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
      b[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      m[0] = seam;
      m[1] = m[2] = WordSeams::none;
      size_ += 3;
    } else {
      b[0] = static_cast<unsigned char>(0xF0 | (u >> 18));
      b[1] = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      b[3] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      m[0] = seam;
      m[1] = m[2] = m[3] = WordSeams::none;
      size_ += 4;
    }
  }
  // ASCII characters, each a scalar of its own, none on a seam.
  template <class Unit>
  __attribute__((always_inline)) inline void putPlain(const Unit* s, std::size_t n) {
    if (cap_ - size_ < n) [[unlikely]]
      grow(n);
    unsigned char* b = bytes_.get() + size_;
    for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(s[k]);
    std::fill(seams_.get() + size_, seams_.get() + size_ + n, static_cast<unsigned char>(WordSeams::none));
    size_ += n;
  }
  void mark(std::size_t k, unsigned char seam) { seams_[k] = seam; }
  // The reading, with the seam at its end.
  void moveTo(WordSeams& out) const {
    out.joined.assign(reinterpret_cast<const char*>(bytes_.get()), size_);
    out.seams.reserve(size_ + 1);
    out.seams.assign(seams_.get(), seams_.get() + size_);
    out.seams.push_back(WordSeams::gap);
  }

 private:
  __attribute__((noinline)) void grow(std::size_t more) {
    const std::size_t cap = std::max({size_ + more, cap_ * 2, std::size_t{64}});
    auto bytes = std::make_unique_for_overwrite<unsigned char[]>(cap);
    auto seams = std::make_unique_for_overwrite<unsigned char[]>(cap);
    if (size_) {
      std::copy(bytes_.get(), bytes_.get() + size_, bytes.get());
      std::copy(seams_.get(), seams_.get() + size_, seams.get());
    }
    bytes_ = std::move(bytes);
    seams_ = std::move(seams);
    cap_ = cap;
  }
  std::unique_ptr<unsigned char[]> bytes_, seams_;
  std::size_t size_ = 0, cap_ = 0;
};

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
  void breakRoughly() {
    roughBreaks_ = true;
    if (!marked_) guessed_.reserve(run_.capacity() / 3);
  }
  // Where the next scalar stands in the folded text, for the lookups of a rough reading.
  void atUnit(int32_t unit) { unit_ = unit; }
  // Keeps the joints a rough reading took where a break might fall, with the folded text
  // in which they are looked up.
  void keepLookups(const icu::UnicodeString& folded) {
    if (guessed_.empty()) return;
    out_.lookups = std::make_shared<const BreakLookups>(BreakLookups{folded, std::move(guessed_)});
  }
  void reserve(std::size_t bytes) { run_.reserve(bytes); }

  // `wordBreak`: a Unicode word boundary falls right before this scalar; `caseBreak`: a
  // case change does; `token`: the scalar goes on a token that identifier joints do not
  // cut (a hash, a UUID, a colour).
  // Inlined into the walk's loop: it runs for every character of every reading.
  __attribute__((always_inline)) inline void add(UChar32 c, bool wordBreak, bool caseBreak, bool token = false) {
    // The bulk of a text: an ASCII letter after a letter, a digit after a digit, with
    // nothing between them and no break before it, goes on the word as it is.
    if (c < 0x80 && skipped_ == 0 && !wordBreak && !caseBreak && lastAscii_ != Kind::other &&
        lastAscii_ == asciiKind(c)) {
      run_.put(c, WordSeams::none);
      if (!marked_) ++piece_.scalars;
      return;
    }
    // The bulk of a Korean text: a Hangul syllable right after another, with nothing
    // between them and no break before it, goes on the word as it is.
    if (lastHangul_ && !roughBreaks_ && skipped_ == 0 && !wordBreak && !caseBreak && c >= 0xAC00 && c <= 0xD7A3) {
      run_.put(c, WordSeams::none);
      if (!marked_) ++piece_.scalars;
      return;
    }
    // The bulk of a Chinese or Japanese text read roughly: a Han or kana letter right
    // after another takes a joint (a break in the marked form), to be looked up.
    if (roughBreaks_ && lastPlainSpaceless_ && skipped_ == 0 && !caseBreak && plainSpaceless(c)) {
      const std::size_t at = run_.size();
      if (!marked_) {
        guessed_.emplace_back(at, unit_);
        piece_ = Piece{at, 1, 0, 0};
      }
      run_.put(c, marked_ ? WordSeams::gap : WordSeams::joint);
      lastScript_ = c >= 0x4E00 ? Script::han : Script::kana;
      return;
    }
    // The bulk of what lies between words, classified without the call: a space or a
    // line break, which neither form keeps, and in the words form any other ASCII
    // character but a letter or a digit.
    if (c == ' ' || c == '\n') {
      skip(c, true, c == '\n', false);
      return;
    }
    if (!marked_ && c < 0x80 && c > ' ' && asciiKind(c) == Kind::other && !(c >= 'A' && c <= 'Z')) {
      skip(c, false, false, c == '-');
      return;
    }
    // In the marked form, an ASCII mark that is no dash or connector.
    if (marked_ && c < 0x80 && c > ' ' && c != '-' && c != '_' && asciiKind(c) == Kind::other &&
        !(c >= 'A' && c <= 'Z')) {
      keepMark(c);
      return;
    }
    addAny(c, wordBreak, caseBreak, token);
  }

  // ASCII lower-case letters (`digits`: digits) that go on right after a kept one of the
  // same kind, with no break or case change before any of them: what `add` does for each
  // of them, at once. False, with nothing done, when the last kept character is no such
  // one right before them.
  template <class Unit>
  __attribute__((always_inline)) inline bool addSameKind(const Unit* s, std::size_t n, bool digits) {
    if (skipped_ != 0 || lastAscii_ != (digits ? Kind::digit : Kind::letter)) return false;
    run_.putPlain(s, n);
    if (!marked_) piece_.scalars += static_cast<int>(n);
    return true;
  }

  // The mark a run that is part of a token is glued to (see tokenGlue); out of line, so
  // the walk's loop stays small.
  __attribute__((noinline)) void glue() { addAny(tokenGlue, false, false, true); }

 private:
  // A character neither kept nor a seam by itself: what lies between the last kept
  // character and the next.
  __attribute__((always_inline)) inline void skip(UChar32 c, bool white, bool lineBreak, bool dash) {
    ++skipped_;
    if (skipped_ == 1) firstSkipped_ = c;
    lastSkipped_ = c;
    if (!white || lineBreak) onlySpaces_ = false;
    if (white) {
      white_ = true;
      if (lineBreak) lineBreak_ = true;
    } else {
      // A hyphen at a line's end joins the pieces of the word it cut: dashes first,
      // then only white space.
      if (!dash || white_) hyphenated_ = false;
      else if (!white_) dashes_ = true;
      if (endsWord(c)) ended_ = true;
    }
  }

  // A character the marked form keeps that is no letter or number: always apart from
  // what comes before and after it (a mark or a letter of a script written without spaces
  // being neither).
  __attribute__((always_inline)) inline void keepMark(UChar32 c) {
    run_.put(c, WordSeams::gap);
    if (!started_) out_.markedStart = true;
    started_ = true;
    lastSearch_ = lastSpaceless_ = lastMayBreak_ = false;
    lastKind_ = Kind::other;
    lastScript_ = Script::none;
    lastAscii_ = Kind::other;
    lastPlainSpaceless_ = lastHangul_ = false;
    skipped_ = 0;
    white_ = lineBreak_ = dashes_ = ended_ = false;
    hyphenated_ = onlySpaces_ = true;
  }

  // Any other scalar, classified in full.
  __attribute__((noinline)) void addAny(UChar32 c, bool wordBreak, bool caseBreak, bool token) {
    bool search, white, lineBreak, dash, connector, spaceless = false, mayBreak = false;
    Kind kind = Kind::other;
    Script script = Script::none;
    if (c < 0x80) {
      // ASCII without a table lookup: the classes below are ICU's for these characters.
      search = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      lineBreak = c >= 0x0A && c <= 0x0D;
      white = lineBreak || c == ' ' || c == '\t';
      dash = c == '-';
      connector = c == '_';
      if (search) kind = c <= '9' ? Kind::digit : Kind::letter;
      if (kind == Kind::letter) script = Script::latin;
    } else if (plainSpaceless(c)) {
      // The bulk of a Chinese or Japanese text without a table lookup: letters of the
      // Han, Hiragana and Katakana scripts.
      search = spaceless = mayBreak = true;
      white = lineBreak = dash = connector = false;
      kind = Kind::letter;
      script = c >= 0x4E00 ? Script::han : Script::kana;
    } else if (hangulSyllable(c)) {
      // The bulk of a Korean text without a table lookup: Hangul syllables, letters of a
      // script written with spaces, around which a rough reading may still guess a break.
      search = mayBreak = true;
      white = lineBreak = dash = connector = false;
      kind = Kind::letter;
      if (identifiers_) script = Script::hangul;
    } else {
      const auto type = u_charType(c);
      const auto mask = U_MASK(type);
      search = (mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK | U_GC_CO_MASK)) != 0 && c != letterApostrophe;
      white = isWhiteSpace(static_cast<char32_t>(c));
      lineBreak = white && isLineBreak(static_cast<char32_t>(c));
      dash = type == U_DASH_PUNCTUATION;
      connector = type == U_CONNECTOR_PUNCTUATION;
      spaceless = search && writtenWithoutSpaces(c);
      // Where a word iterator may cut between two kept characters: around the letters
      // of the scripts written without spaces, private-use characters and numbers that
      // are no digits.
      mayBreak = spaceless || (type == U_PRIVATE_USE_CHAR && c != tokenGlue) || type == U_OTHER_NUMBER ||
                 (search && mayBreakAround(c));
      if (mask & U_GC_M_MASK) kind = Kind::mark;
      else if (mask & U_GC_ND_MASK) kind = Kind::digit;
      else if (search) kind = Kind::letter;
      if (kind == Kind::letter && identifiers_) script = scriptOf(c);
    }
    const bool guessedBreak = roughBreaks_ && !wordBreak && (mayBreak || lastMayBreak_);
    if (guessedBreak) wordBreak = true;
    const bool kept = marked_ ? !(white || dash || connector) : search;
    if (!kept) {
      skip(c, white, lineBreak, dash);
      return;
    }
    if (marked_ && !search) {
      keepMark(c);
      return;
    }
    // A case change, a change between letters and digits or a change of script inside a
    // run: "Ironpike|Client", "HTTP|Server", "build|7", "Ironpike|에서". A mark belongs to
    // the letter before it.
    const bool identifierJoint =
        identifiers_ && kind != Kind::mark && !token &&
        (caseBreak || (kind != Kind::other && lastKind_ != Kind::other && kind != lastKind_) ||
         (kind == Kind::letter && scriptsBreak(lastScript_, script)));
    unsigned char seam = WordSeams::gap;
    if (started_) {
      if (marked_) {
        seam = (skipped_ == 0 && !wordBreak && !identifierJoint && lastSearch_ && search) ? WordSeams::none
                                                                                           : WordSeams::gap;
      } else if (skipped_ == 0) {
        seam = (wordBreak || identifierJoint) ? WordSeams::joint : WordSeams::none;
        if (guessedBreak && !identifierJoint) guessed_.emplace_back(run_.size(), unit_);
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
        if (started_) closePiece(false);
        const int spacing = seam == WordSeams::gap && onlySpaces_ && skipped_ <= 3 ? skipped_ : 0;
        piece_ = Piece{run_.size(), 0, spacing, !started_ ? UChar32{' '} : skipped_ > 0 ? lastSkipped_ : UChar32{0}};
      }
      ++piece_.scalars;
    }
    run_.put(c, seam);
    if (!started_) out_.markedStart = marked_ && !search;
    started_ = true;
    lastSearch_ = search;
    lastSpaceless_ = spaceless;
    lastMayBreak_ = mayBreak;
    if (kind != Kind::mark) {
      lastKind_ = kind;
      lastScript_ = script;
    }
    lastAscii_ = c < 0x80 ? kind : Kind::other;
    lastPlainSpaceless_ = kind == Kind::letter && plainSpaceless(c);
    lastHangul_ = hangulSyllable(c);
    skipped_ = 0;
    white_ = lineBreak_ = dashes_ = ended_ = false;
    hyphenated_ = onlySpaces_ = true;
  }

 public:
  WordSeams finish() {
    out_.markedEnd = marked_ && started_ && !lastSearch_;
    if (!marked_ && started_) closePiece(true);
    endSpacedRun();
    run_.moveTo(out_);
    return std::move(out_);
  }

 private:
  struct Piece {
    std::size_t start = 0;
    int scalars = 0;
    int spacing = 0;     // the spaces before it, when only one to three spaces are
    UChar32 before = 0;  // the character right before it (a space at the start), 0 for none
  };
  // Letter-spacing: three or more one-character words the same one to three spaces apart
  // are one word ("K I M", "K  I  M"); a lone "I" or "a" among ordinary words stays
  // apart, and so does a letter that touches a mark, as an elided article ("l'index") or
  // a format's letter ("%s") does. The words form's pieces between seams are followed as
  // they end: a run of such pieces is joined when it ends.
  // `atEnd`: the text ends after the piece; otherwise the gap after it is the one read last.
  void closePiece(bool atEnd) {
    if (piece_.scalars != 1 || piece_.before == 0 || !opensSpacedRun(piece_.before) ||
        !(skipped_ == 0 ? atEnd : closesSpacedRun(firstSkipped_))) {
      endSpacedRun();
      return;
    }
    if (!spacedRun_.empty() && (piece_.spacing == 0 || (spacedRun_.size() >= 2 && piece_.spacing != runSpacing_)))
      endSpacedRun();
    if (spacedRun_.size() == 1) runSpacing_ = piece_.spacing;
    spacedRun_.push_back(piece_.start);
  }
  void endSpacedRun() {
    if (spacedRun_.size() >= 3)
      for (std::size_t k = 1; k < spacedRun_.size(); ++k) run_.mark(spacedRun_[k], WordSeams::spaced);
    spacedRun_.clear();
  }
  enum class Kind : unsigned char { other, letter, digit, mark };
  static Kind asciiKind(UChar32 c) {
    return (c >= 'a' && c <= 'z') ? Kind::letter : (c >= '0' && c <= '9') ? Kind::digit : Kind::other;
  }
  bool marked_;
  bool identifiers_;
  bool roughBreaks_;
  WordSeams out_;
  SeamRun run_;  // out_.joined and out_.seams as they grow
  Piece piece_;                       // the words form's piece being read
  std::vector<std::size_t> spacedRun_;  // the starts of the one-character pieces in a row
  int32_t unit_ = 0;
  std::vector<std::pair<std::size_t, int32_t>> guessed_;  // joined byte, folded unit
  bool started_ = false;
  bool lastSearch_ = false;
  bool lastSpaceless_ = false;
  bool lastMayBreak_ = false;
  Kind lastKind_ = Kind::other;
  Kind lastAscii_ = Kind::other;  // the last kept character's kind when it is ASCII
  bool lastPlainSpaceless_ = false;  // the last kept character is a Han or kana letter
  bool lastHangul_ = false;          // the last kept character is a Hangul syllable
  Script lastScript_ = Script::none;
  int runSpacing_ = 0;  // the spaces between the letters of the spaced run
  // What lies between the last kept character and the next.
  int skipped_ = 0;
  UChar32 firstSkipped_ = 0, lastSkipped_ = 0;
  bool onlySpaces_ = true;  // nothing but spaces and tabs skipped
  bool white_ = false, lineBreak_ = false, dashes_ = false, hyphenated_ = true, ended_ = false;
};

bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

// Whether a lower-case "s" after a run of two or more capitals is the plural ending of
// an acronym ("URLs", "IRONPIKEs"): no lower-case letter follows it.
bool pluralEnding(UChar32 s, char next) { return s == U's' && !isLowerAscii(next); }

// The text in UTF-16 with caseSeamMark written before each letter a case change falls
// before: after a lower-case letter ("Ironpike|Client"), before the last capital of a
// run of them that a lower-case letter follows ("HTTP|Server"), and before the plural
// "s" of such a run ("URL|s"). Marks ride with the letter before them.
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
      if (last == Case::upper && upperRun >= 2) {
        if (pluralEnding(c, i < length ? static_cast<char>(bytes[i]) : ' '))
          out.push_back(static_cast<char16_t>(caseSeamMark));
        else
          out.insert(out.begin() + static_cast<std::ptrdiff_t>(lastUpperAt), static_cast<char16_t>(caseSeamMark));
      }
      upperRun = 0;
    } else {
      upperRun = 0;
    }
    last = now;
    put(c);
  }
  return icu::UnicodeString(out.data(), static_cast<int32_t>(out.size()));
}

bool asciiAlnum(char32_t u) { return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z'); }
bool asciiHex(char32_t u) { return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'f'); }

// Where a token that identifier joints do not cut ends, when one begins at `i` (the
// first letter or digit of a run): a hexadecimal run of 7 or more digits with letters
// and digits both in it ("3ed47a1c", "0x1bea05ff"), a UUID, or a colour after "#"
// ("#1bea05"). `i` itself when none does. Case seams in the units are looked through.
template <class Unit>
std::size_t tokenEnd(const Unit* s, std::size_t n, std::size_t i) {
  const auto at = [&](std::size_t k) -> char32_t {
    return k < n ? static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(s[k])) : 0;
  };
  const auto skipSeams = [&](std::size_t k) {
    while (k < n && at(k) == static_cast<char32_t>(caseSeamMark)) ++k;
    return k;
  };
  // A run of hexadecimal digits from k: its end, its length, whether it mixes letters and digits.
  struct Run {
    std::size_t end;
    std::size_t length;
    bool mixed;
  };
  const auto hexRun = [&](std::size_t k) {
    Run r{k, 0, false};
    bool letters = false, digits = false;
    for (k = skipSeams(k); asciiHex(at(k)); k = skipSeams(k + 1)) {
      ++r.length;
      (at(k) <= '9' ? digits : letters) = true;
      r.end = k + 1;
    }
    r.mixed = letters && digits;
    return r;
  };
  const auto endsRun = [&](std::size_t k) { return !asciiAlnum(at(skipSeams(k))); };
  // A UUID: 8-4-4-4-12 digits.
  {
    std::size_t k = i;
    bool uuid = true;
    for (std::size_t group : {8u, 4u, 4u, 4u, 12u}) {
      const Run r = hexRun(k);
      if (r.length != group) {
        uuid = false;
        break;
      }
      k = r.end;
      if (group != 12) {
        if (at(k) != '-') {
          uuid = false;
          break;
        }
        ++k;
      }
    }
    if (uuid && endsRun(k)) return k;
  }
  // Hexadecimal groups joined by colons: an IPv6 address ("fe80::5ed0:1ff:fe23"), a MAC
  // address or a key's fingerprint ("1e:d0:4a:…"), three groups or more (or two around
  // "::"), each of 1 to 4 digits, with a digit among them or all of 2.
  {
    std::size_t k = i, groups = 0;
    bool digits = false, pairs = true, doubled = false;
    std::size_t end = i;
    for (;;) {
      const Run g = hexRun(k);
      if (g.length == 0 || g.length > 4) break;
      ++groups;
      end = g.end;
      pairs = pairs && g.length == 2;
      for (std::size_t d = k; d < g.end; ++d) digits = digits || (at(d) >= '0' && at(d) <= '9');
      if (at(g.end) != ':') break;
      k = g.end + 1;
      if (at(k) == ':') {
        doubled = true;
        ++k;
      }
    }
    if ((groups >= 3 || (groups == 2 && doubled)) && (digits || pairs) && endsRun(end)) return end;
  }
  std::size_t from = i;
  if (at(i) == '0' && (at(i + 1) | 0x20) == 'x' && asciiHex(at(i + 2))) from = i + 2;
  // git describe's abbreviated hash after its "g" ("v2.3.1-14-g3ed47a1").
  if ((at(i) == 'g' || at(i) == 'G') && asciiHex(at(i + 1))) {
    const Run g = hexRun(i + 1);
    if (g.mixed && endsRun(g.end) && (g.length >= 7 || (g.length >= 4 && i > 0 && at(i - 1) == '-'))) return g.end;
  }
  const Run r = hexRun(from);
  if (endsRun(r.end)) {
    if (from != i && r.length >= 2) return r.end;
    // A hash or an abbreviated one.
    if (r.mixed && r.length >= 5) return r.end;
    const std::size_t len = r.length;
    if (r.mixed && i > 0 && at(i - 1) == '#' && (len == 3 || len == 4 || len == 6 || len == 8)) return r.end;
    // A group of a hex dump (xxd's "7f45 4c46", hexdump's "7f 45"): 2 or 4 digits with
    // a group of as many next to it, one space apart.
    if (r.mixed && (len == 2 || len == 4)) {
      if (at(r.end) == ' ' && hexRun(r.end + 1).length == len && endsRun(hexRun(r.end + 1).end)) return r.end;
      if (i >= len + 1 && at(i - 1) == ' ') {
        std::size_t b = i - 1, back = 0;
        while (b > 0 && asciiHex(at(b - 1)) && back <= len) --b, ++back;
        if (back == len && (b == 0 || !asciiAlnum(at(b - 1)))) return r.end;
      }
    }
  }
  // A JSON web token: three base64url parts joined by dots, the first a JSON object's
  // encoding ("eyJ…"); the signature is as random as any hash, whatever its letters.
  if ((at(i) | 0x20) == 'e' && (at(skipSeams(i + 1)) | 0x20) == 'y' && (at(skipSeams(skipSeams(i + 1) + 1)) | 0x20) == 'j') {
    std::size_t k = i, parts = 1, inPart = 0;
    for (;; ++k) {
      const char32_t c = at(k);
      if (c == static_cast<char32_t>(caseSeamMark)) continue;
      if (asciiAlnum(c) || c == '_' || c == '-') {
        ++inPart;
        continue;
      }
      if (c == '.' && inPart > 0 && parts < 3) {
        ++parts;
        inPart = 0;
        continue;
      }
      break;
    }
    if (parts == 3 && inPart > 0) return k;
  }
  // An ETag or another pair of hexadecimal groups joined by a hyphen ("5ed0-5d3a2b1c"):
  // two groups or more of three digits or more, each holding a digit, nine in all.
  {
    std::size_t k = i, groups = 0, total = 0, end = i;
    bool mixed = false;
    for (;;) {
      const Run g = hexRun(k);
      bool digit = false;
      for (std::size_t d = k; d < g.end; ++d) digit = digit || (at(d) >= '0' && at(d) <= '9');
      if (g.length < 3 || !digit) break;
      ++groups;
      total += g.length;
      mixed = mixed || g.mixed;
      end = g.end;
      if (at(g.end) != '-') break;
      k = g.end + 1;
    }
    if (groups >= 2 && total >= 9 && mixed && endsRun(end)) return end;
  }
  // A base32 or bech32 run (an authenticator's secret "JBSWY3DPEHPK3PXP", a bech32
  // address "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq"): 16 letters and digits or more
  // of one case, digits in two places or more, and letters as random letters are, with
  // few vowels (words, and the names an identifier is made of, are over a quarter vowels).
  {
    std::size_t alnums = 0, letters = 0, vowels = 0, digitRuns = 0;
    bool upper = false, lower = false, lastDigit = false, seam = false;
    std::size_t k = i;
    for (;; ++k) {
      const char32_t c = at(k);
      if (c == static_cast<char32_t>(caseSeamMark)) {
        seam = true;
        break;
      }
      if (!asciiAlnum(c)) break;
      ++alnums;
      const bool digit = c <= '9';
      if (digit && !lastDigit) ++digitRuns;
      lastDigit = digit;
      if (digit) continue;
      ++letters;
      (c <= 'Z' ? upper : lower) = true;
      const char32_t l = c | 0x20;
      vowels += l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u';
    }
    if (!seam && alnums >= 16 && !(upper && lower) && digitRuns >= 2 && vowels * 100 < letters * 22) {
      while (at(k) == '=') ++k;
      return k;
    }
  }
  // A base64 or JWT run ("AAAAB3NzaC1yc2E…", "eyJhbGciOiJIUzI1NiJ9"): 16 letters and
  // digits or more, with '+', '/', '_', '-' and a closing '=' among them, read as random
  // text reads: of both cases, changing between upper case, lower case and digits at a
  // quarter of its characters, a lone lower-case letter between others now and then and
  // digits in two places or more. An identifier's CamelCase ("AnAppIsNamedByItsImage")
  // holds words of lower-case letters and no scattered digits. In a folded text the
  // capitals are gone, and a case seam stands for one.
  {
    std::size_t alnums = 0, changes = 0, lone = 0, digitRuns = 0, seams = 0;
    int lastClass = -1, beforeLast = -1;
    bool upper = false, lower = false, seamBefore = false;
    std::size_t end = i;
    const auto closeLower = [&](int next) {
      if (lastClass == 2 && beforeLast != 2 && next != 2) ++lone;
    };
    for (std::size_t k = i;; ++k) {
      const char32_t c = at(k);
      if (c == static_cast<char32_t>(caseSeamMark)) {
        ++seams;
        seamBefore = true;
        continue;
      }
      if (asciiAlnum(c)) {
        const int cls = c <= '9' ? 0 : (c <= 'Z' || seamBefore) ? 1 : 2;
        seamBefore = false;
        upper = upper || cls == 1;
        lower = lower || cls == 2;
        if (cls == 0 && lastClass != 0) ++digitRuns;
        if (lastClass >= 0 && cls != lastClass) ++changes;
        closeLower(cls);
        beforeLast = lastClass;
        lastClass = cls;
        ++alnums;
        end = k + 1;
      } else if ((c == '+' || c == '/' || c == '_' || c == '-') && asciiAlnum(at(skipSeams(k + 1)))) {
        continue;
      } else {
        break;
      }
    }
    closeLower(-1);
    while (at(end) == '=') ++end;
    if (alnums >= 16 && upper && lower && changes * 4 >= alnums && (lone * 24 >= alnums || seams * 8 >= alnums) &&
        digitRuns >= 2 && digitRuns * 32 >= alnums)
      return end;
  }
  return i;
}

// Where a run without white space that begins at `from` ends, when it is noise around a
// few letters rather than words joined by marks: 8 characters or more, 3 dots or more
// among them, letters and digits under half (a hex dump's character column,
// "D..H......E...D$"). `from` itself otherwise. The letters of such a run stand apart.
template <class Unit>
std::size_t noisyRunEnd(const Unit* s, std::size_t n, std::size_t from) {
  std::size_t k = from, letters = 0, dots = 0;
  for (; k < n; ++k) {
    const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(s[k]));
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) break;
    if (c == '.') ++dots;
    else if (c >= 0x80 || asciiAlnum(c)) ++letters;
  }
  const std::size_t length = k - from;
  return length >= 8 && dots >= 3 && letters * 2 < length ? k : from;
}

// Runs of letters and digits that are parts of one thing, not words, though nothing but
// white space or punctuation stands between them: the bytes of a hex dump's line, a
// colour ("color: #ada"), a semantic version's build part ("2.0.0-rc.1+ada7"). A run
// that begins inside the range returned is glued to a mark that is no word (see
// tokenGlue), so a rule never finds it as a word of its own. Each is asked for once, at
// a line's start, a "#" or a "+"; the answer is where the range ends (`i` for none).
template <class Unit>
std::size_t partsEnd(const Unit* s, std::size_t n, std::size_t i) {
  const auto at = [&](std::size_t k) -> char32_t {
    return k < n ? static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(s[k])) : 0;
  };
  const auto hexRunEnd = [&](std::size_t k) {
    while (asciiHex(at(k))) ++k;
    return k;
  };
  if (i == 0 || at(i - 1) == '\n') {
    // A hex dump's line: an offset of four hexadecimal digits or more (a digit among them),
    // an optional colon, then four groups or more of two or four digits, one or two spaces apart.
    std::size_t k = hexRunEnd(i);
    bool digit = false;
    for (std::size_t d = i; d < k; ++d) digit = digit || (at(d) >= '0' && at(d) <= '9');
    if (k - i < 4 || !digit) return i;
    if (at(k) == ':') ++k;
    std::size_t groups = 0, length = 0, end = i;
    for (;;) {
      std::size_t spaces = 0;
      while (at(k + spaces) == ' ' && spaces < 3) ++spaces;
      if (spaces == 0 || (groups > 0 && spaces > 2)) break;
      const std::size_t g = hexRunEnd(k + spaces);
      const std::size_t len = g - (k + spaces);
      if ((len != 2 && len != 4) || (length && len != length) || asciiAlnum(at(g))) break;
      length = len;
      ++groups;
      end = k = g;
    }
    return groups >= 4 ? end : i;
  }
  if (at(i - 1) == '#') {
    // A colour: 3, 4, 6 or 8 hexadecimal digits where a value stands (after ":", "=", "(",
    // ",", a quote, or white space after ":" or ","); "#ada" in prose is a hashtag.
    const std::size_t k = hexRunEnd(i);
    const std::size_t len = k - i;
    if ((len != 3 && len != 4 && len != 6 && len != 8) || asciiAlnum(at(k)) || i < 2) return i;
    std::size_t b = i - 2;
    const auto value = [](char32_t c) { return c == ':' || c == '=' || c == '(' || c == ',' || c == '"' || c == '\''; };
    if (value(at(b))) return k;
    if (at(b) != ' ' && at(b) != '\t') return i;
    while (b > 0 && (at(b) == ' ' || at(b) == '\t')) --b;
    return (at(b) == ':' || at(b) == ',') ? k : i;
  }
  if (at(i - 1) == '+' && i >= 2) {
    // A semantic version's build part: after "1.2.3" (a pre-release part between).
    std::size_t b = i - 1;
    while (b > 0 && (asciiAlnum(at(b - 1)) || at(b - 1) == '.' || at(b - 1) == '-')) --b;
    if (at(b) == 'v' || at(b) == 'V') ++b;
    for (int part = 0; part < 3; ++part) {
      const std::size_t d = b;
      while (at(b) >= '0' && at(b) <= '9') ++b;
      if (b == d || (part < 2 && at(b++) != '.')) return i;
    }
    std::size_t k = i;
    while (asciiAlnum(at(k)) || at(k) == '.' || at(k) == '-') ++k;
    while (k > i && !asciiAlnum(at(k - 1))) --k;
    return k;
  }
  return i;
}

// Feeds the text's folded scalars to each walker given (one folding for both). With
// `rough`, a text of a script written without spaces is walked without its word breaks
// (see SeamWalker); the answer says whether they were left out.
// With `letters`, a walker that no needle of its form can be found for is dropped (set to
// null) before the walk, from the characters of the text as the walk reads them.
// `runsAtOnce`: the rest of a run of lower-case letters or of digits goes to the walkers
// at once; without it, one character at a time, as they must read it either way.
bool walkSeams(std::string_view text, SeamWalker*& plain, SeamWalker*& marked, bool identifiers, bool rough,
               const NeedleLetters* letters = nullptr, bool runsAtOnce = true) {
  // Inlined where it is called, as SeamWalker::add is: it runs for every character.
  const auto feed = [&](UChar32 c, bool atBreak, bool caseBreak, bool token) __attribute__((always_inline)) {
    if (plain) plain->add(c, atBreak, caseBreak, token);
    if (marked) marked->add(c, atBreak, caseBreak, token);
  };
  // Units [from, to) of `s`: ASCII lower-case letters or digits (`digits`), each after one
  // of its kind, with no break or case change before it; a token's parts from `tokenFrom`
  // to `tokenTo`. Each walker takes them at once where it can, one by one otherwise.
  const auto sameKind = [&](const auto* s, std::size_t from, std::size_t to, bool digits, std::size_t tokenFrom,
                            std::size_t tokenTo) __attribute__((always_inline)) {
    for (SeamWalker* w : {plain, marked}) {
      if (!w || w->addSameKind(s + from, to - from, digits)) continue;
      for (std::size_t k = from; k < to; ++k)
        w->add(static_cast<UChar32>(s[k]), false, false, k > tokenFrom && k < tokenTo);
    }
  };
  const auto narrow = [&](const auto& units, std::size_t n) {
    if (!letters) return;
    bool plainMay = plain != nullptr, markedMay = marked != nullptr;
    NeedleLetterScan::narrow(*letters, units, n, plainMay, markedMay);
    if (!plainMay) plain = nullptr;
    if (!markedMay) marked = nullptr;
  };
  if (isAscii(text)) {
    narrow(text.data(), text.size());
    if (!plain && !marked) return false;
    // No word boundary falls inside an ASCII run of letters and digits.
    const std::size_t n = text.size();
    // Whether a run is a token is asked only where a joint would fall inside it.
    std::size_t runStart = 0, tokenFrom = 0, tokenTo = 0, checkedRun = SIZE_MAX;
    bool lastAlnum = false;
    std::size_t wordFrom = 0, noisyCheckedFrom = SIZE_MAX, noisyTo = 0, partsTo = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char ch = text[i];
      const bool alnum = asciiAlnum(static_cast<unsigned char>(ch));
      bool glued = false;
      if (alnum && !lastAlnum && plain) {
        const char before = i > 0 ? text[i - 1] : '\n';
        if ((before == '\n' && asciiHex(static_cast<unsigned char>(ch))) || before == '#' || before == '+')
          partsTo = std::max(partsTo, partsEnd(text.data(), n, i));
        glued = i < partsTo;
      }
      if (ch == ' ' || (ch >= 0x09 && ch <= 0x0D)) {
        wordFrom = i + 1;
      } else if (!alnum && noisyCheckedFrom != wordFrom) {
        noisyCheckedFrom = wordFrom;
        noisyTo = noisyRunEnd(text.data(), n, wordFrom);
      }
      if (alnum && i < noisyTo && i > 0 && !asciiAlnum(static_cast<unsigned char>(text[i - 1]))) feed(' ', false, false, false);
      if (alnum && !lastAlnum) runStart = i;
      bool token = i > tokenFrom && i < tokenTo;
      bool caseBreak = false;
      if (identifiers && !token && lastAlnum) {
        // Inside a run (or at a hyphen after one): a case change, or a change between
        // letters and digits, is a joint unless the run is a token.
        const char before = text[i - 1];
        bool jointInRun = ch == '-' || ch == ':' || ch == '+' || ch == '/';
        if (alnum) {
          const char after = i + 1 < n ? text[i + 1] : ' ';
          if (isUpperAscii(ch))
            caseBreak = isLowerAscii(before) ||
                        (isUpperAscii(before) && isLowerAscii(after) && !pluralEnding(after, i + 2 < n ? text[i + 2] : ' '));
          else if (ch == 's')
            caseBreak = i > 1 && isUpperAscii(before) && isUpperAscii(text[i - 2]) && pluralEnding(U's', after);
          jointInRun = caseBreak || (ch <= '9') != (before <= '9');
        }
        if (jointInRun && checkedRun != runStart) {
          checkedRun = runStart;
          tokenFrom = runStart;
          tokenTo = tokenEnd(text.data(), n, runStart);
          token = i > tokenFrom && i < tokenTo;
        }
      }
      lastAlnum = alnum;
      if (token && !alnum) continue;  // a UUID, a colon-joined address or a base64 run is one token
      if (glued) [[unlikely]] plain->glue();
      feed(static_cast<unsigned char>(isUpperAscii(ch) ? ch - 'A' + 'a' : ch), false, token ? false : caseBreak, token);
      // The rest of a run of lower-case letters, or of digits, after this one: no joint,
      // token or case change falls inside it, and each walker takes it at once.
      if (runsAtOnce && (isLowerAscii(ch) || (ch >= '0' && ch <= '9'))) {
        const bool digits = ch <= '9';
        std::size_t k = i + 1;
        while (k < n && (digits ? text[k] >= '0' && text[k] <= '9' : isLowerAscii(text[k]))) ++k;
        if (k > i + 1) {
          sameKind(text.data(), i + 1, k, digits, tokenFrom, tokenTo);
          i = k - 1;
        }
      }
    }
    return false;
  }
  // withCaseSeams reads a malformed byte as U+FFFD itself, which is skipped as any
  // symbol is: the text needs no well-formed copy first.
  const icu::UnicodeString folded =
      identifiers ? searchFoldedUnits(withCaseSeams(text)) : searchFolded(wellFormed(text));
  narrow(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
  if (!plain && !marked) return false;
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
  {
    const char16_t* units = folded.getBuffer();
    const int32_t n = folded.length();
    for (int32_t i = 0; i < n && !spaceless;) {
      // Sixteen units below the Thai block at a time: the bulk of a text in an alphabet.
      if (n - i >= 16) {
        char16_t top = 0;
        for (int32_t k = 0; k < 16; ++k) top = std::max(top, units[i + k]);
        if (top < 0x0E00) {
          i += 16;
          continue;
        }
      }
      // Latin, Greek, Cyrillic and the other alphabets, and the Hangul syllables, at once.
      for (const int32_t end = std::min(n, i + 16); i < end && !spaceless; ++i) {
        const char16_t u = units[i];
        if (u < 0x0E00 || (u >= 0xA000 && u < 0xD800)) continue;
        spaceless = mayBeSpaceless(u);
      }
    }
  }
  const bool roughly = rough && spaceless;
  if (roughly) {
    if (plain) plain->breakRoughly();
    if (marked) marked->breakRoughly();
  } else if (icu::BreakIterator* it = spaceless ? wordIterator() : nullptr) {
    it->setText(folded);
    std::vector<int32_t> taken;
    for (int32_t at = it->first(); at != icu::BreakIterator::DONE; at = it->next()) {
      if (breakInTraditional(folded, at, true)) breaks.push_back(at);
      else taken.push_back(at);
    }
    // Where the traditional reading took a break away it reads other words: the breaks
    // it has near there instead.
    if (!taken.empty()) {
      std::vector<int32_t> added;
      for (const int32_t at : taken)
        for (int32_t k = std::max(1, at - 2); k <= std::min(folded.length() - 1, at + 2); ++k)
          if (k != at && !std::binary_search(breaks.begin(), breaks.end(), k) && !it->isBoundary(k) &&
              breakInTraditional(folded, k, false))
            added.push_back(k);
      breaks.insert(breaks.end(), added.begin(), added.end());
      std::sort(breaks.begin(), breaks.end());
      breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    }
  }
  std::size_t nextBreak = 0;
  bool caseBreak = false;
  const char16_t* units = folded.getBuffer();
  const int32_t length = folded.length();
  const auto n = static_cast<std::size_t>(length);
  // Whether a run of ASCII letters and digits is a token is asked only where a joint
  // would fall inside it.
  std::size_t runStart = 0, tokenFrom = 0, tokenTo = 0, checkedRun = SIZE_MAX;
  bool lastAlnum = false;
  UChar32 last = 0;
  std::size_t wordFrom = 0, noisyCheckedFrom = SIZE_MAX, noisyTo = 0, partsTo = 0;
  for (int32_t i = 0; i < length;) {
    bool atBreak = false;
    if (!breaks.empty()) {
      while (nextBreak < breaks.size() && breaks[nextBreak] < i) ++nextBreak;
      atBreak = nextBreak < breaks.size() && breaks[nextBreak] == i;
    }
    const auto at = static_cast<std::size_t>(i);
    UChar32 c;
    U16_NEXT(units, i, length, c);
    if (c == caseSeamMark) {
      caseBreak = true;
      continue;
    }
    const bool alnum = c < 0x80 && asciiAlnum(static_cast<char32_t>(c));
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      wordFrom = static_cast<std::size_t>(i);
    } else if (!alnum && c < 0x80 && noisyCheckedFrom != wordFrom) {
      noisyCheckedFrom = wordFrom;
      noisyTo = noisyRunEnd(units, n, wordFrom);
    }
    if (alnum && at < noisyTo && at > 0 && !(units[at - 1] < 0x80 && asciiAlnum(units[at - 1]))) feed(' ', false, false, false);
    if (alnum && !lastAlnum) runStart = at;
    bool glued = false;
    if (alnum && !lastAlnum && plain) {
      const char16_t before = at > 0 ? units[at - 1] : u'\n';
      if ((before == u'\n' && asciiHex(static_cast<char32_t>(c))) || before == u'#' || before == u'+')
        partsTo = std::max(partsTo, partsEnd(units, n, at));
      if (at < partsTo) {
        plain->glue();
        glued = true;
      }
    }
    bool token = at > tokenFrom && at < tokenTo;
    if (identifiers && !token && lastAlnum && checkedRun != runStart &&
        (c == '-' || c == ':' || c == '+' || c == '/' || caseBreak || (alnum && (c <= '9') != (last <= '9')))) {
      checkedRun = runStart;
      tokenFrom = runStart;
      tokenTo = tokenEnd(units, n, runStart);
      token = at > tokenFrom && at < tokenTo;
    }
    lastAlnum = alnum;
    last = c;
    if (token && !alnum) continue;  // a UUID, a colon-joined address or a base64 run is one token
    if (roughly && plain) plain->atUnit(static_cast<int32_t>(at));
    feed(c, token || glued ? false : atBreak, token ? false : caseBreak, token);
    caseBreak = false;
    // As in an ASCII text: the rest of a run of lower-case letters, or of digits, with no
    // case seam and, in a text read with its word breaks, no break inside it.
    if (runsAtOnce && breaks.empty() && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      const bool digits = c <= '9';
      std::size_t k = static_cast<std::size_t>(i);
      while (k < n && (digits ? units[k] >= u'0' && units[k] <= u'9' : units[k] >= u'a' && units[k] <= u'z')) ++k;
      if (k > static_cast<std::size_t>(i)) {
        sameKind(units, static_cast<std::size_t>(i), k, digits, tokenFrom, tokenTo);
        i = static_cast<int32_t>(k);
        last = units[k - 1];
        if (roughly && plain) plain->atUnit(static_cast<int32_t>(k - 1));
      }
    }
  }
  if (roughly && plain) plain->keepLookups(folded);
  return roughly;
}

}  // namespace

WordSeams searchWordSeams(std::string_view text) {
  SeamWalker words(false, false, false);
  words.reserve(text.size());
  SeamWalker *plain = &words, *marked = nullptr;
  walkSeams(text, plain, marked, false, false);
  return words.finish();
}

WordSeams markedWordSeams(std::string_view text) {
  SeamWalker marks(true, false, false);
  marks.reserve(text.size());
  SeamWalker *plain = nullptr, *marked = &marks;
  walkSeams(text, plain, marked, false, false);
  return marks.finish();
}

TextSeams search_parts::walkedOneAtATime(std::string_view text, bool identifiers, bool rough) {
  SeamWalker words(false, identifiers, false), marks(true, identifiers, false);
  SeamWalker *plain = &words, *marked = &marks;
  TextSeams out;
  out.rough = walkSeams(text, plain, marked, identifiers, rough, nullptr, false);
  out.plain = words.finish();
  out.marked = marks.finish();
  return out;
}

TextSeams textSeams(std::string_view text, bool plain, bool marked, bool rough, const NeedleLetters* letters) {
  std::optional<SeamWalker> words, marks;
  if (plain) words.emplace(false, true, false).reserve(text.size());
  if (marked) marks.emplace(true, true, false).reserve(text.size());
  SeamWalker* wordsWalk = words ? &*words : nullptr;
  SeamWalker* marksWalk = marks ? &*marks : nullptr;
  TextSeams out;
  out.rough = walkSeams(text, wordsWalk, marksWalk, true, rough, letters);
  if (wordsWalk) out.plain = words->finish();
  if (marksWalk) out.marked = marks->finish();
  return out;
}

}  // namespace quorvan::text
