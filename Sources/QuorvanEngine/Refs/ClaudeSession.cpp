#include "QuorvanEngine/Refs/ClaudeSession.h"

#include <vector>

#include "QuorvanEngine/Refs/internal/SessionHead.h"

namespace quorvan::engine {

using namespace sessionhead;

namespace ClaudeSession {

std::optional<std::string> sessionID(std::string_view head) {
  return firstField("sessionId", head, [](const std::string& v) { return !v.empty(); });
}

std::optional<std::string> cwd(std::string_view head) {
  return firstField("cwd", head, [](const std::string& v) { return reftext::startsWith(v, "/"); });
}

std::optional<std::string> title(std::string_view head) {
  std::optional<std::string> found;
  for (auto line : lines(head)) {
    if (line.find("\"type\":\"custom-title\"") == std::string_view::npos) continue;
    if (auto v = field(line, "customTitle")) {
      std::string t = unmarked(*v);
      if (!t.empty()) found = std::move(t);
    }
  }
  return found;
}

std::string projectSlug(std::string_view cwd) {
  std::string out;
  for (const auto& sc : reftext::scalars(cwd)) {
    if (reftext::isLetterOrDigit(sc.cp))
      out.append(cwd.substr(sc.begin, sc.end - sc.begin));
    else
      out.push_back('-');
  }
  return out;
}

}  // namespace ClaudeSession

}  // namespace quorvan::engine
