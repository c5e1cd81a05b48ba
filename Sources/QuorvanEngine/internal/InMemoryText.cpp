#include "QuorvanEngine/internal/InMemoryText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::inmem {
namespace {

// Decodes one scalar at `i`; malformed bytes come back as U+FFFD and advance by one.
UChar32 nextScalar(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

bool isWordChar(UChar32 c) {
  const int32_t mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string normaliseWord(std::string_view word) {
  const std::string low = text::lower(word);
  // Find the first and last word characters.
  size_t i = 0, first = std::string::npos, endOfLast = 0;
  while (i < low.size()) {
    const size_t here = i;
    const UChar32 c = nextScalar(low, i);
    if (isWordChar(c)) {
      if (first == std::string::npos) first = here;
      endOfLast = i;
    }
  }
  if (first == std::string::npos) return {};
  return low.substr(first, endOfLast - first);
}

std::vector<std::string> terms(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& w : text::words(text)) {
    std::string n = normaliseWord(w);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

bool hit(std::string_view text, const std::vector<std::string>& ts) {
  if (ts.empty()) return false;
  for (const auto& w : text::words(text)) {
    const std::string n = normaliseWord(w);
    if (n.empty()) continue;
    if (std::find(ts.begin(), ts.end(), n) != ts.end()) return true;
  }
  return false;
}

std::optional<std::string> windowedSnippet(std::string_view text, const std::vector<std::string>& ts) {
  const std::vector<std::string_view> words = text::words(text);
  const size_t count = words.size();
  size_t hitAt = count;
  for (size_t i = 0; i < count; ++i) {
    const std::string n = normaliseWord(words[i]);
    if (!n.empty() && std::find(ts.begin(), ts.end(), n) != ts.end()) {
      hitAt = i;
      break;
    }
  }
  if (hitAt == count) return std::nullopt;
  const size_t lo = hitAt >= 5 ? hitAt - 5 : 0;
  const size_t hi = std::min(count, hitAt + 7);
  std::string out;
  if (hitAt >= 6) out += "\u2026";
  for (size_t i = lo; i < hi; ++i) {
    if (i > lo) out += ' ';
    out += words[i];
  }
  if (hitAt + 7 < count) out += "\u2026";
  return out;
}

}  // namespace quorvan::engine::inmem
