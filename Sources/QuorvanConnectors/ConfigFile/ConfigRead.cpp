#include "QuorvanConnectors/ConfigFile/ConfigRead.h"

#include <cerrno>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

namespace {
FileRead failed(int err) {
  FileRead r;
  r.kind = FileRead::Kind::failed;
  r.reason = text::lower(std::generic_category().message(err));
  return r;
}
}  // namespace

FileRead ConfigRead::read(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      // A dangling symbolic link is not "no file": something the user made is there.
      struct stat st {};
      if (err == ENOENT && ::lstat(path.c_str(), &st) == 0) return failed(ENOENT);
      return FileRead{};
    }
    return failed(err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failed(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    FileRead r;
    r.kind = FileRead::Kind::failed;
    r.reason = "this is not a regular file";
    return r;
  }
  if (static_cast<std::size_t>(st.st_size) > limit) {
    ::close(fd);
    FileRead r;
    r.kind = FileRead::Kind::failed;
    r.reason = "the file is larger than " + std::to_string(limit >> 20) + " MB";
    return r;
  }
  FileRead r;
  r.kind = FileRead::Kind::bytes;
  r.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    if (r.bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      FileRead big;
      big.kind = FileRead::Kind::failed;
      big.reason = "the file is larger than " + std::to_string(limit >> 20) + " MB";
      return big;
    }
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

bool ConfigRead::holds(const std::string& path, const std::string* expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    struct stat st {};
    return !expected && (errno == ENOENT || errno == ENOTDIR) && ::lstat(path.c_str(), &st) != 0;
  }
  struct stat st {};
  if (!expected || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) != expected->size()) {
    ::close(fd);
    return false;
  }
  char buf[1 << 16];
  std::size_t at = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || at + static_cast<std::size_t>(n) > expected->size() ||
        expected->compare(at, static_cast<std::size_t>(n), buf, static_cast<std::size_t>(n)) != 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return at == expected->size();
}

}  // namespace quorvan::connectors
