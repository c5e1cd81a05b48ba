// RunbookFolder: where the runbooks of this installation are, found through the
// resource-bundle lookup (the engine's bundle in the install root, or beside the
// executable in a build tree). Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::resources {

// The "Runbooks" folder of the engine's resource bundle; absent when the bundle is
// not found.
std::optional<std::string> runbookFolder();
std::optional<std::string> runbookFolder(const std::vector<std::string>& roots);

}  // namespace quorvan::resources
