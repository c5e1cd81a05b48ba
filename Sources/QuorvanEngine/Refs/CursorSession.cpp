#include "QuorvanEngine/Refs/CursorSession.h"

#include <vector>

#include "QuorvanEngine/Refs/internal/SessionHead.h"

namespace quorvan::engine {

using namespace sessionhead;

namespace CursorSession {

std::optional<std::string> sessionIDInFilename(std::string_view name) {
  if (!reftext::endsWith(name, ".jsonl")) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 6);
  if (!uuidShaped(stem)) return std::nullopt;
  return std::string(stem);
}

std::optional<std::string> projectDir(std::string_view slug, const std::function<bool(const std::string&)>& isDir) {
  auto parts = reftext::split(slug, "-", false);
  if (parts.empty() || parts[0].empty()) return std::nullopt;
  std::vector<std::string> candidates{"/" + parts[0]};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::vector<std::string> next;
    for (const auto& c : candidates) {
      if (isDir(c)) next.push_back(c + "/" + parts[i]);
      next.push_back(c + "-" + parts[i]);
    }
    if (next.size() > 64) return std::nullopt;
    candidates = std::move(next);
  }
  std::vector<std::string> kept;
  for (const auto& c : candidates)
    if (isDir(c)) kept.push_back(c);
  if (kept.size() != 1) return std::nullopt;
  return kept[0];
}

}  // namespace CursorSession

}  // namespace quorvan::engine
