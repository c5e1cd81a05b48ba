#include "QuorvanEngine/Moment/SessionRef.h"

namespace quorvan::engine::SessionRef {

namespace {

// Splits at ":" from the left into at most three pieces, skipping empty pieces; once
// two pieces are taken the rest (colons included) is the third, unless it is empty.
std::optional<Parts> parseMarked(std::string_view ref, std::string_view marker) {
  if (ref.size() <= marker.size() || ref.substr(0, marker.size()) != marker || ref[marker.size()] != ':')
    return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos <= ref.size() && pieces.size() < 3) {
    if (pieces.size() == 2) {
      std::string_view rest = ref.substr(pos);
      if (!rest.empty()) pieces.push_back(rest);
      break;
    }
    std::size_t colon = ref.find(':', pos);
    std::string_view piece = ref.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (pieces.size() != 3 || pieces[0] != marker || pieces[1].empty() || pieces[2].empty()) return std::nullopt;
  return Parts{std::string(pieces[1]), std::string(pieces[2])};
}

std::optional<Parts> firstMarked(const std::vector<std::string>& refs, std::string_view marker) {
  for (const auto& r : refs)
    if (auto p = parseMarked(r, marker)) return p;
  return std::nullopt;
}

}  // namespace

std::optional<Parts> parse(std::string_view ref) { return parseMarked(ref, "session"); }
std::optional<Parts> parseParent(std::string_view ref) { return parseMarked(ref, "parent"); }
std::optional<Parts> parseContinues(std::string_view ref) { return parseMarked(ref, "continues"); }

std::optional<Parts> first(const std::vector<std::string>& refs) { return firstMarked(refs, "session"); }
std::optional<Parts> parent(const std::vector<std::string>& refs) { return firstMarked(refs, "parent"); }
std::optional<Parts> continues(const std::vector<std::string>& refs) { return firstMarked(refs, "continues"); }

std::string parentRef(std::string_view tool, std::string_view session) {
  return "parent:" + std::string(tool) + ":" + std::string(session);
}
std::string continuesRef(std::string_view tool, std::string_view session) {
  return "continues:" + std::string(tool) + ":" + std::string(session);
}

}  // namespace quorvan::engine::SessionRef
