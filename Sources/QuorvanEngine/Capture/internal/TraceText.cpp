#include "QuorvanEngine/Capture/internal/TraceText.h"

#include "QuorvanEngine/Notes/NoteText.h"

namespace quorvan::engine::internal {

std::size_t characters(std::string_view text) { return notetext::characterCount(text); }

std::string prefixCharacters(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t n = 0;
  for (auto& g : notetext::graphemes(text)) {
    if (n++ == count) break;
    out += g;
  }
  return out;
}

}  // namespace quorvan::engine::internal
