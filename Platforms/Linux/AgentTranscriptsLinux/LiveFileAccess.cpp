#include "Platforms/Linux/AgentTranscriptsLinux/LiveFileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvan::live::files {

RegularFile::RegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);  // a failing close of a read-only handle loses nothing
    return;
  }
  fd_ = fd;
  size_ = static_cast<std::int64_t>(st.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);  // a failing close of a read-only handle loses nothing
}

namespace {
// One read of up to `limit` bytes at `offset`, retried only on interruption.
ssize_t readAt(int fd, std::string& out, std::size_t limit, std::int64_t offset) {
  out.resize(limit);
  ssize_t n;
  do {
    n = ::pread(fd, out.data(), limit, offset);
  } while (n < 0 && errno == EINTR);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n;
}
}  // namespace

std::optional<std::vector<std::string>> list(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<engine::TranscriptFileStamp> stamp(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  if (!S_ISREG(sx.stx_mode)) return std::nullopt;
  engine::TranscriptFileStamp s;
  s.inode = sx.stx_ino;
  s.mtimeSec = sx.stx_mtime.tv_sec;
  s.mtimeNsec = sx.stx_mtime.tv_nsec;
  s.size = static_cast<std::int64_t>(sx.stx_size);
  s.birthSec = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : 0;
  return s;
}

std::optional<std::string> head(const std::string& path, std::size_t bytes) {
  RegularFile f(path);
  if (!f.ok()) return std::nullopt;
  std::string out;
  if (readAt(f.fd(), out, bytes, 0) <= 0) return std::nullopt;
  return out;
}

std::optional<std::string> contents(const std::string& path, std::size_t cap) {
  RegularFile f(path);
  if (!f.ok() || static_cast<std::uint64_t>(f.size()) > cap) return std::nullopt;
  // Read one byte past the cap at most, so a file that grew since fstat is still
  // refused rather than read without end.
  std::string out, chunk;
  std::int64_t at = 0;
  while (out.size() <= cap) {
    ssize_t n = readAt(f.fd(), chunk, std::min<std::size_t>(1 << 16, cap + 1 - out.size()), at);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out += chunk;
    at += n;
  }
  if (out.size() > cap) return std::nullopt;
  return out;
}

RangeRead range(const std::string& path, std::int64_t offset, std::int64_t limit) {
  RangeRead r;
  RegularFile f(path);
  if (!f.ok()) return r;
  r.opened = true;
  std::string out;
  // The buffer is sized by what the file holds now, not by the caller's limit.
  std::int64_t from = std::max<std::int64_t>(offset, 0);
  std::int64_t left = f.size() - from;
  std::size_t want = static_cast<std::size_t>(std::max<std::int64_t>(std::min(limit, left), 0));
  if (want == 0) {
    r.bytes = std::string();
    return r;
  }
  if (readAt(f.fd(), out, want, from) < 0) {
    r.error = std::strerror(errno);
    return r;
  }
  r.bytes = std::move(out);
  return r;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string stem(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace quorvan::live::files
