#include "QuorvanDaemon/FolderIdentity.h"

#include <sys/stat.h>

namespace quorvan::daemon {

std::optional<FolderIdentity> FolderIdentity::of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool FolderIdentity::isAt(const std::string& path) const { return of(path) == *this; }

std::string FolderIdentity::goneLine(const std::string& path) {
  return "quorvan: STOP \u2014 Quorvan's data folder " + path +
         " was removed or replaced while Quorvan ran; the memory it held is gone from there. Writes are no longer "
         "acknowledged; starting again over what is there now (exit 1)";
}

}  // namespace quorvan::daemon
