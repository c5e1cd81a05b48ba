#include "QuorvanLocalModels/ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace quorvan::localmodels {

namespace {

constexpr double graceSeconds = 5;
constexpr std::size_t maxOutput = 8u << 20;
constexpr std::size_t errorTail = 64u << 10;

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void closeBoth() {
    for (int& f : fd)
      if (f >= 0) ::close(f), f = -1;
  }
};

}  // namespace

ToolResult LiveToolRunner::run(const ToolRequest& request) {
  ToolResult result;
  if (request.argv.empty()) return result;
  const bool wantOut = request.captureOutput || request.onLine;
  Pipe out, err;
  if ((wantOut && !out.open()) || !err.open()) {
    out.closeBoth();
    err.closeBoth();
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (wantOut)
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<char*> args;
  for (const auto& a : request.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (request.environment) {
    for (const auto& e : *request.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), request.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (out.fd[1] >= 0) ::close(out.fd[1]), out.fd[1] = -1;
  ::close(err.fd[1]);
  err.fd[1] = -1;
  if (rc != 0) {
    out.closeBoth();
    err.closeBoth();
    return result;
  }
  result.started = true;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(request.seconds));
  std::optional<Clock::time_point> killAt;
  std::string pending;
  bool exited = false;
  int status = 0;
  auto stop = [&](bool& flag) {
    flag = true;
    ::kill(-pid, SIGTERM);
    killAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(graceSeconds));
  };
  while (true) {
    if (!exited) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
    }
    const bool outOpen = out.fd[0] >= 0, errOpen = err.fd[0] >= 0;
    if (exited && !outOpen && !errOpen) break;
    const auto now = Clock::now();
    if (!killAt && !exited) {
      if (now >= deadline) stop(result.timedOut);
      else if (request.cancel && request.cancel->cancelled()) stop(result.cancelled);
    }
    if (killAt && now >= *killAt && !exited) ::kill(-pid, SIGKILL);
    // A child that exited but left a grandchild holding the pipes does not hold us.
    if (exited && now >= deadline + std::chrono::seconds(2)) break;
    pollfd fds[2];
    int n = 0;
    if (outOpen) fds[n++] = {out.fd[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err.fd[0], POLLIN, 0};
    if (n == 0) {
      ::usleep(20000);
      continue;
    }
    if (::poll(fds, static_cast<nfds_t>(n), 50) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      const bool isOut = fds[i].fd == out.fd[0];
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        ::close(fds[i].fd);
        (isOut ? out.fd[0] : err.fd[0]) = -1;
        continue;
      }
      if (!isOut) {
        result.errors.append(buffer, static_cast<std::size_t>(got));
        if (result.errors.size() > errorTail) result.errors.erase(0, result.errors.size() - errorTail);
      } else if (request.onLine) {
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          request.onLine(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
        if (pending.size() > maxOutput) pending.clear();  // a line without end is no line
      } else if (result.output.size() < maxOutput) {
        result.output.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  out.closeBoth();
  err.closeBoth();
  if (!exited) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (request.onLine && !pending.empty()) request.onLine(pending);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return result;
}

namespace {

std::string trimmed(std::string text) {
  const auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  while (!text.empty() && !notSpace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t i = 0;
  while (i < text.size() && !notSpace(static_cast<unsigned char>(text[i]))) ++i;
  return text.substr(i);
}

}  // namespace

void runTool(ToolRunner& tools, const SetupEnv& env, const std::vector<std::string>& argv, const std::string& failure) {
  ToolRequest request;
  request.argv = argv;
  request.seconds = env.toolSeconds;
  request.cancel = &env.cancel;
  const ToolResult r = tools.run(request);
  if (!r.started) throw SetupError((argv.empty() ? std::string("a tool") : argv.front()) + " could not be started");
  if (r.timedOut) throw SetupError(failure + " (timed out)");
  if (r.cancelled) throw SetupError(failure + " (cancelled)");
  if (r.status == 0) return;
  const std::string errors = trimmed(r.errors);
  throw SetupError(errors.empty() ? failure : failure + " (" + errors + ")");
}

std::string runToolOutput(ToolRunner& tools, const SetupEnv& env, const std::vector<std::string>& argv) {
  ToolRequest request;
  request.argv = argv;
  request.seconds = env.toolSeconds;
  request.captureOutput = true;
  request.cancel = &env.cancel;
  const ToolResult r = tools.run(request);
  if (!r.started) throw SetupError((argv.empty() ? std::string("a tool") : argv.front()) + " could not be started");
  return r.output;
}

}  // namespace quorvan::localmodels
