// FileLock: an exclusive, non-blocking flock on a file, held until release or until the
// process exits. The file is created 0600 when missing; its content is never read or
// written and it is never deleted. The daemon holds its instance lock with one, and the
// tools that must not run beside a daemon try the same file with one.
#pragma once

#include <string>

namespace quorvan::engine {

class FileLock {
 public:
  explicit FileLock(std::string path) : path_(std::move(path)) {}
  virtual ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False when the file cannot be opened or another descriptor holds the lock.
  bool acquire();
  // Why the last acquire could not open the file (an errno: EROFS on a read-only disk);
  // 0 when it opened it, so a false acquire meant another holder.
  int openError() const { return openError_; }
  void release();
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  int openError_ = 0;
};

}  // namespace quorvan::engine
