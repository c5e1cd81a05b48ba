// FileIdentity: which file a path names now, as its device and inode. A store's file
// removed, or another put in its place (a backup copied back), keeps its path but not
// its identity, so a reader or writer opened on the old file can tell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace quorvan::sql {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// None when nothing is at the path (or it cannot be looked at).
inline std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace quorvan::sql
