// HomeResolution: which connected folder a working folder lies in. A connected folder
// pairs a folder on disk with the memory scope it maps to; the innermost folder that
// holds the working folder (itself or an ancestor) wins. Folders are compared in their
// canonical form, so "/a//b/" and "/a/b" are the same folder. Pure.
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
// The scope of the deepest mapped folder that is `cwd` or one of its ancestors; on a
// tie of equal canonical folders the earlier entry wins.
std::optional<std::string> mappedFolder(const std::string& cwd, const std::vector<ConnectedFolder>& registry);
// The declared path when there is one, else the mapped folder of `cwd`, else "/".
std::string resolve(const std::optional<std::string>& declared, const std::optional<std::string>& cwd,
                    const std::vector<ConnectedFolder>& registry);
}  // namespace HomeResolution

}  // namespace quorvan::rules
