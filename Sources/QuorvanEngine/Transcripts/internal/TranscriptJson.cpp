#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::transcripts {

std::string trimmed(std::string_view text) { return text::wellFormed(text::trimmed(text)); }
std::string trimmedBlanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

std::vector<std::string> splitKeepingEmpty(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, p - start));
    start = p + 1;
  }
}

}  // namespace quorvan::engine::transcripts
