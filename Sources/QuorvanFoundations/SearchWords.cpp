// The words a search matches on: a text's words (folded, cut at word boundaries, a
// Korean word also without its particles), the words run together, and the folded text
// with the way back to its source for highlighting.
#include "QuorvanFoundations/SearchWords.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/internal/SearchWordsParts.h"

namespace quorvan::text {

using namespace search_parts;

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

namespace {

constexpr UChar32 zeroWidthNonJoiner = 0x200C;

}  // namespace

int search_parts::particleCuts(std::string_view word, std::size_t (&cuts)[2]) {
  static constexpr std::string_view particles[] = {
      "에게서", "한테서", "으로서", "으로써", "이에요", "입니다", "에게", "한테", "께서", "에서", "으로", "까지",
      "부터", "처럼", "보다", "이랑", "하고", "이나", "이야", "예요", "이다", "께", "이", "가", "은", "는",
      "을", "를", "의", "와", "과", "도", "만", "로", "아", "야", "에", "랑", "님", "씨"};
  int n = 0;
  std::size_t end = word.size();
  while (n < 2) {
    std::size_t cut = 0;
    for (std::string_view p : particles) {
      if (p.size() < end && word.substr(0, end).ends_with(p)) {
        cut = end - p.size();
        break;
      }
    }
    if (cut == 0) break;
    cuts[n++] = cut;
    end = cut;
  }
  return n;
}

namespace {

// Whether a word is Hangul syllables only (their UTF-8 lead bytes are 0xEA to 0xED).
bool allHangul(std::string_view word) {
  if (word.empty() || word.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < word.size(); i += 3) {
    const auto lead = static_cast<unsigned char>(word[i]);
    if (lead < 0xEA || lead > 0xED) return false;
    const UChar32 c = ((lead & 0x0F) << 12) | ((static_cast<unsigned char>(word[i + 1]) & 0x3F) << 6) |
                      (static_cast<unsigned char>(word[i + 2]) & 0x3F);
    if (!hangulSyllable(c)) return false;
  }
  return true;
}

// Whether the two-byte letter at byte `at` of a word is one of the one-letter prefixes
// Arabic (و ف ب ك ل) or Hebrew (ו ה ב כ ל מ ש) writes onto the word after it, and the
// letter after it is of the same script.
bool semiticPrefixAt(std::string_view word, std::size_t at) {
  const auto letterAt = [&](std::size_t k) -> UChar32 {
    if (k + 2 > word.size()) return 0;
    const auto lead = static_cast<unsigned char>(word[k]), trail = static_cast<unsigned char>(word[k + 1]);
    if ((lead & 0xE0) != 0xC0 || (trail & 0xC0) != 0x80) return 0;
    return ((lead & 0x1F) << 6) | (trail & 0x3F);
  };
  const UChar32 c = letterAt(at), next = letterAt(at + 2);
  if (c == 0x0648 || c == 0x0641 || c == 0x0628 || c == 0x0643 || c == 0x0644) return next >= 0x0620 && next <= 0x064A;
  if (c == 0x05D5 || c == 0x05D4 || c == 0x05D1 || c == 0x05DB || c == 0x05DC || c == 0x05DE || c == 0x05E9)
    return next >= 0x05D0 && next <= 0x05EA;
  return false;
}

// The folded text; a zero-width non-joiner, which the folding drops, is kept where it
// stood, so that the word it joins can be read in its parts as well.
icu::UnicodeString searchFoldedKeepingJoiners(std::string_view text) {
  static constexpr std::string_view joiner = "\u200C";
  if (text.find(joiner) == std::string_view::npos) return searchFolded(text);
  icu::UnicodeString out;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(joiner, from);
    out.append(searchFolded(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
    if (at == std::string_view::npos) break;
    out.append(static_cast<UChar32>(zeroWidthNonJoiner));
    from = at + joiner.size();
  }
  return out;
}

void appendSearchWords(std::string_view text, std::vector<std::string>& out) {
  // In ASCII, word boundaries never fall inside a run of letters and digits and every
  // other character ends a word, so the runs are the words.
  if (isAscii(text)) {
    std::vector<std::string> runs = asciiRuns(text);
    if (out.empty()) out = std::move(runs);
    else out.insert(out.end(), std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
    return;
  }
  const icu::UnicodeString folded = searchFoldedKeepingJoiners(wellFormed(text));
  // A word is given whole; a Korean word also without the particles it ends with (a
  // search for "박서연" finds "박서연에게"), and a word a non-joiner joins also in its
  // parts (the Persian "چکش" in "چکش‌ها").
  const auto push = [&](std::string word) {
    if (!allHangul(word) || word.size() <= 3) {
      // An Arabic or Hebrew word also without the one or two one-letter prefixes written
      // onto it ("وسلمى" gives "سلمى", "ולדנה" "לדנה" and "דנה"), as a rule finds it.
      // Three letters at least are left, so a short word gives no letters that every
      // text holds.
      const bool prefixed = word.size() >= 8 && semiticPrefixAt(word, 0);
      if (!prefixed) {
        out.push_back(std::move(word));
        return;
      }
      out.push_back(word);
      for (std::size_t cut = 0; cut < 4 && word.size() >= cut + 8 && semiticPrefixAt(word, cut);) {
        cut += 2;
        out.push_back(word.substr(cut));
      }
      return;
    }
    // A Korean word, then every start of it of two syllables or more, longest first
    // (whatever endings follow a name, a search for it finds it, as a rule does), and its
    // first syllable where one of the listed particles follows it ("김이" gives "김").
    const std::size_t whole = word.size();
    std::size_t cuts[2];
    const int n = particleCuts(word, cuts);
    out.push_back(word);
    for (std::size_t end = whole - 3; end >= 6; end -= 3) out.push_back(word.substr(0, end));
    for (int k = 0; k < n; ++k)
      if (cuts[k] == 3) out.push_back(word.substr(0, 3));
    // Inside it, every run of two to five syllables that does not start it: a name in a
    // chat typed without spaces ("어제한지우랑밥먹었어" gives "한지우"), as a rule finds
    // it. A long run is read only so far, so a word costs a bounded number of entries.
    const std::size_t syllables = std::min<std::size_t>(whole / 3, 24);
    for (std::size_t from = 1; from + 2 <= syllables; ++from)
      for (std::size_t len = 2; len <= 5 && from + len <= syllables; ++len) out.push_back(word.substr(from * 3, len * 3));
  };
  auto emitRuns = [&](int32_t from, int32_t to) {
    std::string current, joined;
    bool split = false;
    for (int32_t i = from; i < to;) {
      const UChar32 c = folded.char32At(i);
      i += U16_LENGTH(c);
      if (isSearchScalar(c)) {
        appendScalar(current, static_cast<char32_t>(c));
        appendScalar(joined, static_cast<char32_t>(c));
        continue;
      }
      const bool joins = c == zeroWidthNonJoiner && !current.empty();
      if (!current.empty()) push(std::move(current));
      current.clear();
      if (joins) {
        split = true;
        continue;
      }
      if (split && !joined.empty()) push(std::move(joined));
      joined.clear();
      split = false;
    }
    if (!current.empty()) push(std::move(current));
    if (split && !joined.empty()) push(std::move(joined));
  };
  icu::BreakIterator* it = wordIterator();
  if (!it) {
    emitRuns(0, folded.length());
    return;
  }
  it->setText(folded);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    if (it->getRuleStatus() != UBRK_WORD_NONE) emitRuns(start, end);
  }
}

}  // namespace

std::vector<std::string> searchWords(std::string_view text) {
  std::vector<std::string> out;
  appendSearchWords(text, out);
  // The words of the text as read (escapes decoded, punycode in Unicode), in each of its
  // readings, that the text as written does not give, after them: a search for the word finds what the rules
  // would have matched.
  const std::vector<std::string> readings = textReadings(text);
  if (readings.empty()) return out;
  std::unordered_set<std::string> seen(out.begin(), out.end());
  for (const auto& read : readings) {
    std::vector<std::string> more;
    appendSearchWords(read, more);
    for (auto& w : more)
      if (seen.insert(w).second) out.push_back(std::move(w));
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
