#include "QuorvanRules/Runtime/internal/RunKeeper.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvanRules/Runtime/ModSandbox.h"

namespace quorvan::rules::internal {

namespace {

// The signals a process group or session can be sent by the tool itself (a `kill 0`):
// the keeper ignores them, the tool gets them back at their defaults.
constexpr int groupSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

void setDisposition(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

void writeErrno(int fd, int e) { (void)!::write(fd, &e, sizeof e); }

void note(std::int32_t kind, std::int32_t value, std::int32_t alone) {
  const KeeperNote n{kind, value, alone};
  (void)!::send(keeperLinkFd, &n, sizeof n, MSG_NOSIGNAL);
}

// The parent of `pid` from /proc/<pid>/stat, or -1.
pid_t parentOf(pid_t pid) {
  char path[40] = "/proc/";
  char digits[16];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(pid); v; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  int at = 6;
  while (n) path[at++] = digits[--n];
  std::memcpy(path + at, "/stat", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  const auto got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return -1;
  buf[got] = '\0';
  // "pid (comm) state ppid ...": comm may hold anything, so read after its last ')'.
  const char* close = nullptr;
  for (ssize_t i = 0; i < got; ++i)
    if (buf[i] == ')') close = buf + i;
  if (!close || close + 4 >= buf + got) return -1;
  const char* p = close + 2;  // the state letter
  while (*p && *p != ' ') ++p;
  if (*p != ' ') return -1;
  ++p;
  pid_t parent = 0;
  bool any = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    parent = parent * 10 + (*p - '0');
    any = true;
  }
  return any ? parent : -1;
}

// Signals `pid` when it is still the child of `parent`: a pid freed and reused between
// the scan and the signal belongs to somebody else. A pidfd pins the process while the
// parent is checked.
bool signalChild(pid_t pid, pid_t parent, int sig) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    bool sent = false;
    if (parentOf(pid) == parent) sent = ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
    ::close(fd);
    return sent;
  }
  if (errno != ENOSYS) return false;
#endif
  return parentOf(pid) == parent && ::kill(pid, sig) == 0;
}

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace

bool signalIfChildOf(pid_t pid, pid_t parent, int sig) { return signalChild(pid, parent, sig); }

void closeDescriptorsFrom(int lowest) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0) return;
#endif
  for (int fd = lowest; fd < 65536; ++fd) ::close(fd);
}

bool placeDescriptors(const int* from, int n) {
  if (n > 64) {
    errno = EINVAL;
    return false;
  }
  // First above every source, so that placing one cannot overwrite another not yet placed.
  int above = n;
  for (int i = 0; i < n; ++i)
    if (from[i] >= above) above = from[i] + 1;
  int lifted[64];
  for (int i = 0; i < n; ++i) {
    lifted[i] = ::fcntl(from[i], F_DUPFD, above);
    if (lifted[i] < 0) return false;
  }
  for (int i = 0; i < n; ++i)
    if (::dup2(lifted[i], i) < 0) return false;
  closeDescriptorsFrom(n);
  return true;
}

int signalDescendants(pid_t root, int sig) {
  // Static, not on the stack: the keeper may run on a thread's small stack. The keeper
  // is one thread, so nothing else touches these.
  constexpr int cap = 16384;
  static pid_t pids[cap], parents[cap];
  static pid_t found[cap], foundParents[cap];
  int n = 0;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  alignas(8) char buf[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      pid_t pid = 0;
      const char* c = d->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || pid == root || n == cap) continue;
      const pid_t parent = parentOf(pid);
      if (parent <= 0) continue;
      pids[n] = pid;
      parents[n] = parent;
      ++n;
    }
  }
  ::close(dir);
  // The descendants: the root's children, then theirs, until a pass adds nobody.
  int m = 0;
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < n; ++i) {
      if (pids[i] == 0) continue;  // already taken
      bool under = parents[i] == root;
      for (int j = 0; !under && j < m; ++j) under = parents[i] == found[j];
      if (!under) continue;
      found[m] = pids[i];
      foundParents[m] = parents[i];
      ++m;
      pids[i] = 0;
      grew = true;
    }
  }
  int signalled = 0;
  for (int k = 0; k < m; ++k)
    if (signalChild(found[k], foundParents[k], sig)) ++signalled;
  return signalled;
}

void runKeeper(const KeeperLaunch& launch) {
  ::setsid();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  for (int sig : groupSignals) setDisposition(sig, SIG_IGN);
  // Children are waited for and their signal read from a descriptor: neither may have
  // been left ignored by the process the keeper was forked from.
  setDisposition(SIGCHLD, SIG_DFL);
  sigset_t children;
  sigemptyset(&children);
  sigaddset(&children, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &children, nullptr);
  const int childFd = ::signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);

  const pid_t tool = ::fork();
  if (tool == 0) {
    // A session of its own: the tool has no controlling terminal of ours, and what it
    // sends to its own group does not reach the keeper.
    ::setsid();
    for (int sig : groupSignals) setDisposition(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fcntl(keeperFailFd, F_SETFD, FD_CLOEXEC);
    // The daemon's link is the keeper's alone; what was placed above it is the tool's.
    ::close(keeperLinkFd);
    closeDescriptorsFrom(keeperLinkFd + 1 + launch.held);
    if (launch.cwd && ::chdir(launch.cwd) != 0) {
      writeErrno(keeperFailFd, errno);
      ::_exit(127);
    }
    if (launch.scoped && !ModSandbox::scopeToSelf()) {
      writeErrno(keeperFailFd, errno ? errno : EPERM);
      ::_exit(127);
    }
    ::execve(launch.exe, launch.argv, launch.envp);
    writeErrno(keeperFailFd, errno);
    ::_exit(127);
  }
  if (tool < 0) {
    writeErrno(keeperFailFd, errno);
    ::_exit(127);
  }
  // The keeper holds none of the tool's streams, so they end when the run's tree does.
  ::dup2(keeperStdin, keeperStdout);
  ::dup2(keeperStdin, keeperStderr);
  ::close(keeperFailFd);
  note(KeeperNote::toolStarted, tool, 0);

  const pid_t self = ::getpid();
  bool killing = false, ordersOpen = true;
  for (;;) {
    bool toolEnded = false, empty = false;
    int toolStatus = 0;
    for (;;) {
      int st = 0;
      const pid_t r = ::waitpid(-1, &st, WNOHANG);
      if (r > 0) {
        if (r == tool) {
          toolEnded = true;
          toolStatus = st;
        }
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      empty = r < 0;  // ECHILD: no child, so no descendant, is left
      break;
    }
    if (toolEnded) note(KeeperNote::toolExited, toolStatus, empty ? 1 : 0);
    if (empty) {
      note(KeeperNote::treeEmpty, 0, 1);
      ::_exit(0);
    }
    // Killed processes cannot fork any more; the next round finds whatever was made
    // between the scan and the signal.
    if (killing) signalDescendants(self, SIGKILL);
    pollfd fds[2] = {{ordersOpen ? keeperLinkFd : -1, POLLIN, 0}, {childFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, killing || childFd < 0 ? 20 : -1);
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (::read(childFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char order = 0;
      const auto got = ::recv(keeperLinkFd, &order, 1, MSG_DONTWAIT);
      if (got == 1 && order == keeperOrderTerminate) {
        signalDescendants(self, SIGTERM);
      } else if (got == 1 && order == keeperOrderKill) {
        killing = true;
      } else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        // The daemon is done with this run or gone: nothing of it may stay.
        ordersOpen = false;
        killing = true;
      }
    }
  }
}

}  // namespace quorvan::rules::internal
