#include "QuorvanEngine/TraceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::engine {

namespace {
// The trace holds URLs, window titles and file paths: owner-only.
constexpr mode_t kTraceMode = 0600;
}  // namespace

TraceFile::TraceFile(std::string path, int64_t cap, bool createFolder)
    : path_(std::move(path)), cap_(cap), createFolder_(createFolder) {}

TraceFile::~TraceFile() {
  std::lock_guard<std::mutex> g(lock_);
  closeLocked();
}

void TraceFile::closeLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TraceFile::openLocked() {
  fd_ = FileSeam::current().openForWriting(path_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kTraceMode);
  if (fd_ < 0 && errno == ENOENT && createFolder_) {
    auto slash = path_.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      try {
        PrivateFiles::createFolders(path_.substr(0, slash));
      } catch (...) {
        return false;
      }
      fd_ = FileSeam::current().openForWriting(path_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kTraceMode);
    }
  }
  if (fd_ < 0) return false;
  struct stat st {};
  written_ = ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  return true;
}

void TraceFile::rotateLocked() {
  closeLocked();
  written_ = 0;
  const std::string previous = previousPath();
  ::unlink(previous.c_str());
  FileSeam::current().rename(path_, previous);
  openLocked();
}

void TraceFile::write(std::string_view bytes) {
  std::lock_guard<std::mutex> g(lock_);
  if (closed_) return;
  if (fd_ < 0 && !openLocked()) return;
  const auto n = static_cast<int64_t>(bytes.size());
  if (written_ + n > cap_) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
      written_ = static_cast<int64_t>(st.st_size);
      if (written_ + n > cap_) {
        rotateLocked();
        if (fd_ < 0) return;
      }
    }
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = FileSeam::current().write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  written_ += n;
}

void TraceFile::wipe() {
  std::lock_guard<std::mutex> g(lock_);
  closed_ = true;
  closeLocked();
  written_ = 0;
  ::unlink(path_.c_str());
  ::unlink(previousPath().c_str());
}

void TraceFile::reopenForBusiness() {
  std::lock_guard<std::mutex> g(lock_);
  closed_ = false;
}

bool TraceFile::exists() const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 || ::stat(previousPath().c_str(), &st) == 0;
}

}  // namespace quorvan::engine
