#include "QuorvanEngine/Notes/MemoryPath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <unicode/uchar.h>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {
namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::vector<std::string> splitDroppingEmpty(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) out.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string MemoryPath::cleanSegment(std::string_view piece) {
  std::string out;
  bool lastWasSeparator = false;
  // Compatibility forms first, so a letter written as a ligature, in full width or as a
  // styled letter files as the plain letters it stands for ("\xEF\xAC\x81le" is "file", not "le").
  for (const std::string& ch : text::graphemes(text::lower(text::nfkc(piece)))) {
    if (ch.size() == 1 && isAsciiAlnum(ch[0])) {
      out += ch[0];
      lastWasSeparator = false;
    } else if (!out.empty() && !lastWasSeparator) {
      out += '-';
      lastWasSeparator = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::vector<std::string> MemoryPath::cleanedSegments(std::string_view path) {
  std::vector<std::string> pieces;
  for (const auto& raw : splitDroppingEmpty(text::wellFormed(text::trimmed(path, text::Trim::spacesAndTabs)))) {
    std::string cleaned = cleanSegment(raw);
    if (!cleaned.empty()) pieces.push_back(std::move(cleaned));
  }
  return pieces;
}

MemoryPath::Normalized MemoryPath::normalize(std::string_view path) {
  const std::string trimmed = text::wellFormed(text::trimmed(path, text::Trim::spacesAndTabs));
  std::vector<std::string> pieces = cleanedSegments(trimmed);
  if (pieces.size() > maxDepth) pieces.resize(maxDepth);
  std::string result = pieces.empty() ? std::string(root) : "/" + text::joined(pieces, "/");
  const bool changed = result != trimmed;
  return {std::move(result), changed};
}

std::vector<std::string> MemoryPath::segments(std::string_view path) { return splitDroppingEmpty(path); }

std::vector<std::string> MemoryPath::prefixLevels(std::string_view path) {
  std::vector<std::string> out{std::string(root)};
  std::string running;
  for (const auto& seg : segments(path)) {
    running += "/" + seg;
    out.push_back(running);
  }
  return out;
}

std::optional<std::string> MemoryPath::nearestExisting(std::string_view path, const std::vector<std::string>& existing) {
  const auto target = segments(path);
  std::optional<std::string> best;
  std::size_t bestScore = 0, bestDepth = 0;
  for (const auto& candidate : existing) {
    if (candidate == path || candidate == root) continue;
    const auto segs = segments(candidate);
    std::size_t score = 0;
    while (score < segs.size() && score < target.size() && segs[score] == target[score]) ++score;
    const bool better = !best || score > bestScore ||
                        (score == bestScore && (segs.size() < bestDepth || (segs.size() == bestDepth && candidate < *best)));
    if (better) {
      best = candidate;
      bestScore = score;
      bestDepth = segs.size();
    }
  }
  return best;
}

std::string MemoryPath::canonicalFolder(std::string_view folder) {
  const std::string trimmed = text::wellFormed(text::trimmed(folder, text::Trim::spacesAndTabs));
  const auto pieces = splitDroppingEmpty(trimmed);
  if (!pieces.empty()) return (trimmed.front() == '/' ? "/" : "") + text::joined(pieces, "/");
  if (trimmed.find('/') != std::string::npos) return std::string(root);
  return trimmed;
}

std::optional<std::string> MemoryPath::legalKind(std::string_view kind) {
  std::string cleaned = text::lower(text::trimmed(kind));
  if (cleaned.empty() || cleaned.front() == '-' || cleaned.back() == '-') return std::nullopt;
  for (char c : cleaned)
    if (!isAsciiAlnum(c) && c != '-') return std::nullopt;
  return cleaned;
}

std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value parses.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

std::optional<std::int64_t> filterInteger(const FilterValue& value) {
  if (const auto* s = value.stringValue()) return parseDecimalInt64(*s);
  if (const auto* n = value.numberValue()) {
    if (std::isnan(*n)) return std::nullopt;
    const double t = std::trunc(*n);
    // [-2^63, 2^63): both bounds are exact doubles.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }
  return std::nullopt;
}

std::optional<std::int64_t> MemoryPath::rulesFileRev(const Note& note) {
  auto it = note.filters.find(std::string(rulesFileRevKey));
  if (it == note.filters.end()) return std::nullopt;
  auto rev = filterInteger(it->second);
  if (!rev || *rev < 1 || *rev > std::numeric_limits<std::int64_t>::max() - 1) return std::nullopt;
  return rev;
}

namespace {

// The left-to-right, right-to-left and Arabic letter marks: in Hebrew or Arabic text
// they place a full stop, a number or a quoted Latin word on the side the writer meant,
// so there they are part of the text. In text with no right-to-left letter they carry
// nothing and only hide.
bool isDirectionMark(char32_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

bool holdsRightToLeft(const std::vector<char32_t>& all) {
  return std::any_of(all.begin(), all.end(), [](char32_t c) {
    if (isDirectionMark(c)) return false;  // the marks themselves are no right-to-left text
    const auto d = u_charDirection(static_cast<UChar32>(c));
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
  });
}

// The controls that reorder or hide text without being part of it: the bidirectional
// embeddings, overrides and isolates (a right-to-left override can make a stored memory
// read differently from what it says), the direction marks outside right-to-left text,
// the C0 controls other than tab and line feed, DEL and the C1 controls (which draw as
// empty boxes). Joiners, non-joiners and soft hyphens are part of how words are spelled
// (Persian, Hindi, emoji sequences, hyphenation) and are kept.
bool dropped(char32_t c, bool marksKept) {
  if (c < 0x20) return c != U'\t' && c != U'\n';
  if (c >= 0x7F && c <= 0x9F) return true;
  if (isDirectionMark(c)) return !marksKept;
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Blank at an end: white space, or an invisible format character that carries nothing
// there (a byte-order mark, a zero-width space), so a text of only those is empty.
bool blankAtEnd(char32_t c) { return text::isWhiteSpace(c) || text::category(c) == U_FORMAT_CHAR; }

}  // namespace

namespace {

// Controls that stand between words where a program meant a break: NUL (a C string's
// end, a list's separator), the vertical tab, form feed and the separators, and a
// carriage return not followed by a line feed. They become a space or a line break, so
// "before\0after" keeps two words.
std::optional<char32_t> breakFor(const std::vector<char32_t>& all, std::size_t i) {
  switch (all[i]) {
    case 0x00:
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
      return U' ';
    case 0x0D:
      return i + 1 < all.size() && all[i + 1] == U'\n' ? std::nullopt : std::optional<char32_t>(U'\n');
    default:
      return std::nullopt;
  }
}

// How many scalars from `i` make one terminal escape sequence (colours, cursor moves,
// titles), dropped whole with what it says rather than leaving "[31m" in the text: ESC
// "[" or the C1 CSI, parameters and a final byte; ESC "]" (or OSC) up to BEL or ESC "\";
// ESC and one more character. Zero when `i` starts none.
std::size_t escapeLength(const std::vector<char32_t>& all, std::size_t i) {
  const std::size_t n = all.size();
  const bool escPair = all[i] == 0x1B && i + 1 < n;
  const bool csi = (escPair && all[i + 1] == U'[') || all[i] == 0x9B;
  const bool osc = (escPair && all[i + 1] == U']') || all[i] == 0x9D;
  if (!csi && !osc) {
    if (all[i] != 0x1B) return 0;
    return escPair && all[i + 1] >= 0x20 && all[i + 1] < 0x7F ? 2 : 1;
  }
  std::size_t j = all[i] == 0x1B ? i + 2 : i + 1;
  if (csi) {
    while (j < n && all[j] >= 0x20 && all[j] <= 0x3F) ++j;  // parameters and intermediates
    if (j < n && all[j] >= 0x40 && all[j] <= 0x7E) return j + 1 - i;
    return j - i;  // unterminated: what it opened goes, the text after stays
  }
  // A title or link: up to BEL or ESC "\", within a bound so an unterminated one
  // cannot eat the text after it.
  for (std::size_t k = j; k < n && k < j + 512; ++k) {
    if (all[k] == 0x07 || all[k] == 0x9C) return k + 1 - i;
    if (all[k] == 0x1B && k + 1 < n && all[k + 1] == U'\\') return k + 2 - i;
  }
  return j - i;
}

}  // namespace

namespace {

// The scalars kept, with the breaks that stood for controls; `removed` counts what went
// (an escape sequence as one).
std::vector<char32_t> cleaned(const std::vector<char32_t>& all, std::size_t& removed) {
  std::vector<char32_t> kept;
  kept.reserve(all.size());
  const bool marksKept = holdsRightToLeft(all);
  for (std::size_t i = 0; i < all.size();) {
    if (const std::size_t esc = escapeLength(all, i)) {
      i += esc;
      ++removed;
      continue;
    }
    if (auto brk = breakFor(all, i)) {
      // One break where a control stood, none beside a break already there.
      const bool spaced = !kept.empty() && text::isWhiteSpace(kept.back());
      const bool spacedAfter = i + 1 < all.size() && text::isWhiteSpace(all[i + 1]);
      if (!spaced && !spacedAfter) kept.push_back(*brk);
      else if (*brk == U'\n' && !kept.empty() && kept.back() == U' ') kept.back() = U'\n';
      ++i;
      ++removed;
      continue;
    }
    if (!dropped(all[i], marksKept)) kept.push_back(all[i]);
    else if (!(all[i] == U'\r')) ++removed;  // a line feed's carriage return is no news
    ++i;
  }
  return kept;
}

}  // namespace

std::string NoteSanitizer::strip(std::string_view text) {
  std::size_t removed = 0;
  const std::vector<char32_t> kept = cleaned(text::scalars(text), removed);
  std::size_t begin = 0, end = kept.size();
  while (begin < end && blankAtEnd(kept[begin])) ++begin;
  while (end > begin && blankAtEnd(kept[end - 1])) --end;
  // A mark against the first or last visible character belongs to it (a right-to-left
  // mark after a closing full stop keeps the stop at the sentence's end).
  if (begin < end) {
    while (begin > 0 && isDirectionMark(kept[begin - 1])) --begin;
    while (end < kept.size() && isDirectionMark(kept[end])) ++end;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = begin; i < end; ++i) text::appendScalar(out, kept[i]);
  return out;
}

std::size_t NoteSanitizer::controls(std::string_view text) {
  std::size_t removed = 0;
  cleaned(text::scalars(text), removed);
  return removed;
}

bool KindFilter::inScope(std::string_view path, const std::optional<std::string>& prefix) {
  if (!prefix || *prefix == MemoryPath::root || path == *prefix) return true;
  return path.size() > prefix->size() && path.substr(0, prefix->size()) == *prefix && path[prefix->size()] == '/';
}

std::vector<std::pair<std::string, std::int64_t>> KindFilter::orderKindCounts(const std::map<std::string, std::int64_t>& counts) {
  std::vector<std::pair<std::string, std::int64_t>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return out;
}

}  // namespace quorvan::engine
