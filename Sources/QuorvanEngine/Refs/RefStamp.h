// RefStamp and MomentRefs: the refs of what a moment is about. RefStamp stamps a
// folder or file inside a known repository with the repository's project and makes
// paths relative to its top-level folder; MomentRefs reads a page address into
// ticket, artifact and project refs. Pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Moment/Sub.h"
#include "QuorvanEngine/Refs/RepoIdentity.h"

namespace quorvan::engine {

namespace RefStamp {
// ["project:<host>/<path>", "firstcommit:<hash>"].
std::vector<std::string> folder(const RepoIdentity& repo);
Sub file(const RepoIdentity& repo, std::string_view absolutePath);
// The path relative to `root`; a path outside the root stays as given.
std::string relativePath(std::string_view path, std::string_view root);
// The folder a "cwd:" or "file:" ref is about (a bare file name's is ""); none for
// any other ref.
std::optional<std::string> folderOf(const std::string& ref);
}  // namespace RefStamp

namespace MomentRefs {
std::vector<std::string> fromURL(const std::optional<std::string>& url);
}  // namespace MomentRefs

}  // namespace quorvan::engine
