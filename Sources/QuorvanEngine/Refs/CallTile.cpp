#include "QuorvanEngine/Refs/CallTile.h"

#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine::CallTile {

bool isCountedHeading(std::string_view t) {
  if (!reftext::endsWith(t, ")")) return false;
  std::size_t open = t.rfind(" (");
  if (open == std::string_view::npos) return false;
  std::string_view inner = t.substr(open + 2, t.size() - 1 - (open + 2));
  return reftext::allAsciiDigits(inner);
}

std::optional<std::string> memberName(std::string_view line) {
  std::string_view t = reftext::trim(line);
  if (isCountedHeading(t)) return std::nullopt;
  if (reftext::endsWith(t, ")")) {
    std::size_t open = t.rfind(" (");
    if (open != std::string_view::npos) t = reftext::trim(t.substr(0, open));
  }
  std::size_t n = reftext::characterCount(t);
  if (n <= 1 || n > 40) return std::nullopt;
  std::string l = reftext::lower(t);
  if (reftext::contains(l, "members list") || reftext::endsWith(l, "members") || reftext::endsWith(l, "member"))
    return std::nullopt;
  for (std::string_view w : {"online", "offline", "idle", "do not disturb", "server owner", "participants"})
    if (l == w) return std::nullopt;
  if (reftext::startsWith(t, "Server Tag:")) return std::nullopt;
  return std::string(t);
}

}  // namespace quorvan::engine::CallTile
