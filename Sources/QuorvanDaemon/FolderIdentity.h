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
#include <vector>

namespace quorvan::daemon {

//
// The folder alone is not enough either: `rm -rf` unlinks the files inside before it
// removes the folder, and the store's open handles go on writing into a database (or its
// write-ahead log) that has no name any more while the folder still stands, for as long
// as the rest of the folder takes to remove. So the store's own files, named in `files`,
// are known by their device and inode too (a stat each: cheap enough before every
// acknowledged write). They are never opened here: a second handle on a database that
// SQLite locks would lose its locks when closed.
class FolderIdentity {
 public:
  // The folder at `path` now, held open, with the device and inode of each of `files`
  // (names inside it) that is there now; none when nothing, or no folder, is there.
  static std::optional<FolderIdentity> of(const std::string& path, const std::vector<std::string>& files = {});
  // Whether `path` still names this folder, it is still in the file system, and each
  // file held is still there under its name and is still the same file.
  bool isAt(const std::string& path) const;
  // The log's words for a folder that is no longer the one served: moved to `movedTo`
  // where it was found, else removed or replaced.
  static std::string goneLine(const std::string& path, const std::optional<std::string>& movedTo = std::nullopt);
  // How often the running daemon looks where nothing tells it of a change on disk.
  static constexpr int checkSeconds = 3;

 private:
  struct Handle;
  struct File {
    std::string name;
    unsigned long long device = 0, inode = 0;
  };
  FolderIdentity(std::shared_ptr<const Handle> handle, std::vector<File> files)
      : handle_(std::move(handle)), files_(std::move(files)) {}
  std::shared_ptr<const Handle> handle_;
  std::vector<File> files_;
};

}  // namespace quorvan::daemon
