#include "QuorvanRules/Runtime/ModSandbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include <dirent.h>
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

// The run's own folders the plan hands the agent (its work folder, its tool's home),
// never a folder of the user's it inherited (XDG_DATA_HOME holds Quorvan's data).
std::vector<std::string> runPlaces(const ModSpawn& spawn) {
  std::vector<std::string> out;
  if (spawn.workingDirectory) out.push_back(*spawn.workingDirectory);
  for (const auto& [key, value] : spawn.environmentAdditions)
    if (!value.empty() && value[0] == '/' && (key.size() > 5 && key.compare(key.size() - 5, 5, "_HOME") == 0))
      out.push_back(value);
  return out;
}

// The folders an agent of this harness keeps its settings, hooks, MCP server lists,
// plugins, commands and caches in: what the user's own sessions of it read and run
// later, outside any sandbox. A run gets a private copy of each.
std::vector<std::string> agentFolders(ModHarness harness, const ModSandboxPlaces& at) {
  switch (harness) {
    case ModHarness::claude: return {at.home + "/.claude"};
    case ModHarness::opencode:
      return {at.dataHome + "/opencode", at.configHome + "/opencode", at.stateHome + "/opencode",
              at.cacheHome + "/opencode"};
    case ModHarness::codex: return {at.home + "/.codex"};
  }
  return {};
}

bool copyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = in >= 0 && out >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t got = ::read(in, buf, sizeof buf);
    if (got == 0) break;
    ok = got > 0 && ::write(out, buf, static_cast<std::size_t>(got)) == got;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// The Unix sockets under `root`, walked without following links and skipping the
// folders in `skip`, at most `entries` entries; `cut` says the walk stopped short.
void socketsUnder(const std::string& root, const std::vector<std::string>& skip, std::size_t& entries,
                  std::vector<std::string>& out, bool& cut, int depth = 0) {
  if (depth > 24) return;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (auto* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (entries == 0) {
      cut = true;
      break;
    }
    --entries;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISSOCK(st.st_mode) ? DT_SOCK : DT_REG;
    }
    const std::string path = root + "/" + name;
    if (type == DT_SOCK) out.push_back(path);
    else if (type == DT_DIR && std::find(skip.begin(), skip.end(), path) == skip.end()) folders.push_back(path);
  }
  ::closedir(d);
  for (const auto& f : folders)
    if (!cut) socketsUnder(f, skip, entries, out, cut, depth + 1);
}

// What bwrap said, as the words of the trouble, without its trailing blanks.
std::string trimmed(std::string said) {
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return said;
}

}  // namespace

ModSandbox::ModSandbox(std::string bwrap, std::string trouble, bool scoped, ModSandboxPlaces places, bool overlays)
    : bwrap_(std::move(bwrap)),
      trouble_(std::move(trouble)),
      scoped_(scoped),
      places_(std::move(places)),
      overlays_(overlays) {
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

std::string ModSandbox::claudeProjectName(const std::string& folder) {
  std::string out = folder;
  for (char& c : out)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '-';
  return out;
}

std::vector<std::string> ModSandbox::arguments(const ModSpawn& spawn, const std::string& modSlug,
                                               const std::string& runID) const {
  const auto& at = places_;
  // A user namespace of its own and no capability in it: as root, the agent can mount,
  // remount or unmount nothing, and no capability reaches past the sandbox.
  std::vector<std::string> a{"--unshare-user", "--cap-drop", "ALL", "--ro-bind", "/",      "/",
                             "--dev",          "/dev",       "--proc", "/proc", "--tmpfs", "/tmp"};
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
  // Quorvan's own places, the runtime folder and other programs' sockets, the keyring,
  // and the user's agent sockets and keys.
  std::vector<std::string> hiddenPlaces = at.hidden;
  hiddenPlaces.push_back(at.runtimeDir);
  hiddenPlaces.push_back(at.dataHome + "/keyrings");
  if (!at.home.empty()) {
    hiddenPlaces.push_back(at.home + "/.ssh");
    hiddenPlaces.push_back(at.home + "/.gnupg");
  }
  for (const auto& k : at.keys) hiddenPlaces.push_back(k);
  for (const char* shared : {"/var/tmp", "/run/user", "/run/screen", "/run/tmux"}) hide(shared);
  for (const auto& p : hiddenPlaces) hide(p);
  // A folder that holds something hidden is never opened for writing: binding it would
  // bring back what the hiding took away.
  auto holdsHidden = [&](const std::string& p) {
    for (const auto& h : hiddenPlaces)
      if (!h.empty() && (h == p || under(h, p))) return true;
    return false;
  };
  auto writable = [&](const std::string& p) {
    return !(p.empty() || p == "/" || p == at.home || !(under(p, at.home) || under(p, "/tmp")) || holdsHidden(p));
  };
  auto bindWritable = [&](const std::string& p) {
    if (!writable(p)) return;
    if (!exists(p)) makeFolder(p);
    if (isDirectory(p)) a.insert(a.end(), {"--bind", p, p});
  };

  // The run's own folder: the private copies made for it, and (for an agent handed none
  // by its plan) the folder it starts in, so that its transcripts are its own too.
  std::string runFolder;
  if (!runID.empty() && !at.runsScratch.empty() && runID.find('/') == std::string::npos && runID != "." &&
      runID != "..") {
    runFolder = at.runsScratch + "/" + runID;
    makeFolder(at.runsScratch);
    makeFolder(runFolder);
    if (!isDirectory(runFolder)) runFolder.clear();
  }
  std::optional<std::string> startIn = spawn.workingDirectory;
  if (!startIn && !runFolder.empty() && spawn.harness == ModHarness::claude) {
    makeFolder(runFolder + "/work");
    if (isDirectory(runFolder + "/work")) startIn = runFolder + "/work";
  }

  // The agent's settings, hooks, MCP lists, plugins and commands: a private copy each,
  // which the run may change and which ends with it (read-only where bwrap cannot lay
  // one). Claude Code's folder is made when missing, as Claude Code would.
  for (const auto& p : agentFolders(spawn.harness, at)) {
    if (!writable(p)) continue;
    if (spawn.harness == ModHarness::claude && !exists(p)) makeFolder(p);
    if (overlays_ && isDirectory(p)) a.insert(a.end(), {"--overlay-src", p, "--tmp-overlay", p});
  }
  if (spawn.harness == ModHarness::claude && !at.home.empty()) {
    // ~/.claude.json, which Claude Code rewrites at every start and which lists the
    // user's MCP servers: a copy in the run's own folder.
    const std::string config = at.home + "/.claude.json";
    if (!runFolder.empty() && (isFile(config) || !exists(config))) {
      const std::string copy = runFolder + "/claude.json";
      bool made = false;
      if (isFile(config)) {
        made = copyFile(config, copy);
      } else if (const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
                 fd >= 0) {
        made = ::write(fd, "{}\n", 3) == 3;
        ::close(fd);
      }
      if (made && isFile(config)) a.insert(a.end(), {"--bind", copy, config});
    }
    // Its transcripts, where the tailer reads them: the one project folder of the
    // folder it starts in, and nothing else of ~/.claude.
    if (startIn) {
      const std::string projects = at.home + "/.claude/projects";
      const std::string name = claudeProjectName(*startIn);
      if (writable(projects)) {
        if (!exists(projects)) makeFolder(projects);
        // A name Claude Code would shorten is not guessed: the whole projects folder.
        bindWritable(name.size() <= 200 ? projects + "/" + name : projects);
      }
    }
  }

  // What the run writes: its own folders.
  for (const auto& p : runPlaces(spawn)) bindWritable(p);
  if (!runFolder.empty()) bindWritable(runFolder);
  if (startIn && !spawn.workingDirectory) bindWritable(*startIn);

  // The mod's own folder reads as it is (its compiled files are what the user's agents
  // read); its receipts are out of reach, banked where the run cannot change them.
  if (!modSlug.empty() && !at.modsRoot.empty()) hide(at.modsRoot + "/" + modSlug + "/runs");

  // The Unix sockets of the user's session under the home: covered, each.
  if (!at.home.empty()) {
    std::vector<std::string> skip = hiddenPlaces;
    skip.push_back(at.gatewayFolder);
    for (const auto& s : at.shared) skip.push_back(s);
    std::size_t entries = socketScanEntries;
    std::vector<std::string> sockets;
    bool cut = false;
    socketsUnder(at.home, skip, entries, sockets, cut);
    for (const auto& s : sockets)
      if (!under(s, at.gatewayFolder)) a.insert(a.end(), {"--ro-bind", "/dev/null", s});
  }

  // The one way to Quorvan: the gateway socket of mod runs, read-only (a socket is
  // dialled all the same), where quorvan-mcp looks for it inside.
  if (isDirectory(at.gatewayFolder) && !at.gatewayFolderInside.empty())
    a.insert(a.end(), {"--ro-bind", at.gatewayFolder, at.gatewayFolderInside});
  a.insert(a.end(), {"--setenv", "TMPDIR", "/tmp"});
  for (const char* gone : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                           "SSH_AUTH_SOCK", "SSH_AGENT_PID", "GPG_AGENT_INFO", "GNUPGHOME", "TMUX", "STY"})
    a.insert(a.end(), {"--unsetenv", gone});
  if (startIn) a.insert(a.end(), {"--chdir", *startIn});
  a.insert(a.end(), {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent",
                     "--new-session"});
  return a;
}

std::string ModSandbox::bwrap() const {
  // Looked up again when it is gone from where it was found (a package upgrade moved it).
  if (bwrap_.empty() || ModSpawnPlan::isExecutableFile(bwrap_)) return bwrap_;
  if (auto found = ModSpawnPlan::resolve("bwrap", ModSpawnPlan::processEnvironment(), ModSpawnPlan::isExecutableFile, ""))
    return *found;
  return bwrap_;
}

ModSpawn ModSandbox::confine(const ModSpawn& spawn, const std::string& modSlug, const std::string& runID) const {
  ModSpawn out = spawn;
  out.command = bwrap();
  out.arguments = arguments(spawn, modSlug, runID);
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
            "session bus and through it your login keyring (and in it Quorvan's store key), your ssh and gpg agents, "
            "and the other programs you run \xE2\x80\x94 there the grant does not hold.",
            scoped_ ? "The kernel keeps it from signalling any process outside its own run: it cannot stop or kill "
                      "Quorvan."
                    : "It can stop or kill Quorvan itself, and while Quorvan is stopped nothing answers for it."};
  std::vector<std::string> out{
      "A run's agent starts in a sandbox of its own: it sees no other process of yours and can signal or trace "
      "none, it holds no capability (as root too, in a user namespace of its own), it has no session bus, no X "
      "display and no login keyring, and its /tmp and runtime folder are its own, so no tmux, screen or other "
      "program's socket is there.",
      "Your ssh and gpg agents and keys are out of its reach (~/.ssh and ~/.gnupg are hidden from it), and so is "
      "every Unix socket under your home when the run starts (of the first " +
          std::to_string(socketScanEntries) +
          " entries a walk of it finds); a socket a program of yours makes there while the run is on is not.",
      "Quorvan's data folder, its store file and its logs are out of its reach; your home reads as it is but "
      "cannot be written, except the run's own folder and its agent's session transcripts.",
      std::string(overlays_ ? "The agent's settings, hooks, MCP server lists, plugins and commands are private "
                              "copies that end with the run"
                            : "The agent's settings, hooks, MCP server lists, plugins and commands are read-only to "
                              "it") +
          ", and the mod's own folder is read-only, its receipts hidden: nothing the run writes is read later, "
          "outside the sandbox, as instructions.",
      "It keeps the network, for the agent's model, and with it loopback: a program of yours listening on "
      "127.0.0.1 or another address of this computer is within its reach.",
      "Its one way to Quorvan is the gateway socket of mod runs: Quorvan answers the memory tools it asks for "
      "only as far as the behavior's tools: line grants, refuses each change past its max-mutations before it is "
      "made, and refuses it any mod, rule, rules module or shortcut, which would run later with more than its "
      "grant."};
  if (!scoped_)
    out.push_back("This kernel cannot close abstract sockets to it: a program of yours listening on one (an X "
                  "server does) is within its reach.");
  return out;
}

std::string ModSandbox::advice(const std::string& said) {
  auto says = [&](const char* words) { return said.find(words) != std::string::npos; };
  if (says("uid map") || says("apparmor") || says("AppArmor"))
    return "this computer's security policy (AppArmor) keeps programs from mapping users in a namespace of their "
           "own; an administrator can allow bwrap (an AppArmor profile for it, or sysctl "
           "kernel.apparmor_restrict_unprivileged_userns=0)";
  if (says("No space left on device") || says("max_user_namespaces"))
    return "this computer allows no more user namespaces; an administrator can raise the limit (sysctl "
           "user.max_user_namespaces above 0)";
  if (says("setuid") || says("Operation not permitted"))
    return "bwrap is not allowed to make namespaces here (inside a container, the container must allow it: "
           "unprivileged user namespaces, or a seccomp profile that lets unshare and mount through)";
  if (says("unprivileged_userns_clone") || says("No permissions to create") || says("No permissions to creating") ||
      says("new namespace"))
    return "this computer does not let programs make user namespaces; an administrator can turn them on (sysctl "
           "kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0)";
  return "what bwrap said is the reason; bwrap --unshare-user --ro-bind / / true, run by hand, says the same";
}

namespace {

// Runs bwrap with `flags`, then /bin/true, bounded to 10 seconds: what it said when it
// failed, or none when it made the sandbox.
std::optional<std::string> tryBwrap(const std::string& bwrap, std::vector<std::string> flags) {
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return std::string("could not try bwrap: ") + std::strerror(errno);
  std::vector<std::string> argv{bwrap};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {"--", "/bin/true"});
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
  std::optional<std::string> trouble;
  std::string said;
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
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) trouble = trimmed(said).empty() ? "it failed" : trimmed(said);
    }
  }
  ::close(errPipe[0]);
  return trouble;
}

}  // namespace

std::shared_ptr<ModSandbox> ModSandbox::live(ModSandboxPlaces places) {
  std::string bwrap;
  if (auto found = ModSpawnPlan::resolve("bwrap", ModSpawnPlan::processEnvironment(), ModSpawnPlan::isExecutableFile,
                                         places.home))
    bwrap = *found;
  for (const char* p : {"/usr/bin/bwrap", "/usr/local/bin/bwrap", "/bin/bwrap"})
    if (bwrap.empty() && ModSpawnPlan::isExecutableFile(p)) bwrap = p;
  const bool scoped = kernelScopes();
  if (bwrap.empty()) return std::make_shared<ModSandbox>("", "", scoped, std::move(places));
  // One sandbox made as a run's is, running /bin/true: what it says when it cannot be
  // made is the trouble.
  const std::vector<std::string> flags{"--unshare-user", "--cap-drop", "ALL",           "--ro-bind",     "/",
                                       "/",              "--dev",      "/dev",          "--proc",        "/proc",
                                       "--tmpfs",        "/tmp",       "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                                       "--die-with-parent"};
  std::string trouble;
  if (auto said = tryBwrap(bwrap, flags)) {
    trouble = said->rfind("could not try bwrap", 0) == 0 || said->rfind("bwrap did not", 0) == 0
                  ? *said
                  : "bwrap could not make a sandbox here (" + *said + ") \xE2\x80\x94 " + advice(*said);
    return std::make_shared<ModSandbox>(bwrap, trouble, scoped, std::move(places));
  }
  // Whether it can lay a private copy over a folder (an overlay in the user namespace).
  auto overlay = flags;
  overlay.insert(overlay.end(), {"--overlay-src", "/etc", "--tmp-overlay", "/etc"});
  const bool overlays = !tryBwrap(bwrap, overlay);
  return std::make_shared<ModSandbox>(bwrap, trouble, scoped, std::move(places), overlays);
}

}  // namespace quorvan::rules
