#include "Platforms/Linux/ServiceManagerLinux/LiveServiceManager.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <time.h>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"
#include "QuorvanFoundations/PrivateFiles.h"

extern char** environ;

namespace quorvan::platform {

namespace {
constexpr double kCallTimeout = 20;
constexpr double kGrace = 2;
constexpr std::size_t kMaxOutput = 64 * 1024;

// A unit name is one path component of safe characters: it is joined to a folder
// and handed to systemctl as an argument.
bool safeUnitName(const std::string& unit) {
  if (unit.empty() || unit.size() > 255 || unit.front() == '.' || unit.front() == '-') return false;
  for (char c : unit)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '@')) return false;
  return true;
}
}  // namespace

LiveSystemdServiceManager::LiveSystemdServiceManager(std::string home, std::string systemctl, Environment environment)
    : home_(std::move(home)), systemctl_(std::move(systemctl)), environment_(std::move(environment)) {
  if (!environment_) environment_ = [](const char* name) -> const char* { return std::getenv(name); };
}

void LiveSystemdServiceManager::importDisplay() {
  std::vector<std::string> args{"set-environment"};
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    const char* value = environment_(name);
    if (!value || !*value) continue;
    const std::string text(value);
    // One line of printable text, as an environment block entry must be.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) continue;
    args.push_back(std::string(name) + "=" + text);
  }
  if (args.size() > 1) systemctl(std::move(args));
}

LiveSystemdServiceManager::Result LiveSystemdServiceManager::systemctl(std::vector<std::string> args,
                                                                       double timeoutSeconds) {
  args.insert(args.begin(), {systemctl_, "--user", "--no-pager"});
  ToolRun run = runTool(args, timeoutSeconds > 0 ? timeoutSeconds : kCallTimeout, kGrace, kMaxOutput);
  if (run.notInstalled || run.spawnFailed || run.timedOut) return {};
  return {run.exitCode, run.output};
}

std::optional<std::string> LiveSystemdServiceManager::managerVariable(const std::string& environmentBlock,
                                                                      const std::string& name) {
  const std::string key = name + "=";
  std::size_t from = 0;
  while (from < environmentBlock.size()) {
    auto end = environmentBlock.find('\n', from);
    if (end == std::string::npos) end = environmentBlock.size();
    const std::string line = environmentBlock.substr(from, end - from);
    from = end + 1;
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // Newer managers quote a value that holds a character a shell would read apart:
    // $'...' or '...'. A quoted value with an escape in it is not taken for a path.
    if (value.rfind("$'", 0) == 0 && value.size() >= 3 && value.back() == '\'') {
      value = value.substr(2, value.size() - 3);
    } else if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.find('\\') != std::string::npos) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string LiveSystemdServiceManager::unitFolder() {
  // The manager reads its units from $XDG_CONFIG_HOME/systemd/user as it was when the
  // manager started, which may not be what this process was given: its own environment
  // is asked. Without the variable (or with one that is no absolute path) it is
  // <home>/.config/systemd/user.
  const Result r = systemctl({"show-environment"});
  if (r.exitCode == 0) {
    const auto configHome = managerVariable(r.output, "XDG_CONFIG_HOME");
    if (configHome && !configHome->empty() && configHome->front() == '/') return *configHome + "/systemd/user";
  }
  return home_ + "/.config/systemd/user";
}

std::string LiveSystemdServiceManager::unitPath(const std::string& unit) { return unitFolder() + "/" + unit; }

std::optional<std::string> LiveSystemdServiceManager::registeredText(const std::string& unit) {
  if (!safeUnitName(unit)) return std::nullopt;
  std::ifstream in(unitPath(unit), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::uint64_t> LiveSystemdServiceManager::timeSpanMicros(const std::string& text) {
  // Words of a number and a unit, as systemd's format_timespan writes them.
  static constexpr std::pair<std::string_view, double> units[] = {
      {"us", 1},         {"ms", 1e3},          {"s", 1e6},         {"min", 60e6}, {"h", 3600e6},
      {"d", 86400e6},    {"w", 604800e6},      {"M", 2629800e6},   {"y", 31557600e6}};
  if (text.empty() || text.size() > 64) return std::nullopt;
  if (text == "0") return 0;
  double total = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    const std::size_t digits = word.find_first_not_of("0123456789.");
    if (word.empty() || digits == 0 || digits == std::string::npos) return std::nullopt;
    char* parsed = nullptr;
    const std::string number = word.substr(0, digits);
    const double value = std::strtod(number.c_str(), &parsed);
    if (parsed != number.c_str() + number.size()) return std::nullopt;
    const std::string_view unit = std::string_view(word).substr(digits);
    const auto* found = std::find_if(std::begin(units), std::end(units), [&](const auto& u) { return u.first == unit; });
    if (found == std::end(units)) return std::nullopt;
    total += value * found->second;
  }
  if (!(total >= 0) || total > 1e18) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

std::optional<LiveSystemdServiceManager::AutoRestart> LiveSystemdServiceManager::autoRestartFrom(
    const std::string& listing, std::uint64_t nowMonotonicMicros) {
  std::optional<std::string> sub, restarts, span, nextSpan, changed;
  std::size_t from = 0;
  while (from < listing.size()) {
    auto end = listing.find('\n', from);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(from, end - from);
    from = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "SubState") sub = value;
    if (key == "NRestarts") restarts = value;
    if (key == "RestartUSec") span = value;
    if (key == "RestartUSecNext") nextSpan = value;
    if (key == "StateChangeTimestampMonotonic") changed = value;
  }
  if (sub != "auto-restart" || !restarts || !changed) return std::nullopt;
  auto whole = [](const std::string& text) -> std::optional<std::uint64_t> {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(text);
  };
  const auto count = whole(*restarts);
  const auto since = whole(*changed);
  // A plain value, not an optional copied through a conditional: g++ 12 at -O2 takes the
  // latter for maybe uninitialised where it is read below.
  std::uint64_t delayMicros = 0;
  bool hasDelay = false;
  auto take = [&](const std::optional<std::string>& text) {
    if (hasDelay || !text) return;
    if (const auto micros = timeSpanMicros(*text)) {
      delayMicros = *micros;
      hasDelay = true;
    }
  };
  take(nextSpan);
  take(span);
  if (!count || !since || !hasDelay) return std::nullopt;
  // The restarts done so far, and the failure the manager waits after now.
  const auto failures = static_cast<std::int64_t>(std::min<std::uint64_t>(*count, wire::RestartNotice::maxFailures - 1)) + 1;
  const auto pause = static_cast<std::int64_t>(
      std::clamp<std::uint64_t>((delayMicros + 999999) / 1000000, 1, wire::RestartNotice::maxPauseSeconds));
  const std::uint64_t due = *since + delayMicros;
  const std::int64_t left =
      due > nowMonotonicMicros ? static_cast<std::int64_t>((due - nowMonotonicMicros + 999999) / 1000000) : 0;
  return AutoRestart{wire::RestartNotice{failures, pause}, std::min<std::int64_t>(left, pause)};
}

std::optional<LiveSystemdServiceManager::AutoRestart> LiveSystemdServiceManager::autoRestart(const std::string& unit) {
  if (!safeUnitName(unit)) return std::nullopt;
  const Result r = systemctl({"show", "--property=SubState,NRestarts,RestartUSec,RestartUSecNext,"
                                      "StateChangeTimestampMonotonic",
                              unit},
                             1);
  if (r.exitCode != 0) return std::nullopt;
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return autoRestartFrom(r.output, static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
                                       static_cast<std::uint64_t>(now.tv_nsec) / 1000);
}

bool LiveSystemdServiceManager::available() { return systemctl({"show-environment"}).exitCode == 0; }

kit::LoginItemStatus LiveSystemdServiceManager::status(const std::string& unit) {
  if (!safeUnitName(unit)) return kit::LoginItemStatus::notFound;
  Result r = systemctl({"is-enabled", unit});
  std::string word = r.output.substr(0, r.output.find('\n'));
  if (word == "enabled" || word == "enabled-runtime" || word == "linked" || word == "static")
    return kit::LoginItemStatus::enabled;
  if (word == "disabled") return kit::LoginItemStatus::notRegistered;
  return kit::LoginItemStatus::notFound;
}

bool LiveSystemdServiceManager::isLoaded(const std::string& unit) { return loadState(unit).value_or(false); }

std::optional<bool> LiveSystemdServiceManager::loadState(const std::string& unit) {
  if (!safeUnitName(unit)) return false;
  Result r = systemctl({"show", "--property=LoadState", "--value", unit});
  if (r.exitCode != 0) return std::nullopt;
  return r.output.rfind("loaded", 0) == 0;
}

bool LiveSystemdServiceManager::registerUnit(const kit::ServiceDefinition& definition) {
  const std::string& unit = definition.unit;
  const std::string& unitText = definition.unitText;
  if (!safeUnitName(unit)) return false;
  try {
    engine::PrivateFiles::writePrivate(unitPath(unit), unitText);
  } catch (const std::exception&) {
    return false;
  }
  if (systemctl({"daemon-reload"}).exitCode != 0) return false;
  importDisplay();
  return systemctl({"enable", "--now", unit}).exitCode == 0;
}

bool LiveSystemdServiceManager::unregisterUnit(const std::string& unit) {
  if (!safeUnitName(unit)) return false;
  bool ok = systemctl({"disable", "--now", unit}).exitCode == 0;
  if (std::remove(unitPath(unit).c_str()) != 0 && errno != ENOENT) ok = false;
  systemctl({"daemon-reload"});
  return ok;
}

bool LiveSystemdServiceManager::kickstart(const std::string& unit) {
  if (!safeUnitName(unit)) return false;
  importDisplay();
  // "start" leaves a running daemon alone; "restart" would kill it mid-work.
  return systemctl({"start", unit}).exitCode == 0;
}

bool LiveSystemdServiceManager::restart(const std::string& unit) {
  if (!safeUnitName(unit)) return false;
  importDisplay();
  return systemctl({"restart", unit}).exitCode == 0;
}

bool LiveSystemdServiceManager::stop(const std::string& unit) {
  if (!safeUnitName(unit)) return false;
  return systemctl({"stop", unit}).exitCode == 0;
}

bool LiveChildLauncher::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string output;
  {
    std::lock_guard<std::mutex> g(lock_);
    output = output_;
  }
  // Forked rather than spawned, so the child can be told to end with its supervisor:
  // a daemon left running by a supervisor that was killed holds the store's lock, and
  // the next supervisor's daemon could only exit on it. The death signal is the
  // parent thread's, inherited through the exec (env(1) too), and this thread runs
  // the supervision to its end. A pipe closed on exec tells a failed exec apart.
  int execFailed[2];
  if (::pipe2(execFailed, O_CLOEXEC) != 0) return false;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(execFailed[0]);
    ::close(execFailed[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    ::close(execFailed[0]);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the supervisor was already gone
    if (!output.empty()) {
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(1, 2);
        ::close(fd);
      }
    }
    ::execve(args[0], args.data(), environ);
    int error = errno;
    [[maybe_unused]] auto written = ::write(execFailed[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(execFailed[1]);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(execFailed[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(execFailed[0]);
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  std::lock_guard<std::mutex> g(lock_);
  pid_ = pid;
  return true;
}

void LiveChildLauncher::setOutput(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  output_ = path;
}

kit::ChildExit LiveChildLauncher::wait() {
  pid_t pid;
  {
    std::lock_guard<std::mutex> g(lock_);
    pid = pid_;
  }
  kit::ChildExit exit;
  if (pid <= 0) return exit;
  // Wait without reaping, forget the pid, then reap: terminate() never signals a
  // pid that the system may already have handed to another process.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    pid_ = -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) exit.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

void LiveChildLauncher::terminate() {
  std::lock_guard<std::mutex> g(lock_);
  // The pid stays ours until wait() has reaped it, so it cannot name a stranger.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

void LiveChildLauncher::kill() {
  std::lock_guard<std::mutex> g(lock_);
  // Its own process group (set at the fork), so what it started goes with it.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

}  // namespace quorvan::platform
