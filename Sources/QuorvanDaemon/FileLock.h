// The single-instance lock: an exclusive, non-blocking flock on daemon.lock, held until
// the process exits. The file's content is never read or written and it is never deleted.
#pragma once

#include <string>

#include "QuorvanDaemon/Boot.h"

namespace quorvan::daemon {

class FileLock final : public InstanceLock, public BootSweepGuard {
 public:
  explicit FileLock(std::string path) : path_(std::move(path)) {}
  ~FileLock() override { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool acquire() override;
  void release() override;
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Closes the support folder (also the store folder) to the user's account at every boot.
class SupportDirLive final : public SupportDir {
 public:
  explicit SupportDirLive(std::string root) : root_(std::move(root)) {}
  void ensure() override;

 private:
  std::string root_;
};

}  // namespace quorvan::daemon
