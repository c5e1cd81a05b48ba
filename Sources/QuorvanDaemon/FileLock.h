// The single-instance lock: the foundations' exclusive flock on daemon.lock, held until
// the process exits, seen by the boot as its instance lock and its sweep guard.
#pragma once

#include <string>

#include "QuorvanDaemon/Boot.h"
#include "QuorvanFoundations/FileLock.h"

namespace quorvan::daemon {

class FileLock final : public engine::FileLock, public InstanceLock, public BootSweepGuard {
 public:
  explicit FileLock(std::string path) : engine::FileLock(std::move(path)) {}

  bool acquire() override { return engine::FileLock::acquire(); }
  int openError() override { return engine::FileLock::openError(); }
  void release() override { engine::FileLock::release(); }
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
