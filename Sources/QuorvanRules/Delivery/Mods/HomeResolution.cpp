#include "QuorvanRules/Delivery/Mods/HomeResolution.h"

#include "QuorvanEngine/Notes/MemoryPath.h"

namespace quorvan::rules::HomeResolution {

std::optional<std::string> mappedFolder(const std::string& cwd, const std::vector<ConnectedFolder>& registry) {
  const std::string here = engine::MemoryPath::canonicalFolder(cwd);
  const ConnectedFolder* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& entry : registry) {
    const std::string folder = engine::MemoryPath::canonicalFolder(entry.folder);
    if (folder.empty()) continue;
    const std::string prefix = folder == engine::MemoryPath::root ? folder : folder + "/";
    bool holds = here == folder || here.starts_with(prefix);
    if (holds && (best == nullptr || folder.size() > bestLength)) {
      best = &entry;
      bestLength = folder.size();
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->path;
}

std::string resolve(const std::optional<std::string>& declared, const std::optional<std::string>& cwd,
                    const std::vector<ConnectedFolder>& registry) {
  if (declared) return *declared;
  if (cwd) {
    if (auto mapped = mappedFolder(*cwd, registry)) return *mapped;
  }
  return std::string(engine::MemoryPath::root);
}

}  // namespace quorvan::rules::HomeResolution
