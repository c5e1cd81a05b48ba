#include "QuorvanSpeech/Tool/OrphanGuard.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "QuorvanSpeech/Tool/Wire.h"

namespace quorvan::speech::OrphanGuard {

namespace {

struct Watch {
  std::string tool;
  pid_t parent;
  int pidfd = -1;
  std::function<pid_t()> currentParent;
  std::function<void(const std::string&)> onOrphan;
  std::atomic<bool> spent{false};

  void fire() {
    bool expected = false;
    if (spent.compare_exchange_strong(expected, true)) onOrphan(tool);
  }
  bool parentChanged() const { return currentParent() != parent; }
};

// The watcher owns its Watch and runs until the process ends (it is the guard's whole
// lifetime), so it is started detached and never joined.
void* watch(void* raw) {
  std::unique_ptr<Watch> owned(static_cast<Watch*>(raw));  // freed when a test's action returns
  Watch* w = owned.get();
  for (;;) {
    if (w->pidfd >= 0) {
      pollfd p{w->pidfd, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(pollInterval.count()));
      if (n > 0) {
        w->fire();
        return nullptr;
      }
      if (n < 0 && errno != EINTR) {
        ::close(w->pidfd);
        w->pidfd = -1;
      }
    } else {
      struct timespec ts{static_cast<time_t>(pollInterval.count() / 1000), 0};
      ::nanosleep(&ts, nullptr);
    }
    if (w->parentChanged()) {
      w->fire();
      return nullptr;
    }
  }
}

}  // namespace

void exitOrphaned(const std::string& tool) {
  const std::string line = tool + ": parent daemon exited \u2014 orphaned helper exiting (m:831)\n";
  Wire::writeAll(2, line);
  ::_exit(exitCode);
}

bool isOrphaned(pid_t original, pid_t current) { return original != current; }

void arm(const std::string& tool, pid_t parent, std::function<pid_t()> currentParent,
         std::function<void(const std::string&)> onOrphan) {
  std::unique_ptr<Watch> owned(new Watch{tool, parent, -1,
                                         currentParent ? std::move(currentParent) : [] { return ::getppid(); },
                                         onOrphan ? std::move(onOrphan) : [](const std::string& t) { exitOrphaned(t); }});
  Watch* w = owned.get();
  // Opened before the check below: a pidfd of a parent that is still ours at the check
  // can only ever signal that parent's exit.
  if (parent >= 2) w->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (w->parentChanged()) {
    if (w->pidfd >= 0) ::close(w->pidfd);
    w->pidfd = -1;
    w->fire();
    return;  // the default action never returns; a test's action leaves the watch spent
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (::pthread_create(&thread, &attr, watch, owned.get()) == 0) {
    owned.release();  // the watcher owns it now
    ::pthread_setname_np(thread, "orphan-guard");
  } else {
    // Without a watcher the tool still answers; it only loses the early exit.
    Wire::writeAll(2, tool + ": orphan guard could not start its watcher\n");
    if (w->pidfd >= 0) ::close(w->pidfd);
  }
  pthread_attr_destroy(&attr);
}

}  // namespace quorvan::speech::OrphanGuard
