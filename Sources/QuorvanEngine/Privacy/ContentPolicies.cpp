#include "QuorvanEngine/Privacy/ContentPolicies.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unicode/uchar.h>

#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

struct WordList::Folded {
  text::WordSeams form;
  bool keepsMarks = false;
};

struct WordList::Letters {
  text::NeedleLetters needles;
  // The needles of two or three Latin letters ("ed", "kim"), which a text may spell out
  // in capitals, letter by letter: "E D", "K.I.M.", "E. D.".
  std::vector<std::string> spelled;
  // How far into a neighbouring line a rule found across a line's end may reach: the
  // part of it there (a phrase's other words, the rest of a word a hyphen at the line's
  // end cut) is shorter than the longest rule, by half again where its accents are
  // written apart from their letters, and a mark's room either side.
  std::size_t reach = 64;
};

namespace {

bool upperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool alnumAscii(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Whether the text spells out one of `spelled` in capitals, a letter at a time, the
// letters one space, a dot, or a dot and a space apart ("E D", "K.I.M.", "E. D."), the
// run standing alone (no letter or digit touching it, no more capitals spelled on).
// Lower-case letters so apart are code ("x.e.d", "e d" in a formula) and are left alone.
bool spellsOut(std::string_view text, const std::vector<std::string>& spelled) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (!upperAscii(text[i]) || (i > 0 && alnumAscii(text[i - 1])) || alnumAscii(text[i + 1])) continue;
    std::string letters(1, static_cast<char>(text[i] | 0x20));
    std::size_t k = i + 1;  // just after the last letter of the run
    for (;;) {
      std::size_t j = k;
      if (j < n && text[j] == '.') ++j;
      if (j < n && text[j] == ' ') ++j;
      if (j == k || j >= n || !upperAscii(text[j]) || (j + 1 < n && alnumAscii(text[j + 1]))) break;
      letters += static_cast<char>(text[j] | 0x20);
      k = j + 1;
      if (letters.size() > 3) break;
    }
    if (letters.size() >= 2 && letters.size() <= 3 &&
        std::find(spelled.begin(), spelled.end(), letters) != spelled.end())
      return true;
    i = k - 1;  // the run is read: the next starts after it
  }
  return false;
}

// Calls `each` with the runs of `read` that differ from `written`, line by line: a line
// of the reading that is no line of the written text, with the words of the line before
// and after it nearest to it, runs one line apart joined; stops when `each` answers
// true. A short text, or one half of whose lines changed, is one run, whole.
template <class Each>
void changedRuns(std::string_view written, std::string_view read, std::size_t nearBytes, Each&& each) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0;;) {
    const std::size_t end = read.find('\n', from);
    lines.push_back(read.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  constexpr std::size_t fewLines = 8;
  if (lines.size() < fewLines) {
    each(read);
    return;
  }
  // The written lines, each with where it first stands.
  std::unordered_map<std::string_view, std::size_t> kept;
  for (std::size_t from = 0;;) {
    const std::size_t end = written.find('\n', from);
    kept.emplace(written.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from), from);
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  std::vector<bool> changed(lines.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) count += (changed[i] = !kept.contains(lines[i])) ? 1 : 0;
  if (count * 2 >= lines.size()) {
    each(read);
    return;
  }
  const auto offset = [&](std::size_t i) { return static_cast<std::size_t>(lines[i].data() - read.data()); };
  for (std::size_t i = 0; i < lines.size();) {
    if (!changed[i]) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < lines.size() && (changed[last + 1] || (last + 2 < lines.size() && changed[last + 2]))) ++last;
    // Of the lines either side, the words nearest the run, as far as a rule may reach
    // (`nearBytes`): the whole of a neighbour would be read again for nothing. Cut at
    // white space, so that no word is read from its middle.
    std::size_t begin = offset(i), end = offset(last) + lines[last].size();
    // Of the run itself, what differs from the written lines between the same unchanged
    // lines, with the words either side as far as a rule may reach: what both hold alike,
    // with as much around it, was read as written already.
    const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    bool trimmedBegin = false, trimmedEnd = false;
    {
      const std::size_t writtenBegin = i > 0 ? kept.at(lines[i - 1]) + lines[i - 1].size() + 1 : 0;
      const std::size_t writtenEnd = last + 1 < lines.size() ? kept.at(lines[last + 1]) : written.size() + 1;
      if (writtenBegin <= written.size() && writtenEnd >= writtenBegin + 1) {
        const std::string_view was = written.substr(writtenBegin, writtenEnd - 1 - writtenBegin);
        const std::string_view now = read.substr(begin, end - begin);
        std::size_t prefix = 0;
        while (prefix < was.size() && prefix < now.size() && was[prefix] == now[prefix]) ++prefix;
        std::size_t suffix = 0;
        while (suffix + prefix < was.size() && suffix + prefix < now.size() &&
               was[was.size() - 1 - suffix] == now[now.size() - 1 - suffix])
          ++suffix;
        if (prefix > nearBytes) {
          const std::size_t from = begin + prefix - nearBytes;
          for (std::size_t k = from; k < begin + prefix; ++k)
            if (white(read[k])) {
              begin = k;
              trimmedBegin = true;
              break;
            }
        }
        if (suffix > nearBytes) {
          const std::size_t to = end - suffix + nearBytes;
          for (std::size_t k = to; k > end - suffix; --k)
            if (white(read[k - 1])) {
              end = k - 1;
              trimmedEnd = true;
              break;
            }
        }
      }
    }
    if (i > 0 && !trimmedBegin) {
      const std::size_t lineStart = offset(i - 1);
      std::size_t from = begin - 1 - std::min(nearBytes, begin - 1 - lineStart);
      if (from > lineStart) {
        const std::size_t space = read.find_first_of(" \t", from);
        from = space == std::string_view::npos || space >= begin ? begin - 1 : space;
      }
      begin = from;
    }
    if (last + 1 < lines.size() && !trimmedEnd) {
      const std::size_t lineEnd = offset(last + 1) + lines[last + 1].size();
      std::size_t to = std::min(lineEnd, end + 1 + nearBytes);
      if (to < lineEnd) {
        const std::size_t space = read.find_last_of(" \t", to);
        to = space == std::string_view::npos || space <= end ? end + 1 : space;
      }
      end = to;
    }
    if (each(read.substr(begin, end - begin))) return;
    i = last + 2;
  }
}

}  // namespace

WordList::WordList() = default;
WordList::WordList(const WordList&) = default;
WordList::WordList(WordList&&) noexcept = default;
WordList& WordList::operator=(const WordList&) = default;
WordList& WordList::operator=(WordList&&) noexcept = default;
WordList::~WordList() = default;

std::string WordList::normalize(std::string_view text) {
  std::string out;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (char32_t c : text::scalars(text::lower(text))) {
    if (text::isWhiteSpace(c)) {
      flush();
    } else {
      text::appendScalar(word, c);
    }
  }
  flush();
  return out;
}

std::string WordList::ruleText(std::string_view typed) {
  const auto quote = [](char32_t c) {
    const int type = text::category(c);
    return type == U_INITIAL_PUNCTUATION || type == U_FINAL_PUNCTUATION || c == U'"' || c == U'\'' || c == U'`' ||
           c == U'\u201A' || c == U'\u201E' || (c >= U'\u300C' && c <= U'\u300F') || c == U'\uFF02' || c == U'\uFF07';
  };
  const auto sentenceMark = [](char32_t c) {
    return std::u32string_view(U".,;:!?\u2026\u3002\uFF01\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F").find(c) != std::u32string_view::npos;
  };
  std::vector<char32_t> s = text::scalars(typed);
  std::size_t from = 0, to = s.size();
  while (from < to && (text::isWhiteSpace(s[from]) || quote(s[from]))) ++from;
  while (to > from && (text::isWhiteSpace(s[to - 1]) || quote(s[to - 1]) || sentenceMark(s[to - 1]))) --to;
  std::string out;
  for (std::size_t i = from; i < to; ++i) text::appendScalar(out, s[i]);
  return out;
}

WordList::WordList(const std::vector<std::string>& words) {
  for (const auto& w : words) {
    // Rules kept before they were trimmed on the way in match as they were meant.
    std::string n = normalize(ruleText(w));
    if (n.empty()) continue;
    // Read as search reads it: marks inside the needle separate its words ("o'brien" is
    // "O’Brien" and "o brien", "acme.corp" is "Acme Corp"). Marks at either end carry
    // its meaning instead: "c++" without them would be the word "c".
    text::WordSeams plain = text::searchWordSeams(n);
    text::WordSeams marked = text::markedWordSeams(n);
    const bool keepsMarks = plain.joined.empty() || marked.markedStart || marked.markedEnd;
    folded_.push_back(Folded{keepsMarks ? std::move(marked) : std::move(plain), keepsMarks});
    needles_.push_back(std::move(n));
  }
  auto letters = std::make_shared<Letters>();
  for (const auto& f : folded_) letters->needles.add(f.form, f.keepsMarks);
  std::size_t longest = 0;
  for (const auto& n : needles_) {
    longest = std::max(longest, n.size());
    if (n.size() >= 2 && n.size() <= 3 && std::all_of(n.begin(), n.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      letters->spelled.push_back(n);
  }
  letters->reach = std::min<std::size_t>(64, longest + longest / 2 + 2);
  letters_ = std::move(letters);
}

bool WordList::blocks(std::string_view text) const {
  if (needles_.empty() || text.empty()) return false;
  // The text as written and, when it differs, as read (escapes decoded, punycode in
  // Unicode): a word either reading shows is there.
  if (blocksReading(text)) return true;
  if (letters_ && !letters_->spelled.empty() && spellsOut(text, letters_->spelled)) return true;
  // The reading is read again only where it differs: a word both readings show was
  // looked for in the first. The runs of changed lines, each with the words either side
  // of it (a phrase may go on from one line into the next), are read in one pass, a
  // private-use letter between two runs standing for a word no rule holds, so that no
  // phrase is read across them. A text read in two charsets is read so in each.
  for (const std::string& read : text::textReadings(text)) {
    static constexpr std::string_view between = "\n\uE001\n";
    std::string runs;
    std::size_t count = 0;
    std::string_view only;
    changedRuns(text, read, letters_ ? letters_->reach : 64, [&](std::string_view run) {
      if (count++ == 0) {
        only = run;
        return false;
      }
      if (count == 2) runs.assign(only);
      runs += between;
      runs += run;
      return false;
    });
    if (count > 0 && blocksReading(count == 1 ? only : std::string_view(runs))) return true;
  }
  return false;
}

bool WordList::blocksReading(std::string_view text) const {
  bool plainNeeded = false, markedNeeded = false;
  for (const auto& f : folded_) (f.keepsMarks ? markedNeeded : plainNeeded) = true;
  // The text read once, in each form a needle needs; a text of a script written without
  // spaces without its word breaks, which cost more than the rest of the reading: the
  // words form looks up only those a needle's ends meet, and the marked form is read
  // again, exactly, only for a needle found in it. A form no needle's characters are all
  // in is not read at all.
  const text::TextSeams hay = text::textSeams(text, plainNeeded, markedNeeded, true, letters_ ? &letters_->needles : nullptr);
  bool markedAgain = false;
  for (const auto& f : folded_) {
    const auto& form = f.keepsMarks ? hay.marked : hay.plain;
    if (!form || !text::containsAtSeams(*form, f.form)) continue;
    if (!f.keepsMarks || !hay.rough) return true;
    markedAgain = true;
  }
  if (!markedAgain) return false;
  const text::TextSeams exact = text::textSeams(text, false, true);
  for (const auto& f : folded_)
    if (f.keepsMarks && text::containsAtSeams(*exact.marked, f.form)) return true;
  return false;
}

SwappableWords::SwappableWords(WordList list) : list_(std::make_shared<const WordList>(std::move(list))) {}

bool SwappableWords::blocks(std::string_view text) const {
  std::shared_ptr<const WordList> current;
  {
    std::lock_guard<std::mutex> hold(lock_);
    current = list_;
  }
  return current->blocks(text);
}

void SwappableWords::swap(WordList list) {
  auto fresh = std::make_shared<const WordList>(std::move(list));
  std::lock_guard<std::mutex> hold(lock_);
  list_.swap(fresh);
}

TopicExclusion::TopicExclusion(const std::set<std::string>& topics) {
  for (const auto& t : topics) topics_.insert(text::lower(t));
}

bool TopicExclusion::blocks(std::string_view text) const {
  const std::string lowered = text::lower(text);
  for (const auto& topic : topics_)
    if (lowered.find(topic) != std::string::npos) return true;
  return false;
}

}  // namespace quorvan::engine
