#include "QuorvanEditor/EditorStore.h"

namespace quorvan::editor {

std::vector<EditorScope> EditorStore::ancestors(std::string_view path) const {
  std::vector<EditorScope> out;
  if (path == "/") return out;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) pieces.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::string> candidates{"/"};
  std::string running;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    running += "/";
    running += pieces[i];
    candidates.push_back(running);
  }
  for (const auto& c : candidates) {
    if (const EditorScope* found = rootScope().find(c)) out.push_back(*found);
  }
  return out;
}

int EditorStore::observe(std::function<void()> changed) {
  const int token = ++nextToken_;
  listeners_.emplace(token, std::move(changed));
  return token;
}

void EditorStore::unobserve(int token) { listeners_.erase(token); }

void EditorStore::announce() {
  // A listener may unobserve (or observe) while we call: walk a copy of the tokens.
  std::vector<int> tokens;
  for (const auto& [token, fn] : listeners_) tokens.push_back(token);
  for (int token : tokens) {
    const auto found = listeners_.find(token);
    if (found != listeners_.end()) {
      auto fn = found->second;
      fn();
    }
  }
}

}  // namespace quorvan::editor
