#include "QuorvanFoundations/Error.h"
#include "QuorvanKit/ExportedScreens.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Uuid.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit {

ExportedScreensFailure ExportedScreensFailure::notAFolder(const std::string& path) {
  return {Kind::notAFolder, path, 0, path + " is not a plain folder; nothing is written through it"};
}

ExportedScreensFailure ExportedScreensFailure::unwritable(const std::string& path, int error) {
  return {Kind::unwritable, path, error, "could not write " + path + ": " + std::strerror(error)};
}

std::string ExportedScreens::folderName(std::string_view stem) { return std::string(stem) + "-screens"; }
std::string ExportedScreens::folderName() { return folderName(wire::ClientInstance::logStem); }

std::optional<ExportedScreens> ExportedScreens::live() {
  std::string temporary;
  try {
    temporary = engine::UserFolders::current().temporaryFolder();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (temporary.size() < 2 || temporary.front() != '/') return std::nullopt;
  if (temporary.back() == '/') temporary.pop_back();
  return ExportedScreens{temporary + "/" + folderName()};
}

std::string ExportedScreens::cleanLabel(std::string_view label) {
  std::string out;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(label.size());
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(label.data()), i, length, c);
    if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0)
      out.append(label.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string ExportedScreens::fileName(std::int64_t moment, std::string_view window) {
  const std::string label = cleanLabel(window);
  return "moment-" + std::to_string(moment) + (label.empty() ? "" : "-" + label) + ".png";
}

void ExportedScreens::prepare() const {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw ExportedScreensFailure::unwritable(folder, errno);
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw ExportedScreensFailure::notAFolder(folder);
    return;
  }
  if (!S_ISDIR(st.st_mode)) throw ExportedScreensFailure::notAFolder(folder);
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    throw ExportedScreensFailure::unwritable(folder, errno);
}

std::string ExportedScreens::write(std::string_view png, std::int64_t moment, std::string_view window) const {
  prepare();
  const std::string name = fileName(moment, window);
  const std::string finalPath = folder + "/" + name;
  const std::string temporary = folder + "/." + name + "." + engine::Uuid::make();
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw ExportedScreensFailure::unwritable(temporary, errno);
  std::size_t done = 0;
  int error = 0;
  while (done < png.size()) {
    ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw quorvan::SystemError(error, "writing " + temporary);
  }
  if (::rename(temporary.c_str(), finalPath.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    throw ExportedScreensFailure::unwritable(finalPath, e);
  }
  return finalPath;
}

int ExportedScreens::clear() const {
  const auto slash = folder.rfind('/');
  if (slash == std::string::npos || folder.substr(slash + 1) != folderName()) return 0;
  const std::string parent = folder.substr(0, slash);
  if (parent.empty() || parent.front() != '/' || parent == "/") return 0;
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return 0;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  int removed = 0;
  if (errno == 0) {
    for (const auto& n : names) {
      struct stat st {};
      if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
      if (::unlinkat(dfd, n.c_str(), 0) == 0) ++removed;
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace quorvan::kit
