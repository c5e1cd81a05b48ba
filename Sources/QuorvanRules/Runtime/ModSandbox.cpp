#include "QuorvanRules/Runtime/ModSandbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/Text.h"
#include "QuorvanRules/Delivery/Mods/ModReadPaths.h"
#include "QuorvanRules/Runtime/ModLandlock.h"

namespace quorvan::rules {

namespace {

#ifdef SYS_openat2
constexpr long openat2Call = SYS_openat2;
#else
constexpr long openat2Call = 437;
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
      landlock_(places_.landlock ? *places_.landlock : ModLandlock::kernel()),
      overlays_(overlays) {
  if (bwrap_.empty() && trouble_.empty())
    trouble_ = "bubblewrap (bwrap) is not installed on this computer \xE2\x80\x94 install the bubblewrap package";
}

bool ModSandbox::confinesSockets() const {
  return trouble_.empty() && landlock_.unixPaths && !places_.confiner.empty() &&
         ModSpawnPlan::isExecutableFile(places_.confiner);
}

bool ModSandbox::kernelScopes() { return ModLandlock::kernel().scopes; }

bool ModSandbox::scopeToSelf() { return ModLandlock::scopeSelf(); }

std::string ModSandbox::claudeProjectName(const std::string& folder) {
  std::string out = folder;
  for (char& c : out)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '-';
  return out;
}

std::string ModSandbox::claudeWorkFolder(const std::string& runID) { return "/tmp/quorvan-run-" + runID; }

void ModSandbox::sweepTranscripts(const std::string& home, long long olderThanSeconds) {
  const std::string projects = home + "/.claude/projects";
  const std::string prefix = claudeProjectName(claudeWorkFolder(""));
  const int root = ::open(projects.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return;
  DIR* d = ::fdopendir(root);
  if (!d) {
    ::close(root);
    return;
  }
  const auto now = static_cast<long long>(::time(nullptr));
  std::vector<std::string> gone;
  std::size_t looked = 0, opened = 0;
  while (auto* e = ::readdir(d)) {
    if (++looked > 100000) break;  // a projects folder past this is not walked further at one start
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // A folder changed lately holds a file changed lately: kept without looking in. Of
    // the others, only so many are looked into at one start; the next start goes on.
    struct stat own {};
    if (::fstatat(::dirfd(d), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(own.st_mode) ||
        now - static_cast<long long>(own.st_mtime) <= olderThanSeconds)
      continue;
    if (++opened > sweepFoldersLooked) break;
    // Its newest file: a transcript appended to keeps its folder's own time.
    const int folder = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st {};
    long long newest = ::fstat(folder, &st) == 0 ? static_cast<long long>(st.st_mtime) : now;
    if (DIR* inner = ::fdopendir(folder)) {
      std::size_t entries = 0;
      while (auto* f = ::readdir(inner)) {
        if (++entries > 10000) {
          newest = now;
          break;
        }
        if (f->d_name[0] == '.') continue;
        if (::fstatat(::dirfd(inner), f->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          newest = std::max(newest, static_cast<long long>(st.st_mtime));
      }
      ::closedir(inner);
    } else {
      ::close(folder);
      continue;
    }
    if (now - newest > olderThanSeconds) gone.push_back(projects + "/" + name);
  }
  ::closedir(d);
  for (const auto& g : gone) {
    std::error_code ec;
    std::filesystem::remove_all(g, ec);
  }
}

std::vector<std::string> ModSandbox::arguments(const ModSpawn& spawn, const std::string& modSlug,
                                               const std::string& runID, const std::vector<std::string>& reads,
                                               std::shared_ptr<const ModHeldDescriptors>* held,
                                               std::vector<std::string>* refused) const {
  const auto& at = places_;
  // A user namespace of its own and no capability in it: as root, the agent can mount,
  // remount or unmount nothing, and no capability reaches past the sandbox. The system's
  // folders read as they are; the places where programs keep their sockets and the
  // user keeps what is theirs start empty: /tmp, /var/tmp, /run and the home.
  std::vector<std::string> a{"--unshare-user", "--cap-drop", "ALL",    "--ro-bind", "/",      "/",        "--dev",
                             "/dev",           "--proc",     "/proc",  "--tmpfs",   "/tmp",   "--tmpfs",  "/var/tmp",
                             "--tmpfs",        "/run"};
  struct stat varRun {};
  if (::lstat("/var/run", &varRun) == 0 && S_ISDIR(varRun.st_mode)) a.insert(a.end(), {"--tmpfs", "/var/run"});
  // What the layout below makes visible again, and so where a hidden place must be
  // covered once more.
  std::vector<std::string> shown;
  auto show = [&](const char* how, const std::string& from, const std::string& to) {
    a.insert(a.end(), {how, from, to});
    shown.push_back(to);
  };
  // A test's record of what its agent saw: bound first, so that the empty home below
  // covers whatever of the home lies in it.
  for (const auto& p : at.shared)
    if (isDirectory(p)) show("--bind", p, p);
  const bool ownHome = !at.home.empty() && at.home != "/" && at.home[0] == '/';
  if (ownHome) a.insert(a.end(), {"--tmpfs", at.home});
  // Under the emptied places, what is given must be bound; elsewhere it reads already.
  auto emptied = [&](const std::string& p) {
    return under(p, "/tmp") || under(p, "/var/tmp") || under(p, "/run") || (ownHome && (p == at.home || under(p, at.home)));
  };
  auto giveReadOnly = [&](const std::string& p) {
    if (!p.empty() && p[0] == '/' && emptied(p) && exists(p)) show("--ro-bind", p, p);
  };

  // The programs the run starts: Quorvan's own (its install root, or just the folders of
  // it a program needs where the root also holds the user's files, as ~/.local does),
  // the agent's command with the folder it really lives in, and the folders on its PATH.
  for (const auto& root : at.readable) {
    bool part = false;
    for (const char* sub : {"/bin", "/libexec/quorvan", "/share/quorvan", "/lib/quorvan"})
      if (isDirectory(root + sub)) {
        giveReadOnly(root + sub);
        part = true;
      }
    if (!part) giveReadOnly(root);
  }
  // A folder that holds far more than programs (the home, its XDG folders, the emptied
  // places themselves): of it, only the program's own file is given.
  auto tooWide = [&](const std::string& folder) {
    for (const auto& wide : {at.home, at.home + "/.local", at.configHome, at.dataHome, at.stateHome, at.cacheHome,
                             std::string("/tmp"), std::string("/var/tmp"), std::string("/run")})
      if (!wide.empty() && (folder == wide || under(wide, folder))) return true;
    return false;
  };
  auto giveFolderOf = [&](const std::string& file, std::string folder) {
    giveReadOnly(tooWide(folder) ? file : folder);
  };
  auto giveProgram = [&](const std::string& command) {
    const auto slash = command.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return;
    giveFolderOf(command, command.substr(0, slash));
    char* real = ::realpath(command.c_str(), nullptr);
    if (!real) return;
    std::string r(real);
    std::free(real);
    // A package's file (npm's) needs its neighbours: the whole node_modules tree it is in.
    std::string folder = r.substr(0, r.find_last_of('/'));
    if (const auto nm = r.rfind("/node_modules/"); nm != std::string::npos) folder = r.substr(0, nm + 13);
    giveFolderOf(r, folder);
  };
  giveProgram(spawn.command);
  // The files its plan hands the agent by name from the mods' folder (the MCP server
  // list generated for runs).
  for (const auto& arg : spawn.arguments)
    if (!at.modsRoot.empty() && under(arg, at.modsRoot) && arg.find('/', at.modsRoot.size() + 1) == std::string::npos &&
        isFile(arg))
      giveReadOnly(arg);
  if (const auto path = spawn.environment.find("PATH"); path != spawn.environment.end()) {
    std::size_t from = 0;
    while (from <= path->second.size()) {
      auto to = path->second.find(':', from);
      if (to == std::string::npos) to = path->second.size();
      const std::string entry = path->second.substr(from, to - from);
      if (isDirectory(entry) && !tooWide(entry)) giveReadOnly(entry);
      from = to + 1;
    }
  }

  // The mod's own folder reads as it is (its compiled files are what the user's agents
  // read); what the mod says it reads, read-only, wherever it lies.
  std::string ownMod;
  if (!modSlug.empty() && !at.modsRoot.empty() && modSlug.find('/') == std::string::npos && modSlug != "." &&
      modSlug != "..")
    ownMod = at.modsRoot + "/" + modSlug;
  if (isDirectory(ownMod)) giveReadOnly(ownMod);
  // Judged again here, so that no caller can hand a run what the judgement refuses; a
  // socket in what it is given is covered.
  const auto given = givenReads(reads);
  for (std::size_t i = 0; i < given.paths.size(); ++i)
    show("--ro-bind-fd", std::to_string(ModSpawn::heldBase + static_cast<int>(i)), given.paths[i]);
  if (held) *held = given.held;
  if (refused) *refused = given.refused;
  for (const auto& s : given.sockets) a.insert(a.end(), {"--ro-bind", "/dev/null", s});
  // Named through a link: the same link where the mod names it, in a place emptied for
  // the run (elsewhere the link reads as it is).
  for (std::size_t i = 0; i < given.paths.size(); ++i) {
    const std::string& named = given.namedAt[i];
    bool free = !named.empty() && emptied(named);
    for (const auto& s : shown)
      if (named == s || under(named, s) || under(s, named)) free = false;
    if (free) a.insert(a.end(), {"--symlink", given.paths[i], named});
  }
  // OpenCode's package cache, which it would otherwise fetch: a private copy where bwrap
  // can lay one, else read-only.
  const std::string opencodeCache = at.cacheHome.empty() ? "" : at.cacheHome + "/opencode";
  if (spawn.harness == ModHarness::opencode && isDirectory(opencodeCache)) {
    if (overlays_) {
      a.insert(a.end(), {"--overlay-src", opencodeCache, "--tmp-overlay", opencodeCache});
      shown.push_back(opencodeCache);
    } else {
      giveReadOnly(opencodeCache);
    }
  }

  // Quorvan's own places and the user's keys, covered again where something above shows
  // them, or where they lie outside the emptied places; the mod's receipts, banked where
  // the run cannot change them.
  std::vector<std::string> hidden = at.hidden;
  hidden.push_back(at.runtimeDir);
  hidden.push_back(at.dataHome + "/keyrings");
  if (ownHome) {
    hidden.push_back(at.home + "/.ssh");
    hidden.push_back(at.home + "/.gnupg");
  }
  for (const auto& k : at.keys) hidden.push_back(k);
  if (!ownMod.empty()) hidden.push_back(ownMod + "/runs");
  for (const auto& h : hidden) {
    if (h.empty() || h == "/" || h == at.home || !exists(h)) continue;
    bool visible = !emptied(h);
    for (const auto& s : shown)
      if (h == s || under(h, s)) visible = true;
    if (!visible) continue;
    if (isDirectory(h)) a.insert(a.end(), {"--tmpfs", h});
    else a.insert(a.end(), {"--ro-bind", "/dev/null", h});
  }

  // What the run writes: its own folder (the private copies made for it, and what its
  // plan hands the agent: its work folder, its tool's home).
  std::string runFolder;
  if (!runID.empty() && !at.runsScratch.empty() && runID.find('/') == std::string::npos && runID != "." &&
      runID != "..") {
    runFolder = at.runsScratch + "/" + runID;
    makeFolder(at.runsScratch);
    makeFolder(runFolder);
    if (!isDirectory(runFolder)) runFolder.clear();
  }
  auto writable = [&](const std::string& p) {
    if (p.empty() || p == "/" || p == at.home || !(under(p, at.home) || under(p, "/tmp"))) return false;
    for (const auto& h : hidden)
      if (!h.empty() && (h == p || under(h, p))) return false;
    return true;
  };
  auto bindWritable = [&](const std::string& p) {
    if (!writable(p)) return;
    if (!exists(p)) makeFolder(p);
    if (isDirectory(p)) a.insert(a.end(), {"--bind", p, p});
  };
  if (!runFolder.empty()) a.insert(a.end(), {"--bind", runFolder, runFolder});
  for (const auto& p : runPlaces(spawn))
    if (runFolder.empty() || !(p == runFolder || under(p, runFolder))) bindWritable(p);

  // The agent's settings: private copies in the run's own folder, which end with it.
  // Claude Code starts in a folder of the run's own under the sandbox's /tmp (a short
  // name, whatever the home's), and keeps its transcripts in the one project folder of
  // it, where the tailer reads them.
  std::optional<std::string> startIn = spawn.workingDirectory;
  if (spawn.harness == ModHarness::claude && !runFolder.empty() && ownHome) {
    const std::string copies = runFolder + "/claude";
    makeFolder(copies);
    for (const char* name : {"settings.json", "settings.local.json", ".credentials.json"}) {
      const std::string from = at.home + "/.claude/" + name;
      if (isFile(from)) copyFile(from, copies + "/" + name);
    }
    if (isDirectory(copies)) a.insert(a.end(), {"--bind", copies, at.home + "/.claude"});
    // ~/.claude.json, which Claude Code rewrites at every start and which lists the
    // user's MCP servers: a copy too.
    const std::string config = at.home + "/.claude.json";
    const std::string copy = runFolder + "/claude.json";
    bool made = false;
    if (isFile(config)) {
      made = copyFile(config, copy);
    } else if (const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
               fd >= 0) {
      made = ::write(fd, "{}\n", 3) == 3;
      ::close(fd);
    }
    if (made) a.insert(a.end(), {"--bind", copy, config});
    if (!startIn) {
      sweepTranscripts(at.home, transcriptsKeptSeconds);
      startIn = claudeWorkFolder(runID);
      a.insert(a.end(), {"--dir", *startIn});
      const std::string projects = at.home + "/.claude/projects";
      const std::string transcripts = projects + "/" + claudeProjectName(*startIn);
      if (writable(projects)) {
        makeFolder(at.home + "/.claude");
        makeFolder(projects);
        makeFolder(transcripts);
        if (isDirectory(transcripts)) a.insert(a.end(), {"--bind", transcripts, transcripts});
      }
    }
  }
  if (spawn.harness == ModHarness::opencode && !runFolder.empty() && !at.dataHome.empty() &&
      (under(at.dataHome, at.home) || under(at.dataHome, "/tmp"))) {
    // OpenCode's sign-ins, as a copy; its sessions are kept in the run's own database.
    const std::string from = at.dataHome + "/opencode/auth.json";
    const std::string copies = runFolder + "/opencode-data";
    makeFolder(copies);
    if (isFile(from)) copyFile(from, copies + "/auth.json");
    if (isDirectory(copies)) a.insert(a.end(), {"--bind", copies, at.dataHome + "/opencode"});
  }

  // The one way to Quorvan: the gateway socket of mod runs, read-only (a socket is
  // dialled all the same), where quorvan-mcp looks for it inside.
  if (isDirectory(at.gatewayFolder) && !at.gatewayFolderInside.empty())
    a.insert(a.end(), {"--ro-bind", at.gatewayFolder, at.gatewayFolderInside});
  // The network: a namespace of its own (no interface of this computer's, its own
  // loopback, no abstract socket of anybody's), whose one way out is the agent's proxy,
  // reached through its socket bound in and the forwarder on the sandbox's loopback that
  // the proxy variables point at. No proxy: no way out at all.
  a.insert(a.end(), {"--setenv", "TMPDIR", "/tmp"});
  for (const char* gone : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                           "SSH_AUTH_SOCK", "SSH_AGENT_PID", "GPG_AGENT_INFO", "GNUPGHOME", "TMUX", "STY", "NO_PROXY",
                           "no_proxy"})
    a.insert(a.end(), {"--unsetenv", gone});
  if (const auto proxy = at.proxies.find(spawn.harness); proxy != at.proxies.end() && proxy->second) {
    a.insert(a.end(), {"--ro-bind", proxy->second->socketPath(), proxySocketInside});
    const std::string url = "http://127.0.0.1:" + std::to_string(proxyPort);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
      a.insert(a.end(), {"--setenv", name, url});
  } else {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
      a.insert(a.end(), {"--unsetenv", name});
  }
  if (startIn) a.insert(a.end(), {"--chdir", *startIn});
  a.insert(a.end(), {"--unshare-net", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try",
                     "--die-with-parent", "--new-session"});
  return a;
}

namespace {

struct ModelServer {
  std::string host;
  int port;
  bool plain;  // spoken to in plain HTTP
};

std::vector<ModelServer> modelServers(ModHarness harness, const ModSandboxPlaces& at) {
  std::vector<ModelServer> out;
  auto add = [&](const char* host) { out.push_back({host, 443, false}); };
  auto addURL = [&](const std::string& url) {
    if (const auto h = ModNetProxy::urlHost(url))
      out.push_back({h->first, h->second, text::lower(url.substr(0, 7)) == "http://"});
  };
  auto fromEnvironment = [&](const char* name) {
    if (const char* v = std::getenv(name); v && *v) addURL(v);
  };
  // A settings file, read bounded and never throwing: an unreadable one names nothing.
  auto settings = [](const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nlohmann::json();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      char buf[65536];
      for (ssize_t n; text.size() < (1u << 20) && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
    }
    ::close(fd);
    auto j = nlohmann::json::parse(text, nullptr, false);
    return j.is_discarded() || !j.is_object() ? nlohmann::json() : j;
  };
  switch (harness) {
    case ModHarness::claude: {
      add("api.anthropic.com");
      fromEnvironment("ANTHROPIC_BASE_URL");
      const auto j = settings(at.home + "/.claude/settings.json");
      if (j.contains("env") && j["env"].is_object() && j["env"].contains("ANTHROPIC_BASE_URL") &&
          j["env"]["ANTHROPIC_BASE_URL"].is_string())
        addURL(j["env"]["ANTHROPIC_BASE_URL"].get<std::string>());
      break;
    }
    case ModHarness::codex:
      for (const char* h : {"api.openai.com", "chatgpt.com", "auth.openai.com"}) add(h);
      fromEnvironment("OPENAI_BASE_URL");
      break;
    case ModHarness::opencode: {
      for (const char* h : {"api.anthropic.com", "api.openai.com", "opencode.ai", "models.dev"}) add(h);
      const auto j = settings(at.configHome + "/opencode/opencode.json");
      if (j.contains("provider") && j["provider"].is_object())
        for (const auto& [name, provider] : j["provider"].items()) {
          static_cast<void>(name);
          if (provider.is_object() && provider.contains("options") && provider["options"].is_object() &&
              provider["options"].contains("baseURL") && provider["options"]["baseURL"].is_string())
            addURL(provider["options"]["baseURL"].get<std::string>());
        }
      break;
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, int>> ModSandbox::modelHosts(ModHarness harness, const ModSandboxPlaces& at) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& s : modelServers(harness, at)) out.emplace_back(s.host, s.port);
  return out;
}

ModNetReach ModSandbox::modelReach(ModHarness harness, const ModSandboxPlaces& at, const std::string& host, int port) {
  // A host named both ways is reached the narrower way: by judged requests.
  ModNetReach out = ModNetReach::refused;
  for (const auto& s : modelServers(harness, at))
    if (s.host == host && s.port == port) out = s.plain ? ModNetReach::requests : (out == ModNetReach::refused ? ModNetReach::tunnel : out);
  return out;
}

std::string ModSandbox::bwrap() const {
  // Looked up again when it is gone from where it was found (a package upgrade moved it).
  if (bwrap_.empty() || ModSpawnPlan::isExecutableFile(bwrap_)) return bwrap_;
  if (auto found = ModSpawnPlan::resolve("bwrap", ModSpawnPlan::processEnvironment(), ModSpawnPlan::isExecutableFile, ""))
    return *found;
  return bwrap_;
}

ModSpawn ModSandbox::confine(const ModSpawn& spawn, const std::string& modSlug, const std::string& runID,
                             const std::vector<std::string>& reads) const {
  ModSpawn out = spawn;
  out.command = bwrap();
  std::vector<std::string> refused;
  out.arguments = arguments(spawn, modSlug, runID, reads, &out.held, &refused);
  if (!refused.empty()) throw ModSpawnFailed("not started: " + text::joined(refused, "; "));
  out.arguments.push_back("--");
  // The confiner first, so that the forwarder and the agent both hold what it puts on:
  // of the sockets named by a path, only the gateway's folder and the proxy's socket.
  if (confinesSockets()) {
    out.arguments.insert(out.arguments.end(), {places_.confiner, "--unix-paths"});
    if (landlock_.scopes) out.arguments.push_back("--scope");
    if (isDirectory(places_.gatewayFolder) && !places_.gatewayFolderInside.empty())
      out.arguments.insert(out.arguments.end(), {"--reach", places_.gatewayFolderInside});
    if (const auto proxy = places_.proxies.find(spawn.harness); proxy != places_.proxies.end() && proxy->second)
      out.arguments.insert(out.arguments.end(), {"--reach", proxySocketInside});
    out.arguments.push_back("--");
  }
  if (const auto proxy = places_.proxies.find(spawn.harness);
      proxy != places_.proxies.end() && proxy->second && !places_.forwarder.empty()) {
    // The forwarder first, listening on the sandbox's loopback (the agent starts once it
    // listens, or after two seconds), then the agent in the shell's place.
    char port[8];
    std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(proxyPort));
    out.arguments.insert(
        out.arguments.end(),
        {"/bin/sh", "-c",
         std::string("f=$1; shift; \"$f\" TCP-LISTEN:") + std::to_string(proxyPort) +
             ",bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:" + proxySocketInside +
             " </dev/null >/dev/null 2>&1 & i=0; while [ $i -lt 200 ] && ! grep -q ':" + port +
             " 00000000:0000 0A' /proc/net/tcp 2>/dev/null; do sleep 0.01; i=$((i+1)); done; exec \"$@\"",
         "quorvan-run", places_.forwarder});
  }
  out.arguments.push_back(spawn.command);
  for (const auto& arg : spawn.arguments) out.arguments.push_back(arg);
  out.scoped = scoped_;
  return out;
}

namespace {

// The Unix sockets and named pipes under `folder` (not following links), each a way to
// send to a program outside the run (a pipe is written through a read-only bind all the
// same), adding to `found`; false when it holds more than `budget` entries (what is left
// of it counted down).
bool socketsUnder(int dir, const std::string& path, std::size_t& budget, int depth, std::vector<std::string>& found) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return true;
  }
  bool whole = true;
  while (auto* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (budget == 0) {
      whole = false;
      break;
    }
    --budget;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string full = path + "/" + name;
    if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode)) {
      found.push_back(full);
    } else if (S_ISDIR(st.st_mode)) {
      if (depth >= 64) {
        whole = false;
        break;
      }
      const int inner = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0 && !socketsUnder(inner, full, budget, depth + 1, found)) {
        whole = false;
        break;
      }
    }
  }
  ::closedir(d);
  return whole;
}

// `path` opened (O_PATH) only as the place judged: no link anywhere along it, and the
// same file system object `judged` describes; -1 when it is not that any more (errno
// ESTALE, ELOOP, ENOENT or ENOTDIR), or it could not be opened at all (errno says why).
int openAsJudged(const std::string& path, const struct stat& judged) {
  struct OpenHow {
    std::uint64_t flags, mode, resolve;
  } how{O_PATH | O_CLOEXEC, 0, 0x02 /* RESOLVE_NO_MAGICLINKS */ | 0x04 /* RESOLVE_NO_SYMLINKS */};
  int fd = static_cast<int>(::syscall(openat2Call, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) {
    // An older kernel: the last part not followed, and the path the descriptor ended at
    // read back, which names no link.
    fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    char at[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = fd < 0 ? -1 : ::readlink(self.c_str(), at, sizeof at - 1);
    if (fd >= 0 && (n <= 0 || std::string(at, static_cast<std::size_t>(n)) != path)) {
      ::close(fd);
      fd = -1;
      errno = ELOOP;
    }
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != judged.st_dev || st.st_ino != judged.st_ino ||
      (st.st_mode & S_IFMT) != (judged.st_mode & S_IFMT)) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

}  // namespace

static_assert(ModReadPaths::most <= ModSpawn::heldMost, "every place a reads: line may name is handed to the run");

ModSandbox::GivenReads ModSandbox::givenReads(const std::vector<std::string>& written) const {
  const auto& at = places_;
  ModReadPlaces judged;
  judged.home = at.home;
  for (const auto& p : {at.configHome, at.dataHome, at.stateHome, at.cacheHome, at.runtimeDir, at.modsRoot,
                        at.runsScratch, at.gatewayFolder, std::string("/run/user")})
    if (!p.empty()) judged.closed.push_back(p);
  if (!at.dataHome.empty()) judged.closed.push_back(at.dataHome + "/keyrings");
  for (const auto& p : at.hidden) judged.closed.push_back(p);
  for (const auto& p : at.keys) judged.closed.push_back(p);
  GivenReads out;
  for (const auto& w : written) {
    if (auto why = ModReadPaths::refusal(w, judged)) {
      out.refused.push_back("reads: " + w + " " + *why);
      continue;
    }
    const std::string p = ModReadPaths::resolved(w, at.home);
    struct stat st {};
    if (p.empty() || ::lstat(p.c_str(), &st) != 0) continue;  // nothing there to give
    // The place itself judged too (what `w` led to may have changed since), then opened
    // as the one judged: what is bound is this, however the path is changed later.
    if (auto why = ModReadPaths::refusal(p, judged)) {
      out.refused.push_back("reads: " + w + " " + *why);
      continue;
    }
    if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode)) {
      out.refused.push_back("reads: " + w + (S_ISSOCK(st.st_mode) ? " names a socket" : " names a named pipe") +
                            ", which no run is given");
      continue;
    }
    if (out.held->fds.size() >= ModReadPaths::most) {
      out.refused.push_back("reads: " + w + " is past the " + std::to_string(ModReadPaths::most) +
                            " places a run is given \xE2\x80\x94 name the folder that holds them");
      continue;
    }
    const int place = openAsJudged(p, st);
    if (place < 0) {
      // Out of descriptors, say, is no change to the place: said as it is.
      const int why = errno;
      out.refused.push_back("reads: " + w +
                            (why == ESTALE || why == ELOOP || why == ENOENT || why == ENOTDIR
                                 ? std::string(" changed while it was judged (a link or folder along it was replaced)")
                                 : " could not be opened: " + std::string(std::strerror(why))));
      continue;
    }
    std::vector<std::string> sockets;
    if (S_ISDIR(st.st_mode)) {
      std::size_t budget = readEntriesLooked;
      const int dir = ::openat(place, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0 || !socketsUnder(dir, p, budget, 0, sockets)) {
        out.refused.push_back("reads: " + w + (dir < 0 ? " could not be opened to look for sockets in it"
                                                        : " holds more than " + std::to_string(readEntriesLooked) +
                                                              " entries, too many to look through for sockets at a "
                                                              "run's start â name the folders in it its runs read"));
        ::close(place);
        continue;
      }
    }
    out.paths.push_back(p);
    out.held->fds.push_back(place);
    std::string named = w == "~" || w.rfind("~/", 0) == 0 ? at.home + w.substr(1) : w;
    named = std::filesystem::path(named).lexically_normal().string();
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    out.namedAt.push_back(named == p ? "" : named);
    out.sockets.insert(out.sockets.end(), sockets.begin(), sockets.end());
  }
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
      "none, it holds no capability (as root too, in a user namespace of its own), and it has no session bus, no X "
      "display, no login keyring and no ssh or gpg agents.",
      "It reads the system's folders and, of your home, only what the run was given: Quorvan's programs and its "
      "agent's, the agent's settings as private copies, the mod's own folder and what its reads: line names, each "
      "path judged as the place it names at every run (never your home itself, a hidden place of it or what holds "
      "one); nothing else of your home is there (no credential, key or other project, however many files it holds, "
      "and none of Quorvan's data folder, store file or logs), and its /tmp, /var/tmp and /run are empty places of "
      "its own.",
      confinesSockets()
          ? "Of Unix sockets it reaches only the gateway's and its proxy's: each socket in a folder its reads: line "
            "names is covered as the run starts, and the kernel (Landlock) refuses it every other socket named by a "
            "path, wherever it lies and whenever it was made (one made in such a folder while it runs included). "
            "Each named pipe in such a folder is covered as the run starts too, though one made there while it runs "
            "can be written."
          : std::string("Of Unix sockets it reaches the gateway's and its proxy's, and the kernel does not confine "
                        "the rest: ") +
                (places_.confiner.empty() || !ModSpawnPlan::isExecutableFile(places_.confiner)
                     ? "Quorvan's run confiner (quorvan-run-confine) is missing from its install"
                     : landlock_.abi ? "this kernel's Landlock (version " + std::to_string(landlock_.abi) +
                                           ") has no right over sockets named by a path"
                                     : std::string("this kernel has no Landlock, or it is turned off")) +
                "; each socket and named pipe in a folder its reads: line names is covered as the run starts, though "
                "one made there while it runs can be dialled or written; and outside your home, /tmp, /var/tmp and "
                "/run the system's folders read as they are, so a socket a system service keeps elsewhere (under "
                "/var, say) is reached as far as its permissions let you.",
      std::string("It writes only the run's own folder and its agent's session transcripts of this run; ") +
          (overlays_ ? "the agent's settings, hooks, MCP server lists, plugins and commands are private copies that "
                       "end with the run"
                     : "the agent's settings, hooks, MCP server lists, plugins and commands are private copies that "
                       "end with the run (OpenCode's package cache is read-only to it)") +
          ", and the mod's own folder is read-only, its receipts hidden: nothing the run writes is read later, "
          "outside the sandbox, as instructions.",
      places_.proxies.empty()
          ? std::string("It has no network: a network of its own with no way out, so no address of this computer "
                        "(127.0.0.1 among them), no abstract socket and no host elsewhere is within its reach.")
          : std::string("It reaches the network only through Quorvan's proxy, which judges every request: a tunnel "
                        "only to its model's API hosts on their TLS port (Claude Code's, Codex's and OpenCode's, and a "
                        "model server their settings name by an https:// address); a model server named by an http:// "
                        "address only by one judged request per connection, and only its chat, generate, embed, "
                        "model-list, model-details and version calls (never its pull, push, create or delete); every other host, call or byte refused and "
                        "logged. In a network of its own, no other address of this computer (127.0.0.1 among them) "
                        "and no abstract socket is within its reach."),
      "Its one way to Quorvan is the gateway socket of mod runs: Quorvan answers the memory tools it asks for "
      "only as far as the behavior's tools: line grants, refuses each change past its max-mutations before it is "
      "made, and refuses it any mod, rule, rules module or shortcut, which would run later with more than its "
      "grant."};
  if (places_.refusals && !places_.proxies.empty())
    if (const auto refused = places_.refusals->shown(); !refused.empty())
      out.push_back("Its proxy's refusals since Quorvan started, by host \xE2\x80\x94 " + refused + ".");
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
  const std::vector<std::string> flags{"--unshare-user", "--cap-drop",      "ALL",           "--ro-bind",
                                       "/",              "/",               "--dev",         "/dev",
                                       "--proc",         "/proc",           "--tmpfs",       "/tmp",
                                       "--unshare-net",  "--unshare-pid",   "--unshare-ipc", "--unshare-uts",
                                       "--die-with-parent"};
  std::string trouble;
  // The network's one way out: the forwarder inside, and each agent's proxy outside.
  if (places.forwarder.empty())
    return std::make_shared<ModSandbox>(
        bwrap,
        "socat, which hands a run's connections to Quorvan's proxy from inside its sandbox, is not installed on "
        "this computer \xE2\x80\x94 install the socat package",
        scoped, std::move(places));
  for (const auto& [harness, proxy] : places.proxies)
    if (proxy && !proxy->trouble().empty())
      return std::make_shared<ModSandbox>(
          bwrap,
          "Quorvan's proxy for " + std::string(ModHarnesses::rawValue(harness)) + " runs could not be made: " +
              proxy->trouble() + " \xE2\x80\x94 restart Quorvan; if it says the same, remove that file",
          scoped, std::move(places));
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
