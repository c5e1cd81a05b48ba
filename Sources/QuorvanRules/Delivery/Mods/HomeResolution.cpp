#include "QuorvanRules/Delivery/Mods/HomeResolution.h"

namespace quorvan::rules::HomeResolution {

namespace {
std::string withoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

std::optional<std::string> mappedFolder(const std::string& cwd, const std::vector<ConnectedFolder>& registry) {
  const std::string here = withoutTrailingSlash(cwd);
  const ConnectedFolder* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& entry : registry) {
    std::string folder = withoutTrailingSlash(entry.folder);
    if (folder.empty()) continue;
    bool holds = here == folder || (here.size() > folder.size() && here.compare(0, folder.size(), folder) == 0 &&
                                    (folder == "/" || here[folder.size()] == '/'));
    if (holds && (best == nullptr || folder.size() > bestLength)) {
      best = &entry;
      bestLength = folder.size();
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->path;
}

}  // namespace quorvan::rules::HomeResolution
