#include "QuorvanEngine/Transcribe/NameCensus.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <unicode/uchar.h>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

constexpr std::array<std::string_view, 40> chrome{
    "mute",     "unmute",  "audio", "video",    "chat",       "react",  "reactions", "share",  "participants", "view",
    "leave",    "meeting", "speaking", "recording", "record",  "more",   "end",       "host",   "tools",        "personal",
    "room",     "stop",    "start", "screen",   "gallery",    "speaker", "invite",   "security", "apps",       "whiteboard",
    "notes",    "captions", "raise", "hand",    "camera",     "mic",    "settings",  "waiting", "options",      "you"};

bool isUpper(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_UPPERCASE)) return true;
  return u_toupper(u) == u && u_tolower(u) != u;
}

bool isAlnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  const auto mask = U_GET_GC_MASK(u);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

bool NameCensus::isChrome(std::string_view lowerWord) {
  return std::find(chrome.begin(), chrome.end(), lowerWord) != chrome.end();
}

std::optional<std::string> NameCensus::glowName(std::string_view text) {
  const auto cs = text::scalars(text);
  std::vector<std::vector<char32_t>> words;
  std::vector<char32_t> cur;
  for (char32_t c : cs) {
    if (c == U' ' || c == U'\t') {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  if (words.empty()) return std::nullopt;

  std::string joined;
  for (const auto& w : words) {
    if (!text::isLetter(w.front()) || !isUpper(w.front())) return std::nullopt;
    std::size_t b = 0, e = w.size();
    while (b < e && !isAlnum(w[b])) ++b;
    while (e > b && !isAlnum(w[e - 1])) --e;
    if (b == e) return std::nullopt;
    std::string word;
    for (std::size_t i = b; i < e; ++i) text::appendScalar(word, w[i]);
    if (isChrome(text::lower(word))) return std::nullopt;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  const auto n = text::characterCount(joined);
  if (n < 2 || n > 60) return std::nullopt;
  return joined;
}

std::string NameCensus::normKey(std::string_view name) {
  std::string out;
  bool pendingSpace = false;
  for (char32_t c : text::scalars(text::lower(name))) {
    if (c != U'\t' && text::isSpaceOrTab(c)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (!text::isLetter(c)) continue;
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    text::appendScalar(out, c);
  }
  return out;
}

int NameCensus::levenshtein(std::string_view a, std::string_view b) {
  const auto x = text::graphemes(a);
  const auto y = text::graphemes(b);
  if (x.empty()) return static_cast<int>(y.size());
  if (y.empty()) return static_cast<int>(x.size());
  std::vector<int> prev(y.size() + 1), row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const int sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, sub});
    }
    std::swap(prev, row);
  }
  return prev[y.size()];
}

std::optional<std::string> GlowGeometry::nameInGlow(const GlowRect& glow, const std::vector<GlowNameBox>& names) {
  if (glow.count < greenMin) return std::nullopt;
  std::optional<std::string> best;
  long bestDist = 0;
  for (const auto& box : names) {
    auto name = NameCensus::glowName(box.text);
    if (!name) continue;
    const long dist = std::labs(static_cast<long>(box.x) - glow.x0) +
                      std::labs(static_cast<long>(box.y) + box.h - glow.y1);
    if (!best || dist < bestDist) {
      best = std::move(name);
      bestDist = dist;
    }
  }
  if (best && bestDist <= distMax) return best;
  return std::nullopt;
}

}  // namespace quorvan::engine
