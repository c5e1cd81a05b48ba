// SingleInstance: one running copy of an app per user. The first launch holds an
// exclusive lock on "<runtime folder>/<app id>.lock" for its whole life; the kernel
// drops the lock when the process ends, however it ends, so a crash leaves nothing
// stale behind. A later launch finds the lock held, forwards its request to the
// running copy over the session's Notifier (the name below, the request as object)
// and exits 0.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvanKit/Notifier.h"

namespace quorvan::kit {

class SingleInstance {
 public:
  // Takes the lock; none when another process holds it. Throws std::runtime_error when
  // the lock file cannot be opened at all (a folder we may not write).
  static std::optional<SingleInstance> claim(const std::string& lockPath);
  ~SingleInstance();
  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;

  static std::string lockPath(const std::string& runtimeFolder, const std::string& appID);
  // The notification a second launch posts to the running copy of `appID`.
  static std::string reopenNotification(const std::string& appID);

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A launch's first step: this process becomes the one copy (an instance), or the
// running copy holds the lock and `handOver` is posted to it (no instance, exit 0), or
// the lock file cannot be opened (no instance, exit 1). Each outcome but the first is
// told through `say`; with no notifier the request cannot be handed over and says so.
struct SingleInstanceLaunch {
  std::optional<SingleInstance> instance;
  int exitCode = 0;
};
SingleInstanceLaunch claimOrHandOver(const std::string& lockPath, Notifier* notifier, const Notification& handOver,
                                     const std::function<void(const std::string&)>& say);

}  // namespace quorvan::kit
