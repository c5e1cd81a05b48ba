#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace quorvan::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto drainGrace = std::chrono::seconds(2);

int millisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Waits for the child until the deadline; true with its status when it exited.
bool reapBy(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // already gone: nothing left to wait for
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() { closeFd(fds_[0]); }
  void closeWrite() { closeFd(fds_[1]); }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2];
};

std::string flattened(std::string text) {
  for (auto& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::string toolOutputHead(const std::string& output, std::size_t n) {
  if (output.empty()) return "(empty)";
  return flattened(output.substr(0, n));
}

std::string toolErrorTail(const std::string& errors, std::size_t n) {
  return flattened(errors.size() > n ? errors.substr(errors.size() - n) : errors);
}

ToolEnvironment speechToolEnvironment() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  }
  return {"PATH=/usr/bin:/bin", "HOME=" + home};
}

std::optional<std::string> modelFault(const std::string& tool, const ToolRun& run) {
  constexpr std::int32_t modelNotReady = 2;
  if (run.notInstalled || run.spawnFailed || run.timedOut || run.signaled) return std::nullopt;
  // The line that says it: the one naming the absent model, else (a tool that gave up)
  // its last word.
  std::string said;
  std::size_t from = 0;
  while (from < run.errorTail.size()) {
    const auto end = std::min(run.errorTail.find('\n', from), run.errorTail.size());
    const std::string line = run.errorTail.substr(from, end - from);
    if (line.find("model absent") != std::string::npos) {
      said = line;
      break;
    }
    if (run.exitCode == modelNotReady && line.find_first_not_of(" \t\r") != std::string::npos) said = line;
    from = end + 1;
  }
  if (said.empty() && run.exitCode != modelNotReady) return std::nullopt;
  if (said.empty()) said = "(it said nothing)";
  return "quorvan: speech model missing (" + tool + ") \u2014 " + toolErrorTail(said, 400);
}

FaultLog::FaultLog(Sink sink) : sink_(std::move(sink)) {
  if (!sink_) sink_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

void FaultLog::report(const std::optional<std::string>& line) {
  if (!line) return;
  {
    std::lock_guard guard(lock_);
    if (!said_.insert(*line).second) return;
  }
  sink_(*line);
}

ToolRun runTool(const std::vector<std::string>& args, double timeout, double graceSeconds, std::size_t maxOutputBytes,
                ToolMode mode, const std::optional<ToolEnvironment>& environment) {
  ToolRun run;
  if (args.empty() || ::access(args[0].c_str(), X_OK) != 0) {
    run.notInstalled = true;
    return run;
  }
  Pipe out, err;
  if (!out.ok() || !err.ok()) {
    run.spawnFailed = true;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const bool launcher = mode == ToolMode::launcher;
  if (launcher) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write(), STDERR_FILENO);
  }
  // Its own process group, so the deadline stops whatever the tool started too; and
  // default signal handling whatever this process ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out.closeWrite();
  err.closeWrite();
  if (rc != 0) {
    (rc == ENOENT ? run.notInstalled : run.spawnFailed) = true;
    return run;
  }

  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout > 0 ? timeout : 0));
  // Reads standard output (up to the bound) and standard error (its tail) until both
  // end or the tool is gone. Once the tool itself has exited, what is still buffered
  // is taken for at most the drain grace: a program it left behind that holds a pipe
  // open (a daemonised helper, a stray `sleep &`) must not hold the caller until the
  // deadline.
  std::string output, errors;
  bool overflow = false;
  bool outOpen = !launcher, errOpen = !launcher;
  bool exited = false;
  int status = 0;
  Clock::time_point drainUntil{};
  const auto readInto = [&](int fd, bool& open, bool isOutput) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      open = false;
      return;
    }
    if (isOutput) {
      if (output.size() + static_cast<std::size_t>(n) > maxOutputBytes) {
        overflow = true;
        open = false;
        return;
      }
      output.append(buf, static_cast<std::size_t>(n));
    } else {
      errors.append(buf, static_cast<std::size_t>(n));
      if (errors.size() > errorTailBytes) errors.erase(0, errors.size() - errorTailBytes);
    }
  };
  while (outOpen || errOpen) {
    if (!exited) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) {
        exited = true;
        drainUntil = Clock::now() + drainGrace;
      }
    }
    const auto now = Clock::now();
    const auto until = exited ? drainUntil : deadline;
    if (now >= until) break;
    pollfd p[2];
    nfds_t count = 0;
    int outAt = -1, errAt = -1;
    if (outOpen) {
      outAt = static_cast<int>(count);
      p[count++] = {out.read(), POLLIN, 0};
    }
    if (errOpen) {
      errAt = static_cast<int>(count);
      p[count++] = {err.read(), POLLIN, 0};
    }
    // Short waits, so a tool that exits while a straggler keeps the pipe is noticed.
    const int ms = std::min(millisUntil(until), 50);
    const int ready = ::poll(p, count, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (outAt >= 0 && p[outAt].revents) readInto(out.read(), outOpen, true);
    if (errAt >= 0 && p[errAt].revents) readInto(err.read(), errOpen, false);
    if (overflow) out.closeRead();  // a tool still writing gets SIGPIPE now, not at the deadline
  }
  out.closeRead();  // a tool still writing now gets SIGPIPE
  err.closeRead();

  bool stopped = false;
  if (!exited && !reapBy(pid, deadline, status)) {
    stopped = true;
    ::kill(-pid, SIGTERM);
    if (!reapBy(pid, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(graceSeconds)),
                status)) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // Whatever the tool left behind in its group goes with it; what a launcher that
  // exited in time started is what it was run for.
  if (stopped || !launcher) ::kill(-pid, SIGKILL);

  run.timedOut = stopped;
  run.signaled = WIFSIGNALED(status);
  run.exitCode = run.signaled ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  run.overflow = overflow;
  run.output = std::move(output);
  run.errorTail = std::move(errors);
  return run;
}

}  // namespace quorvan::platform
