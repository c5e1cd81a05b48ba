#include "Platforms/Linux/ServiceManagerLinux/LiveServiceManager.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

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

LiveSystemdServiceManager::Result LiveSystemdServiceManager::systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), {systemctl_, "--user", "--no-pager"});
  ToolRun run = runTool(args, kCallTimeout, kGrace, kMaxOutput);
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

}  // namespace quorvan::platform
