#include "QuorvanKit/FirstRunWarm.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanWire/ClientInstance.h"

extern char** environ;

namespace quorvan::kit::FirstRunWarm {

namespace {

constexpr std::string_view kRaw[] = {"ok", "timeout", "failed"};

std::optional<std::int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) return std::nullopt;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

// Waits for the child up to `wait`; true when it ended (and was reaped).
bool waitFor(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (pidfd >= 0) ::close(pidfd);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

// Writes without SIGPIPE: the signal is blocked for this thread during the write and
// a pending one is consumed, so a hook that closed its input cannot end the caller.
void writeAll(int fd, std::string_view bytes) {
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  std::size_t done = 0;
  bool broken = false;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (broken) {
    timespec zero{0, 0};
    ::sigtimedwait(&pipeOnly, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

std::string_view rawValue(Outcome o) { return kRaw[static_cast<int>(o)]; }

std::string Marker::line() const {
  return "build=" + build + " outcome=" + std::string(rawValue(outcome)) + " ms=" + std::to_string(milliseconds) + "\n";
}

std::string path(std::string_view support) {
  return wire::ClientInstance::supportRoot(support) + "/" + std::string(markerFileName);
}

std::optional<Marker> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::optional<std::string> build, outcome, ms;
  std::size_t i = 0;
  const std::string& t = *text;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < t.size() && t[j] != ' ' && t[j] != '\t' && t[j] != '\n') ++j;
    if (j > i) {
      std::string token = t.substr(i, j - i);
      auto eq = token.find('=');
      if (eq != std::string::npos) {
        std::string key = token.substr(0, eq), value = token.substr(eq + 1);
        if (key == "build") build = value;
        if (key == "outcome") outcome = value;
        if (key == "ms") ms = value;
      }
    }
    i = j;
  }
  if (!build || build->empty() || !outcome || !ms) return std::nullopt;
  std::optional<Outcome> o;
  for (int k = 0; k < 3; ++k)
    if (kRaw[k] == *outcome) o = static_cast<Outcome>(k);
  auto n = parseInt64(*ms);
  if (!o || !n) return std::nullopt;
  return Marker{*build, *o, *n};
}

bool isWarm(const std::optional<std::string>& marker, const std::string& build) {
  auto m = parse(marker);
  return m && m->build == build;
}

bool isWarmAt(const std::string& at, const std::string& build) {
  return isWarm(engine::PrivateFiles::readRegular(at, 4096), build);
}

std::string payload(std::string_view home) {
  std::string escaped;
  for (char c : home) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string cwd;
  for (char c : escaped) {
    if (c == '"') cwd += '\\';
    cwd += c;
  }
  return R"({"session_id":"warm-up","prompt":"quorvan warm-up","hook_event_name":"UserPromptSubmit","cwd":")" + cwd +
         "\"}";
}

Outcome fire(const std::string& hook, std::string_view input, double leash,
             const std::function<void(const std::string&)>& log) {
  if (input.size() >= payloadPipeBound) {
    log("warm-up: payload is " + std::to_string(input.size()) + " B, over the " + std::to_string(payloadPipeBound) +
        " B pipe bound \u2014 not fired (m:1460)");
    return Outcome::failed;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Outcome::failed;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string harness = "--harness", claude = "claude-code";
  char* argv[] = {const_cast<char*>(hook.c_str()), harness.data(), claude.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, hook.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return Outcome::failed;
  }
  writeAll(fds[1], input);
  ::close(fds[1]);
  const auto leashMs = std::chrono::milliseconds(static_cast<std::int64_t>(leash * 1000));
  if (waitFor(pid, leashMs)) return Outcome::ok;
  ::kill(pid, SIGKILL);
  if (!waitFor(pid, std::chrono::seconds(2))) {
    // Not reaped within 2 s: reap it later rather than leave a zombie for ever.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return Outcome::timeout;
}

Result run(const std::string& hook, const std::string& build, const std::string& marker, double leash,
           const std::string& home, const std::function<void(const std::string&)>& logTo) {
  auto log = logTo ? logTo : [](const std::string& line) { SetupLog::line(line); };
  auto existing = parse(engine::PrivateFiles::readRegular(marker, 4096));
  if (existing && existing->build == build) {
    log("warm-up: build " + build + " already warmed here \u2014 nothing to spawn");
    return AlreadyWarm{};
  }
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = fire(hook, payload(home), leash, log);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // Into the data folder only once it is there: it is the daemon's to make (on a disk
  // not mounted yet it would stand on the empty mount point). Unrecorded, the warm-up
  // runs again at the next launch.
  struct stat folder {};
  const auto slash = marker.find_last_of('/');
  if (slash != std::string::npos && ::stat(marker.substr(0, slash).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
    MarkerFile::write(marker, Marker{build, outcome, ms}.line());
  else
    log("warm-up: not recorded, the data folder is not there yet");
  log("warm-up: fired " + hook + " \u2192 " + std::string(rawValue(outcome)) + " in " + std::to_string(ms) +
      " ms (build " + build + ", leash " + std::to_string(static_cast<std::int64_t>(leash)) + "s)");
  return Warmed{outcome, ms};
}

}  // namespace quorvan::kit::FirstRunWarm
