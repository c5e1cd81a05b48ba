#include "QuorvanEngine/Notes/NoteCards.h"

#include <algorithm>

#include <unicode/utf8.h>

#include <unicode/uchar.h>

#include "QuorvanFoundations/WallClock.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"

namespace quorvan::engine {
namespace {

std::string joinWords(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

bool isJunkScalar(char32_t c) {
  const auto mask = U_MASK(text::category(c));
  return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

bool isJunkCharacter(const std::string& ch) {
  const auto cs = text::scalars(ch);
  return !cs.empty() && std::all_of(cs.begin(), cs.end(), isJunkScalar);
}

bool isNumericCharacter(const std::string& ch) {
  const auto cs = text::scalars(ch);
  if (cs.empty()) return false;
  return (U_MASK(text::category(cs.front())) & U_GC_N_MASK) != 0;
}

bool isHashLike(const std::string& word) {
  // Counted in characters; a hexadecimal word is ASCII, so bytes are characters.
  if (word.size() < 7 || word.size() > 40) return false;
  bool digit = false;
  for (char c : word) {
    const bool d = c >= '0' && c <= '9';
    const bool hex = d || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
    digit = digit || d;
  }
  return digit;
}

bool isNoise(const std::string& word) {
  if (word.empty()) return true;
  if (std::find(NoteCards::ceremonyWords.begin(), NoteCards::ceremonyWords.end(), word) != NoteCards::ceremonyWords.end())
    return true;
  return isHashLike(word) || NoteCards::isDate(word);
}

std::string stamp(Instant at) { return WallClock::dayString(at) + " " + WallClock::hhmm(at); }

}  // namespace

std::vector<std::string> NoteCards::words(std::string_view text, std::size_t limit) {
  std::vector<std::string> out;
  forEachWord(text, [&](std::string&& w) {
    out.push_back(std::move(w));
    return out.size() < limit;
  });
  return out;
}

void NoteCards::forEachWord(std::string_view text, const std::function<bool(std::string&&)>& take) {
  // Decoded a scalar at a time, so a caller that stops early never pays for the rest.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  std::string current;
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, n, c);
    const auto scalar = static_cast<char32_t>(c);
    if (text::isSpaceOrTab(scalar) || text::isLineBreak(scalar)) {
      if (!current.empty() && !take(std::move(current))) return;
      current.clear();
    } else {
      text::appendScalar(current, scalar);
    }
  }
  if (!current.empty()) take(std::move(current));
}

std::string NoteCards::title(const Note& note) {
  if (note.title) {
    std::string line = singleLine(*note.title);
    if (!line.empty()) return line;
  }
  return fallbackTitle(note.text);
}

std::string NoteCards::singleLine(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (char32_t c : text::scalars(text)) {
    if (text::category(c) == U_CONTROL_CHAR) {
      if (c == U'\t' || c == U'\n' || c == U'\r') folded += ' ';
      continue;
    }
    text::appendScalar(folded, c);
  }
  std::string joined;
  std::size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size() && folded[i] == ' ') ++i;
    std::size_t j = i;
    while (j < folded.size() && folded[j] != ' ') ++j;
    if (j > i) {
      if (!joined.empty()) joined += ' ';
      joined.append(folded, i, j - i);
    }
    i = j;
  }
  return text::wellFormed(text::trimmed(joined));
}

std::string NoteCards::trimPunctuation(std::string_view word) {
  const auto chars = text::graphemes(word);
  std::size_t b = 0, e = chars.size();
  while (b < e && isJunkCharacter(chars[b])) ++b;
  while (e > b && isJunkCharacter(chars[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) out += chars[i];
  return out;
}

bool NoteCards::isDate(std::string_view word) {
  const auto chars = text::graphemes(word);
  if (chars.size() < 10) return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isNumericCharacter(chars[i])) return false;
  return (chars[4] == "-" || chars[4] == "/") && chars[7] == chars[4];
}

std::string NoteCards::fallbackTitle(std::string_view text) {
  // Words are split off only until the title is full: a long note costs what a short
  // one does (a type listing titles every note of the type).
  std::vector<std::string> first;   // the first words, for a text that is all noise
  std::vector<std::string> picked;  // the words from the first that is not noise
  bool started = false;
  forEachWord(text, [&](std::string&& w) {
    std::string t = trimPunctuation(w);
    if (!started && !isNoise(t)) started = true;
    if (t.empty()) return true;
    if (started) {
      picked.push_back(std::move(t));
      return picked.size() < fallbackTitleWords;
    }
    if (first.size() < fallbackTitleWords) first.push_back(std::move(t));
    return true;
  });
  if (!started) picked = std::move(first);  // all noise: take the words as they come
  if (picked.empty()) return text::wellFormed(text::trimmed(text));
  return joinWords(picked, 0, picked.size());
}

std::string NoteCards::clampLine(std::string_view line) {
  const auto ws = words(line, cardWords + 1);
  if (ws.empty()) return "";
  if (ws.size() > cardWords) return joinWords(ws, 0, cardWords) + std::string(ellipsis);
  return joinWords(ws, 0, ws.size());
}

std::string NoteCards::gist(std::string_view text) {
  std::string first;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(start, nl - start);
    if (!text::trimmed(line, text::Trim::spacesAndTabs).empty()) {
      first = std::string(line);
      break;
    }
    start = nl + 1;
  }
  std::string clamped = clampLine(first);
  const bool multiline = text.find('\n') != std::string_view::npos;
  const bool endsWithEllipsis = clamped.size() >= ellipsis.size() &&
                                clamped.compare(clamped.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0;
  if (multiline && !endsWithEllipsis) clamped += ellipsis;
  return clamped;
}

std::optional<std::string> NoteCards::matched(std::string_view text, const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  const auto tokens = KeywordCorpus::tokenize(*query);
  if (tokens.empty()) return std::nullopt;
  const auto ws = words(text);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    const std::string lowered = text::lower(ws[i]);
    const bool hit = std::any_of(tokens.begin(), tokens.end(),
                                 [&](const std::string& t) { return lowered.find(t) != std::string::npos; });
    if (!hit) continue;
    const std::size_t n = ws.size();
    const std::size_t from = i >= 3 ? i - 3 : 0;
    const std::size_t e = i < 4 ? matchedWords : i + 5;
    const std::size_t to = std::min(n, e);
    std::string out = joinWords(ws, from, to);
    if (i >= 4) out = std::string(ellipsis) + out;
    if (e < n) out += ellipsis;
    return out;
  }
  return std::nullopt;
}

std::string NoteCards::cardWhen(const Note& note) {
  if (!note.editedAt) return WallClock::dayString(note.createdAt);
  return "edited " + WallClock::dayString(*note.editedAt);
}

std::string NoteCards::grabWhen(const Note& note) {
  std::string out = stamp(note.createdAt);
  if (note.editedAt) out += " \xC2\xB7 edited " + stamp(*note.editedAt);
  return out;
}

}  // namespace quorvan::engine
