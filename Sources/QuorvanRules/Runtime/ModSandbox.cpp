#include "QuorvanRules/Runtime/ModSandbox.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvan::rules {

namespace {

// Landlock's scoping (ABI 6): the ruleset attribute as the kernel reads it, newer than
// the headers this builds with.
struct ScopedRuleset {
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;
  std::uint64_t scoped = 0;
};
constexpr std::uint64_t scopeAbstractUnixSocket = 1u << 0;
constexpr std::uint64_t scopeSignal = 1u << 1;
constexpr std::uint32_t createRulesetVersion = 1u << 0;
constexpr long scopingAbi = 6;
#ifdef SYS_landlock_create_ruleset
constexpr long createRulesetCall = SYS_landlock_create_ruleset;
constexpr long restrictSelfCall = SYS_landlock_restrict_self;
#else
constexpr long createRulesetCall = 444;
constexpr long restrictSelfCall = 446;
#endif

bool isDirectory(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::lstat(p.c_str(), &st) == 0;
}
bool under(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}
void makeFolder(const std::string& p) { ::mkdir(p.c_str(), 0700); }

// The folders and files an agent of this harness keeps its sign-in, settings and session
// transcripts in: where the user's own transcript tailer reads them.
std::vector<std::string> agentPlaces(const ModSpawn& spawn, const ModSandboxPlaces& at) {
  std::vector<std::string> out;
  switch (spawn.harness) {
    case ModHarness::claude:
      out = {at.home + "/.claude", at.home + "/.claude.json"};
      break;
    case ModHarness::opencode:
      out = {at.dataHome + "/opencode", at.configHome + "/opencode", at.stateHome + "/opencode",
             at.cacheHome + "/opencode"};
      break;
    case ModHarness::codex:
      out = {at.home + "/.codex"};
      break;
  }
  // The run's own folders the plan hands the agent (its work folder, its tool's home),
  // never a folder of the user's it inherited (XDG_DATA_HOME holds Quorvan's data).
  if (spawn.workingDirectory) out.push_back(*spawn.workingDirectory);
  for (const auto& [key, value] : spawn.environmentAdditions)
    if (!value.empty() && value[0] == '/' && (key.size() > 5 && key.compare(key.size() - 5, 5, "_HOME") == 0))
      out.push_back(value);
  return out;
}

}  // namespace

ModSandbox::ModSandbox(std::string bwrap, std::string trouble, bool scoped, ModSandboxPlaces places)
    : bwrap_(std::move(bwrap)), trouble_(std::move(trouble)), scoped_(scoped), places_(std::move(places)) {
  if (bwrap_.empty() && trouble_.empty())
    trouble_ = "bubblewrap (bwrap) is not installed on this computer \xE2\x80\x94 install the bubblewrap package";
}

bool ModSandbox::kernelScopes() {
  const long abi = ::syscall(createRulesetCall, nullptr, 0, createRulesetVersion);
  return abi >= scopingAbi;
}

bool ModSandbox::scopeToSelf() {
  ScopedRuleset attr;
  attr.scoped = scopeAbstractUnixSocket | scopeSignal;
  const long fd = ::syscall(createRulesetCall, &attr, sizeof attr, 0u);
  if (fd < 0) return false;
  bool ok = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(restrictSelfCall, fd, 0u) == 0;
  ::close(static_cast<int>(fd));
  return ok;
}

std::vector<std::string> ModSandbox::arguments(const ModSpawn& spawn, const std::string& modSlug) const {
  const auto& at = places_;
  std::vector<std::string> a{"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"};
  auto hide = [&](const std::string& p) {
    if (p.empty() || p == "/" || p == at.home) return;
    if (isDirectory(p)) {
      a.insert(a.end(), {"--tmpfs", p});
    } else if (exists(p)) {
      a.insert(a.end(), {"--ro-bind", "/dev/null", p});
    }
  };
  // A home, an install or the agent's own command kept under /tmp (test desktops keep
  // everything there) reads as it is, as it would anywhere else.
  std::vector<std::string> kept{at.home};
  for (const auto& p : at.readable) kept.push_back(p);
  if (const auto slash = spawn.command.find_last_of('/'); slash != std::string::npos && slash > 0)
    kept.push_back(spawn.command.substr(0, slash));
  for (const auto& p : kept)
    if (under(p, "/tmp") && isDirectory(p)) a.insert(a.end(), {"--ro-bind", p, p});
  for (const auto& p : at.shared)
    if (isDirectory(p)) a.insert(a.end(), {"--bind", p, p});
  for (const char* shared : {"/var/tmp", "/run/user", "/run/screen", "/run/tmux"}) hide(shared);
  hide(at.runtimeDir);
  hide(at.dataHome + "/keyrings");
  for (const auto& p : at.hidden) hide(p);
  // What the agent writes: its own places, made first where missing so they can be bound.
  std::vector<std::string> writable = agentPlaces(spawn, at);
  if (!modSlug.empty() && !at.modsRoot.empty()) writable.push_back(at.modsRoot + "/" + modSlug);
  // A folder that holds something hidden is never opened for writing: binding it would
  // bring back what the hiding took away.
  std::vector<std::string> hiddenPlaces = at.hidden;
  hiddenPlaces.push_back(at.runtimeDir);
  hiddenPlaces.push_back(at.dataHome + "/keyrings");
  auto holdsHidden = [&](const std::string& p) {
    for (const auto& h : hiddenPlaces)
      if (!h.empty() && (h == p || under(h, p))) return true;
    return false;
  };
  for (const auto& p : writable) {
    if (p.empty() || p == "/" || p == at.home || !(under(p, at.home) || under(p, "/tmp")) || holdsHidden(p)) continue;
    const bool file = p.size() > 5 && p.compare(p.size() - 5, 5, ".json") == 0;
    if (!exists(p)) {
      if (file) {
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
          (void)!::write(fd, "{}\n", 3);
          ::close(fd);
        }
      } else {
        makeFolder(p);
      }
    }
    if (isDirectory(p) || isFile(p)) a.insert(a.end(), {"--bind", p, p});
  }
  // The one way to Quorvan: the gateway socket of mod runs, read-only (a socket is
  // dialled all the same), where quorvan-mcp looks for it inside.
  if (isDirectory(at.gatewayFolder) && !at.gatewayFolderInside.empty())
    a.insert(a.end(), {"--ro-bind", at.gatewayFolder, at.gatewayFolderInside});
  a.insert(a.end(), {"--setenv", "TMPDIR", "/tmp"});
  for (const char* gone : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                           "XDG_RUNTIME_DIR", "SSH_AUTH_SOCK", "TMUX", "STY"})
    a.insert(a.end(), {"--unsetenv", gone});
  if (spawn.workingDirectory) a.insert(a.end(), {"--chdir", *spawn.workingDirectory});
  a.insert(a.end(), {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent",
                     "--new-session"});
  return a;
}

ModSpawn ModSandbox::confine(const ModSpawn& spawn, const std::string& modSlug) const {
  ModSpawn out = spawn;
  out.command = bwrap_;
  out.arguments = arguments(spawn, modSlug);
  out.arguments.push_back("--");
  out.arguments.push_back(spawn.command);
  for (const auto& arg : spawn.arguments) out.arguments.push_back(arg);
  out.scoped = scoped_;
  return out;
}

std::vector<std::string> ModSandbox::reaches() const {
  if (!trouble_.empty())
    return {"No sandbox can be made on this computer: " + trouble_ + ".",
            "A mod whose tools: line grants less than every memory tool does not run until one can, unless you "
            "allow it to run without one (the line sandbox: off in its data.md).",
            "A mod run without a sandbox runs as you: it can read and write your files, reach the network, the "
            "session bus and through it your login keyring (and in it Quorvan's store key), and the other programs "
            "you run \xE2\x80\x94 there the grant does not hold."};
  std::vector<std::string> out{
      "A run's agent starts in a sandbox of its own: it sees no other process of yours and can signal or trace "
      "none, it has no session bus, no X display and no login keyring, and its /tmp and runtime folder are its "
      "own, so no tmux, screen or other program's socket is there.",
      "Quorvan's data folder, its store file and its logs are out of its reach; your home reads as it is but "
      "cannot be written, except the agent's own configuration and session folders, the run's own folder and "
      "the mod's own folder.",
      "It keeps the network, for the agent's model.",
      "Its one way to Quorvan is the gateway socket of mod runs: Quorvan answers the memory tools it asks for "
      "only as far as the behavior's tools: line grants, and refuses each change past its max-mutations before it "
      "is made."};
  if (!scoped_)
    out.push_back("This kernel cannot close abstract sockets to it: a program of yours listening on one (an X "
                  "server does) is within its reach.");
  return out;
}

std::shared_ptr<ModSandbox> ModSandbox::live(ModSandboxPlaces places) {
  std::string bwrap;
  for (const char* p : {"/usr/bin/bwrap", "/usr/local/bin/bwrap", "/bin/bwrap"})
    if (ModSpawnPlan::isExecutableFile(p)) {
      bwrap = p;
      break;
    }
  const bool scoped = kernelScopes();
  if (bwrap.empty()) return std::make_shared<ModSandbox>("", "", scoped, std::move(places));
  // One sandbox made as a run's is, running /bin/true: what it says when it cannot be
  // made is the trouble.
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0)
    return std::make_shared<ModSandbox>(bwrap, std::string("could not try bwrap: ") + std::strerror(errno), scoped,
                                        std::move(places));
  std::vector<std::string> argv{bwrap,     "--ro-bind",     "/", "/", "--dev", "/dev", "--proc", "/proc",
                                "--tmpfs", "/tmp",          "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                                "--die-with-parent", "--", "/bin/true"};
  std::vector<char*> cargv;
  for (auto& s : argv) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0), ::dup2(devnull, 1), ::dup2(errPipe[1], 2);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  std::string said, trouble;
  if (child < 0) {
    trouble = std::string("could not try bwrap: ") + std::strerror(errno);
  } else {
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      char buf[512];
      for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) > 0 && said.size() < 2048;) said.append(buf, n);
      const pid_t r = ::waitpid(child, &status, WNOHANG);
      if (r == child) ended = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      trouble = "bwrap did not make a sandbox within 10 seconds";
    } else {
      char buf[512];
      for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) > 0 && said.size() < 2048;) said.append(buf, n);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        trouble = "bwrap could not make a sandbox here (" + (said.empty() ? std::string("it failed") : said) +
                  ") \xE2\x80\x94 this computer does not let programs make user namespaces; an administrator can "
                  "turn them on (sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0)";
      }
    }
  }
  ::close(errPipe[0]);
  return std::make_shared<ModSandbox>(bwrap, trouble, scoped, std::move(places));
}

}  // namespace quorvan::rules
