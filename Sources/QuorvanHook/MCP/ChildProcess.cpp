#include "QuorvanHook/MCP/ChildProcess.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvan::hook::ChildProcess {
namespace {

std::int64_t nowNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is there; false at end of file or on an error other than EINTR/EAGAIN.
bool drainOnce(int fd, std::string& into, char* buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, kReadChunk);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

std::int32_t statusOf(int wstatus) {
  if (WIFSIGNALED(wstatus)) return -WTERMSIG(wstatus);
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return 0;
}

}  // namespace

ChildOutcome run(std::string_view, const std::string& executable, std::string_view input, double leash,
                 const std::function<void()>& firstOutput) {
  ChildOutcome outcome;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return outcome;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    for (int* p : {in, out, err}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child gets the default SIGPIPE disposition back: the hook ignores it for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = executable;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, executable.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  if (rc != 0) {
    closeFd(in[1]);
    closeFd(out[0]);
    closeFd(err[0]);
    return outcome;
  }
  const std::int64_t deadline =
      nowNanos() + static_cast<std::int64_t>(std::max(0.0, leash) * 1e9);
  for (int fd : {in[1], out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // A descriptor that becomes readable when the child ends, so the wait sleeps in poll.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  std::string stdoutBytes, stderrBytes;
  std::size_t written = 0;
  bool firstDone = false, exited = false;
  int wstatus = 0;
  char buffer[kReadChunk];
  if (input.empty()) closeFd(in[1]);

  for (;;) {
    if (!exited) {
      const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
      if (r == pid) {
        exited = true;
        closeFd(pidfd);
      }
    }
    if (exited && out[0] < 0 && err[0] < 0) break;
    const std::int64_t left = deadline - nowNanos();
    if (left <= 0) break;
    pollfd fds[4];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
    if (out[0] >= 0) fds[outIdx = n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) fds[errIdx = n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[inIdx = n++] = {in[1], POLLOUT, 0};
    if (!exited && pidfd >= 0) fds[pidIdx = n++] = {pidfd, POLLIN, 0};
    int waitMs = static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, 1'000'000));
    if (!exited && pidfd < 0) waitMs = std::min(waitMs, 2);  // no pidfd: look again shortly
    const int ready = ::poll(fds, static_cast<nfds_t>(n), waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (outIdx >= 0 && fds[outIdx].revents) {
      const std::size_t before = stdoutBytes.size();
      if (!drainOnce(out[0], stdoutBytes, buffer)) closeFd(out[0]);
      if (!firstDone && stdoutBytes.size() > before) {
        firstDone = true;
        if (firstOutput) firstOutput();
      }
    }
    if (errIdx >= 0 && fds[errIdx].revents) {
      if (!drainOnce(err[0], stderrBytes, buffer)) closeFd(err[0]);
    }
    if (inIdx >= 0 && fds[inIdx].revents) {
      if (fds[inIdx].revents & (POLLERR | POLLHUP)) {
        closeFd(in[1]);
      } else {
        const ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EINTR && errno != EAGAIN) closeFd(in[1]);
        if (written >= input.size()) closeFd(in[1]);
      }
    }
  }
  closeFd(in[1]);
  closeFd(pidfd);
  if (!exited) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    closeFd(out[0]);
    closeFd(err[0]);
    outcome.kind = ChildOutcome::Kind::timedOut;
    outcome.standardError = std::move(stderrBytes);
    return outcome;
  }
  // The child ended in time; a descendant still holding a pipe open is not waited for
  // past the leash, so the hook always answers.
  closeFd(out[0]);
  closeFd(err[0]);
  outcome.kind = ChildOutcome::Kind::exited;
  outcome.status = statusOf(wstatus);
  outcome.standardOutput = std::move(stdoutBytes);
  outcome.standardError = std::move(stderrBytes);
  return outcome;
}

}  // namespace quorvan::hook::ChildProcess
