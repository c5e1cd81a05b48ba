#include "QuorvanFoundations/PrivateFiles.h"

#include "QuorvanFoundations/FileSeam.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::engine {

namespace {

[[noreturn]] void fail(int err, const std::string& what, const std::string& path) {
  throw SystemError(err, what + " " + path);
}

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = FileSeam::current().write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void PrivateFiles::createFolders(const std::string& path, mode_t mode) {
  if (path.empty()) fail(ENOENT, "cannot create folder", path);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "cannot create folder", path);
    return;
  }
  // Walk down from the first missing ancestor.
  std::vector<std::string> missing;
  std::string p = path;
  while (!p.empty() && p != "/" && p != "." && ::stat(p.c_str(), &st) != 0) {
    missing.push_back(p);
    std::string parent = parentOf(p);
    if (parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (FileSeam::current().makeFolder(*it, mode) != 0) {
      int err = errno;
      if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // raced
      fail(err, "cannot create folder", *it);
    }
  }
}

bool PrivateFiles::createExclusive(const std::string& path, mode_t mode) noexcept {
  int fd = FileSeam::current().openForWriting(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void PrivateFiles::writeAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string tmpl = path + ".tmp-XXXXXX";
  int fd = FileSeam::current().makeTemporary(tmpl, O_CLOEXEC);
  if (fd < 0) fail(errno, "cannot write", path);
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    fail(err, "cannot write", path);
  };
  if (::fchmod(fd, mode) != 0) abandon(errno);
  if (!writeAll(fd, bytes)) abandon(errno ? errno : EIO);
  if (FileSeam::current().sync(fd) != 0) abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    fail(err, "cannot write", path);
  }
  if (FileSeam::current().rename(tmpl, path) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    fail(err, "cannot write", path);
  }
  // Make the rename itself durable; a failure here does not undo the write.
  int dir = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void PrivateFiles::writePrivate(const std::string& path, std::string_view bytes) {
  createFolders(parentOf(path), folderMode);
  writeAtomically(path, bytes, fileMode);
}

std::optional<std::string> PrivateFiles::read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

std::optional<std::string> readBounded(const std::string& path, std::size_t maxBytes, bool ownerOnly) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes ||
      (ownerOnly && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::string> PrivateFiles::readRegular(const std::string& path, std::size_t maxBytes) {
  return readBounded(path, maxBytes, false);
}

std::optional<std::string> PrivateFiles::readOwnerOnly(const std::string& path, std::size_t maxBytes) {
  return readBounded(path, maxBytes, true);
}

std::optional<mode_t> PrivateFiles::modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

}  // namespace quorvan::engine
