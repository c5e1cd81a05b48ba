#include "QuorvanEngine/Refs/CodexSession.h"

#include <vector>

#include "QuorvanEngine/Refs/internal/SessionHead.h"

namespace quorvan::engine {

using namespace sessionhead;

namespace CodexSession {

std::optional<std::string> sessionIDInFilename(std::string_view name) {
  if (!reftext::startsWith(name, "rollout-") || !reftext::endsWith(name, ".jsonl")) return std::nullopt;
  if (name.size() < 8 + 6) return std::nullopt;
  std::string_view stem = name.substr(8, name.size() - 8 - 6);
  auto sc = reftext::scalars(stem);
  if (sc.size() <= 36) return std::nullopt;
  std::string_view last = stem.substr(sc[sc.size() - 36].begin);
  if (!uuidShaped(last)) return std::nullopt;
  return std::string(last);
}

std::optional<std::string> sessionID(std::string_view head) { return metaField("id", head); }

std::optional<std::string> cwd(std::string_view head) {
  auto v = metaField("cwd", head);
  if (!v || !reftext::startsWith(*v, "/")) return std::nullopt;
  return v;
}

}  // namespace CodexSession

}  // namespace quorvan::engine
