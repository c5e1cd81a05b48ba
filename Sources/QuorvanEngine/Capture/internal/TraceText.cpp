#include "QuorvanEngine/Capture/internal/TraceText.h"

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::internal {

std::size_t characters(std::string_view text) { return text::characterCount(text); }

std::string prefixCharacters(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t n = 0;
  for (auto& g : text::graphemes(text)) {
    if (n++ == count) break;
    out += g;
  }
  return out;
}

}  // namespace quorvan::engine::internal
