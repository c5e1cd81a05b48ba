#include "QuorvanDaemon/FolderIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvan::daemon {

struct FolderIdentity::Handle {
  int fd = -1;
  explicit Handle(int f) : fd(f) {}
  ~Handle() {
    if (fd >= 0) ::close(fd);  // a read-only folder handle: nothing to lose
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::optional<FolderIdentity> FolderIdentity::of(const std::string& path, const std::vector<std::string>& files) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto handle = std::make_shared<const Handle>(fd);
  std::vector<File> held;
  for (const auto& name : files) {
    struct stat st {};
    // Looked up in the folder held, so a file is never taken from another folder that
    // came to bear the name meanwhile.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      held.push_back({name, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)});
  }
  return FolderIdentity(std::move(handle), std::move(held));
}

bool FolderIdentity::isAt(const std::string& path) const {
  struct stat held {}, named {};
  if (::fstat(handle_->fd, &held) != 0 || held.st_nlink == 0) return false;  // removed
  if (::stat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  for (const auto& file : files_) {
    struct stat st {};
    if (::fstatat(handle_->fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // unlinked
    if (static_cast<unsigned long long>(st.st_dev) != file.device ||
        static_cast<unsigned long long>(st.st_ino) != file.inode)
      return false;  // replaced
  }
  return true;
}

std::string FolderIdentity::goneLine(const std::string& path, const std::optional<std::string>& movedTo) {
  if (movedTo)
    return "quorvan: STOP \u2014 Quorvan's data folder " + path + " was moved to " + *movedTo +
           " while Quorvan ran; the memory it holds is there, no longer where Quorvan serves it from. Writes are no "
           "longer acknowledged; starting again over what is there now (exit 1)";
  return "quorvan: STOP \u2014 Quorvan's data folder " + path +
         " was removed or replaced while Quorvan ran; the memory it held is gone from there. Writes are no longer "
         "acknowledged; starting again over what is there now (exit 1)";
}

}  // namespace quorvan::daemon
