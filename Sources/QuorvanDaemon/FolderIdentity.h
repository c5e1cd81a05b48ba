// FolderIdentity: which folder a path named when the daemon opened its store there (the
// file system and inode), so that a data folder removed, renamed away or replaced under
// the running daemon is told from the one it serves: the store's handles would go on
// writing into files nobody can reach again, and each acknowledged write would be lost.
// Values and stateless functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::daemon {

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;

  // The folder at `path` now; none when nothing, or no folder, is there.
  static std::optional<FolderIdentity> of(const std::string& path);
  // Whether `path` still names this folder.
  bool isAt(const std::string& path) const;
  // The log's words for a folder that is no longer the one served.
  static std::string goneLine(const std::string& path);
  // How often the running daemon looks.
  static constexpr int checkSeconds = 3;
};

}  // namespace quorvan::daemon
