#include "QuorvanEngine/Refs/SessionCorrelation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <unicode/utf8.h>

#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

// Decoded in place: a transcript's 192 KiB would otherwise first become a vector of
// scalars many times its size.
std::vector<std::string> tokenize(std::string_view text) {
  std::string l = reftext::lower(text);
  std::vector<std::string> out;
  std::string current;
  const auto* p = reinterpret_cast<const std::uint8_t*>(l.data());
  const auto n = static_cast<std::int32_t>(l.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t begin = i;
    UChar32 cp;
    U8_NEXT(p, i, n, cp);
    if (cp < 0) cp = 0xFFFD;
    if (reftext::isLetterOrDigit(cp)) {
      current.append(l, static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The six-word runs as FNV-1a hashes of their text (the words joined by single spaces),
// sorted and unique. Hashed in place: no run is built as a string.
std::vector<std::uint64_t> runHashes(std::string_view text) {
  constexpr std::size_t k = 6;
  auto words = tokenize(text);
  std::vector<std::uint64_t> out;
  if (words.size() < k) return out;
  out.reserve(words.size() - k + 1);
  for (std::size_t i = 0; i + k <= words.size(); ++i) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t j = 0; j < k; ++j) {
      if (j) {
        h ^= static_cast<unsigned char>(' ');
        h *= 0x100000001b3ULL;
      }
      for (unsigned char c : words[i + j]) {
        h ^= c;
        h *= 0x100000001b3ULL;
      }
    }
    out.push_back(h);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string normalized(std::string_view text) {
  std::string l = reftext::lower(text);
  std::vector<std::string> pieces;
  std::string current;
  for (const auto& sc : reftext::scalars(l)) {
    if (reftext::isWhitespaceOrNewline(sc.cp)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(l, sc.begin, sc.end - sc.begin);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return text::joined(pieces, " ");
}

std::size_t letters(std::string_view text) {
  std::size_t n = 0;
  for (const auto& sc : reftext::scalars(text))
    if (reftext::isLetter(sc.cp) || sc.cp == ' ') ++n;
  return n;
}

}  // namespace

namespace SessionCorrelation {

Prepared prepare(Candidate candidate) {
  Prepared out;
  out.runs = runHashes(candidate.text);
  if (candidate.title && !candidate.title->empty()) out.normalizedTitle = normalized(*candidate.title);
  out.candidate = std::move(candidate);
  return out;
}

std::optional<std::string> resolvePrepared(std::string_view screenText, const std::vector<const Prepared*>& candidates) {
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates[0]->candidate.sessionID;
  auto screen = runHashes(screenText);
  std::string screenNorm = normalized(screenText);
  struct Scored {
    const Candidate* c;
    std::size_t overlap;
    bool titleHit;
  };
  auto better = [](const Scored& a, const Scored& b) {  // a better than b
    if (a.overlap != b.overlap) return a.overlap > b.overlap;
    if (a.titleHit != b.titleHit) return a.titleHit;
    if (a.c->mtime.seconds != b.c->mtime.seconds) return a.c->mtime.seconds > b.c->mtime.seconds;
    return a.c->sessionID < b.c->sessionID;
  };
  std::optional<Scored> best;
  for (const Prepared* p : candidates) {
    std::size_t overlap = 0;
    for (auto h : screen)
      if (std::binary_search(p->runs.begin(), p->runs.end(), h)) ++overlap;
    bool titleHit = p->normalizedTitle && screenNorm.find(*p->normalizedTitle) != std::string::npos;
    Scored s{&p->candidate, overlap, titleHit};
    if (!best || better(s, *best)) best = s;
  }
  if (best->overlap < 3) return std::nullopt;
  return best->c->sessionID;
}

std::optional<std::string> resolve(std::string_view screenText, const std::vector<Candidate>& candidates) {
  std::vector<Prepared> prepared;
  prepared.reserve(candidates.size());
  for (const auto& c : candidates) prepared.push_back(prepare(c));
  std::vector<const Prepared*> views;
  for (const auto& p : prepared) views.push_back(&p);
  return resolvePrepared(screenText, views);
}

}  // namespace SessionCorrelation

namespace SessionTitleOCR {

std::optional<std::string> topRowTitle(const std::vector<TextLine>& lines) {
  if (lines.empty()) return std::nullopt;
  const TextLine* top = &lines[0];
  for (const auto& l : lines)
    if (l.y < top->y) top = &l;
  const TextLine* pick = nullptr;
  std::size_t pickLetters = 0;
  for (const auto& l : lines) {
    if (std::fabs(l.y - top->y) > std::max(top->height, l.height)) continue;
    std::string_view trimmed = reftext::trimHorizontal(l.text);
    std::size_t chars = reftext::characterCount(trimmed);
    if (chars < 5) continue;
    if (static_cast<double>(letters(trimmed)) / static_cast<double>(chars) < 0.6) continue;
    std::size_t n = letters(l.text);
    if (!pick || n > pickLetters) {
      pick = &l;
      pickLetters = n;
    }
  }
  if (!pick) return std::nullopt;
  return std::string(reftext::trimHorizontal(pick->text));
}

std::optional<std::string> vote(const std::vector<std::optional<std::string>>& titles) {
  std::map<std::string, int> counts;
  int best = 0;
  for (const auto& t : titles)
    if (t) best = std::max(best, ++counts[*t]);
  for (const auto& t : titles)
    if (t && counts[*t] == best) return t;
  return std::nullopt;
}

}  // namespace SessionTitleOCR

}  // namespace quorvan::engine
