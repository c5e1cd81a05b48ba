#include "QuorvanFoundations/QueryCap.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::text {

namespace {

bool isControl(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The longest prefix of at most `limit` bytes that ends on a scalar boundary, cut at
// its last white space when it has one.
std::string_view bytePrefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string_view head = text.substr(0, end);
  std::size_t lastBlank = std::string_view::npos;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') lastBlank = i;
  }
  return lastBlank == std::string_view::npos || lastBlank == 0 ? head : head.substr(0, lastBlank);
}

}  // namespace

QueryCap::Capped QueryCap::apply(std::string_view query) {
  std::string clean;
  clean.reserve(std::min(query.size(), maxBytes * 2));
  for (char32_t c : scalars(query.substr(0, std::min(query.size(), maxBytes * 4)))) {
    appendScalar(clean, isControl(c) ? U' ' : c);
  }
  Capped out;
  out.cut = query.size() > maxBytes * 4;
  std::string_view kept = bytePrefix(clean, maxBytes);
  if (kept.size() < clean.size()) out.cut = true;

  std::unordered_set<std::string> seen;
  for (std::string_view piece : words(kept)) {
    std::size_t fresh = 0;
    std::vector<std::string> tokens = searchWords(piece);
    for (const auto& t : tokens) fresh += seen.contains(t) ? 0 : 1;
    if (!seen.empty() && seen.size() + fresh > maxWords) {
      kept = kept.substr(0, static_cast<std::size_t>(piece.data() - kept.data()));
      out.cut = true;
      break;
    }
    for (auto& t : tokens) seen.insert(std::move(t));
  }
  out.text = std::string(trimmed(kept, Trim::whiteSpace));
  if (out.cut) return out;
  out.text = std::string(kept);
  return out;
}

std::string QueryCap::notice() {
  return "The query was cut: only its first " + std::to_string(maxWords) + " different words (at most " +
         std::to_string(maxBytes) + " bytes) were searched.";
}

}  // namespace quorvan::text
