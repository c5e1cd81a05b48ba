// FolderIdentity: the folder a path named when the daemon opened its store there, held
// open, so that a data folder removed, renamed away or replaced under the running daemon
// is told from the one it serves: the store's handles would go on writing into files
// nobody can reach again, and each acknowledged write would be lost. The folder is held
// by an open handle because a name and an inode number are not enough: a folder removed
// and made again at once may be handed the inode the old one had, while one still held
// open keeps its own. Values (copies share the handle); any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quorvan::daemon {

class FolderIdentity {
 public:
  // The folder at `path` now, held open; none when nothing, or no folder, is there.
  static std::optional<FolderIdentity> of(const std::string& path);
  // Whether `path` still names this folder, and it is still in the file system.
  bool isAt(const std::string& path) const;
  // The log's words for a folder that is no longer the one served.
  static std::string goneLine(const std::string& path);
  // How often the running daemon looks.
  static constexpr int checkSeconds = 3;

 private:
  struct Handle;
  explicit FolderIdentity(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<const Handle> handle_;
};

}  // namespace quorvan::daemon
