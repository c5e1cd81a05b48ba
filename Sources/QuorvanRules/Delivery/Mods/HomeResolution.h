// HomeResolution: which connected folder a working folder lies in. A connected folder
// pairs a folder on disk with the memory scope it maps to; the innermost folder that
// holds the working folder (itself or an ancestor) wins. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::rules {

struct ConnectedFolder {
  std::string folder;  // absolute folder on disk
  std::string path;    // the memory scope it maps to
  bool operator==(const ConnectedFolder&) const = default;
};

namespace HomeResolution {
std::optional<std::string> mappedFolder(const std::string& cwd, const std::vector<ConnectedFolder>& registry);
}  // namespace HomeResolution

}  // namespace quorvan::rules
