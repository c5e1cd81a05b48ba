#include "QuorvanKit/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorvan::kit {

std::optional<SingleInstance> SingleInstance::claim(const std::string& lockPath) {
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + lockPath + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return SingleInstance(fd);
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SingleInstanceLaunch claimOrHandOver(const std::string& lockPath, Notifier* notifier, const Notification& handOver,
                                     const std::function<void(const std::string&)>& say) {
  SingleInstanceLaunch launch;
  try {
    launch.instance = SingleInstance::claim(lockPath);
  } catch (const std::exception& e) {
    say(std::string("cannot take the single-instance lock: ") + e.what());
    launch.exitCode = 1;
    return launch;
  }
  if (launch.instance) return launch;
  if (notifier) {
    notifier->post(handOver);
    say("already running; handed this request to it");
  } else {
    say("already running; with no session bus this request cannot be handed over");
  }
  return launch;
}

std::string SingleInstance::lockPath(const std::string& runtimeFolder, const std::string& appID) {
  return runtimeFolder + "/" + appID + ".lock";
}

std::string SingleInstance::reopenNotification(const std::string& appID) { return appID + ".reopen"; }

}  // namespace quorvan::kit
