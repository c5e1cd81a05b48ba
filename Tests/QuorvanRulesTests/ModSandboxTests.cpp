// The sandbox a mod run's agent starts in, as bwrap is told to make it: what it hides
// for good (no later bind of a folder holding it brings it back), what it opens for
// writing, what it gives only as a private copy that ends with the run, and what it says
// a run reaches with and without one.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanRules/Runtime/ModSandbox.h"

namespace quorvan::rules {
namespace {

struct Mount {
  std::string op, from, to;
};

std::vector<Mount> mounts(const std::vector<std::string>& a) {
  std::vector<Mount> out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == "--bind" || a[i] == "--ro-bind") && i + 2 < a.size()) {
      out.push_back({a[i], a[i + 1], a[i + 2]});
      i += 2;
    } else if (a[i] == "--overlay-src" && i + 3 < a.size() && a[i + 2] == "--tmp-overlay") {
      out.push_back({a[i + 2], a[i + 1], a[i + 3]});
      i += 3;
    } else if (a[i] == "--tmpfs" && i + 1 < a.size()) {
      out.push_back({a[i], "", a[i + 1]});
      i += 1;
    }
  }
  return out;
}

// The last mount that covers `path` (at it or above it): what the agent sees there.
Mount seenAt(const std::vector<Mount>& ms, const std::string& path) {
  Mount last{"", "", ""};
  for (const auto& m : ms)
    if (m.to == "/" || m.to == path || path.rfind(m.to + "/", 0) == 0) last = m;
  return last;
}

// A Unix socket listening at `path` for as long as the object lives.
struct Listening {
  int fd = -1;
  explicit Listening(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listening() {
    if (fd >= 0) ::close(fd);
  }
};

struct Layout {
  quorvan::testing::TempDir dir;
  std::string home;
  ModSandboxPlaces at;
  Layout() {
    home = (dir / "home").string();
    for (const char* f : {"home/.local/share/Quorvan", "home/.local/share/keyrings", "home/.local/state/Quorvan",
                          "home/.quorvan/mods/chores/runs", "home/.quorvan/mods/other", "home/.quorvan/harness/r1/codex",
                          "home/.config/opencode", "home/.cache/opencode", "home/.claude/projects/-elsewhere",
                          "home/.codex", "home/.ssh", "home/.gnupg", "home/.cache/helper", "home/projects",
                          "run/Quorvan", "tmp/quorvan-0/Quorvan"})
      std::filesystem::create_directories(dir / f);
    std::ofstream(dir / "home/.claude.json") << "{\"mcpServers\": {}}\n";
    at.home = home;
    at.configHome = home + "/.config";
    at.dataHome = home + "/.local/share";
    at.stateHome = home + "/.local/state";
    at.cacheHome = home + "/.cache";
    at.runtimeDir = (dir / "run").string();
    at.hidden = {at.dataHome + "/Quorvan", at.stateHome + "/Quorvan", home + "/.quorvan/harness"};
    at.modsRoot = home + "/.quorvan/mods";
    at.runsScratch = home + "/.quorvan/harness";
    at.gatewayFolder = (dir / "tmp/quorvan-0/Quorvan").string();
    at.gatewayFolderInside = "/tmp/quorvan-0/Quorvan";
  }
};

struct Case {
  std::string path;
  const char* op;  // what the agent sees there: "--tmpfs" (empty), "--bind" (writable), "--ro-bind",
                   // "--tmp-overlay" (a private copy that ends with the run)
};

void expectSeen(const std::vector<Mount>& ms, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(seenAt(ms, c.path).op, c.op);
  }
}

TEST(ModSandbox, HidesQuorvansPlacesForGoodAndGivesTheAgentsOwnOnlyAsPrivateCopies) {
  Layout l;
  const auto& at = l.at;
  const auto& home = l.home;
  const Listening helper(home + "/.cache/helper/run.sock");
  ASSERT_GE(helper.fd, 0);
  const ModSandbox sandbox("/usr/bin/bwrap", "", true, at);
  // A codex run: its tool's home in the run's own folder; the user's XDG folders inherited.
  ModSpawn spawn("/usr/bin/codex", {"exec"},
                 {{"HOME", home}, {"XDG_DATA_HOME", at.dataHome}, {"XDG_CONFIG_HOME", at.configHome}}, "", ModHarness::codex,
                 home + "/.quorvan/harness/r1", {{"CODEX_HOME", home + "/.quorvan/harness/r1/codex"}}, {}, {"CODEX_HOME"});
  const auto confined = sandbox.confine(spawn, "chores", "r1");
  EXPECT_EQ(confined.command, "/usr/bin/bwrap");
  EXPECT_TRUE(confined.scoped);
  const auto& a = confined.arguments;
  const auto dashes = std::find(a.begin(), a.end(), "--");
  ASSERT_NE(dashes, a.end());
  EXPECT_EQ(std::vector<std::string>(dashes + 1, a.end()), (std::vector<std::string>{"/usr/bin/codex", "exec"}));
  // Its own user namespace with no capability: as root, it can mount nothing.
  for (const char* flag : {"--unshare-user", "--unshare-pid", "--unshare-ipc", "--die-with-parent", "--new-session"})
    EXPECT_NE(std::find(a.begin(), dashes, flag), dashes) << flag;
  const auto drop = std::find(a.begin(), dashes, "--cap-drop");
  ASSERT_NE(drop, dashes);
  EXPECT_EQ(*(drop + 1), "ALL");
  for (const char* gone : {"SSH_AUTH_SOCK", "GNUPGHOME", "DBUS_SESSION_BUS_ADDRESS"}) {
    const auto unset = std::find(a.begin(), dashes, std::string(gone));
    EXPECT_TRUE(unset != dashes && *(unset - 1) == "--unsetenv") << gone;
  }
  const auto ms = mounts(std::vector<std::string>(a.begin(), dashes));
  expectSeen(ms, {
                     // Stopped: Quorvan's data, logs and other runs' folders, the keyring,
                     // the runtime folder, other programs' sockets in /tmp and under the
                     // home, the user's ssh and gpg keys, the mod's receipts; the rest of
                     // the home, the mod's own folder among it, cannot be written.
                     {at.dataHome + "/Quorvan", "--tmpfs"},
                     {at.dataHome + "/Quorvan/data.db", "--tmpfs"},
                     {at.stateHome + "/Quorvan", "--tmpfs"},
                     {home + "/.quorvan/harness/r2", "--tmpfs"},
                     {at.dataHome + "/keyrings", "--tmpfs"},
                     {at.runtimeDir + "/bus", "--tmpfs"},
                     {"/tmp/tmux-0/default", "--tmpfs"},
                     {home + "/.ssh/id_ed25519", "--tmpfs"},
                     {home + "/.gnupg/S.gpg-agent", "--tmpfs"},
                     {home + "/.quorvan/mods/chores/runs", "--tmpfs"},
                     {home + "/.cache/helper/run.sock", "--ro-bind"},
                     {at.dataHome, "--ro-bind"},
                     {home + "/projects", "--ro-bind"},
                     {home + "/.quorvan/mods/chores", "--ro-bind"},
                     {home + "/.quorvan/mods/chores/behaviors/run.md", "--ro-bind"},
                     {home + "/.quorvan/mods/other", "--ro-bind"},
                     {home + "/.bashrc", "--ro-bind"},
                     // A private copy: Codex's settings, hooks and MCP server list.
                     {home + "/.codex/config.toml", "--tmp-overlay"},
                     // Kept: the run's own folder and its tool's home, and the gateway
                     // socket of mod runs where quorvan-mcp looks.
                     {home + "/.quorvan/harness/r1", "--bind"},
                     {home + "/.quorvan/harness/r1/codex", "--bind"},
                     {"/tmp/quorvan-0/Quorvan", "--ro-bind"},
                 });
  EXPECT_EQ(seenAt(ms, "/tmp/quorvan-0/Quorvan").from, at.gatewayFolder);
  EXPECT_EQ(seenAt(ms, home + "/.cache/helper/run.sock").from, "/dev/null");
  EXPECT_EQ(seenAt(ms, home + "/.codex").from, home + "/.codex");
}

TEST(ModSandbox, AClaudeRunWritesItsTranscriptsAndAPrivateCopyOfItsSettings) {
  Layout l;
  const auto& home = l.home;
  const ModSandbox sandbox("/usr/bin/bwrap", "", true, l.at);
  ModSpawn spawn("/usr/bin/claude", {"-p", "go"}, {{"HOME", home}}, "", ModHarness::claude, std::nullopt, {}, {}, {});
  const auto a = sandbox.arguments(spawn, "chores", "r7");
  // It starts in a folder of the run's own, and so keeps its transcripts in a project
  // folder of its own.
  const std::string work = home + "/.quorvan/harness/r7/work";
  const auto chdir = std::find(a.begin(), a.end(), "--chdir");
  ASSERT_NE(chdir, a.end());
  EXPECT_EQ(*(chdir + 1), work);
  const std::string project = home + "/.claude/projects/" + ModSandbox::claudeProjectName(work);
  EXPECT_EQ(ModSandbox::claudeProjectName("/root/.quorvan/harness/ab-1"), "-root--quorvan-harness-ab-1");
  const auto ms = mounts(a);
  expectSeen(ms, {
                     {project + "/session.jsonl", "--bind"},
                     {work, "--bind"},
                     // Everything else of ~/.claude (settings, hooks, plugins, commands, the
                     // user's other projects) is a private copy that ends with the run.
                     {home + "/.claude/settings.json", "--tmp-overlay"},
                     {home + "/.claude/projects/-elsewhere/memory/MEMORY.md", "--tmp-overlay"},
                     {home + "/.claude/shell-snapshots/snapshot.sh", "--tmp-overlay"},
                     {home + "/.codex/config.toml", "--ro-bind"},
                 });
  // ~/.claude.json, with the user's MCP servers: a copy in the run's own folder.
  EXPECT_EQ(seenAt(ms, home + "/.claude.json").op, "--bind");
  EXPECT_EQ(seenAt(ms, home + "/.claude.json").from, home + "/.quorvan/harness/r7/claude.json");
  std::ifstream copy(home + "/.quorvan/harness/r7/claude.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "{\"mcpServers\": {}}\n");
  // Where bwrap can lay no overlay, the agent's folders are read-only instead.
  const ModSandbox flat("/usr/bin/bwrap", "", true, l.at, false);
  const auto plain = mounts(flat.arguments(spawn, "chores", "r8"));
  EXPECT_EQ(seenAt(plain, home + "/.claude/settings.json").op, "--ro-bind");
}

TEST(ModSandbox, AdviceFollowsWhatBwrapSaid) {
  const struct {
    const char* said;
    const char* advice;
  } cases[] = {
      {"bwrap: setting up uid map: Permission denied", "AppArmor"},
      {"bwrap: Creating new namespace failed: No space left on device", "user.max_user_namespaces"},
      {"bwrap: No permissions to creating new namespace, likely because the kernel does not allow non-privileged "
       "user namespaces",
       "kernel.unprivileged_userns_clone=1"},
      {"bwrap: Creating new namespace failed: Operation not permitted", "container"},
      {"bwrap: Can't mount proc on /newroot/proc: Device or resource busy", "what bwrap said is the reason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_NE(ModSandbox::advice(c.said).find(c.advice), std::string::npos) << ModSandbox::advice(c.said);
  }
  EXPECT_EQ(ModSandbox::advice("bwrap: Can't mount proc").find("sysctl"), std::string::npos);
}

TEST(ModSandbox, SaysWhatARunReachesWithOrWithoutOne) {
  const ModSandbox made("/usr/bin/bwrap", "", true, {});
  const ModSandbox none("", "", true, {});
  std::string with, without;
  for (const auto& s : made.reaches()) with += s + " ";
  for (const auto& s : none.reaches()) without += s + " ";
  EXPECT_TRUE(made.trouble().empty());
  EXPECT_NE(none.trouble().find("install the bubblewrap package"), std::string::npos) << none.trouble();
  for (const char* part : {"sandbox of its own", "no capability", "no session bus", "no login keyring", "store file",
                           "max-mutations", "ssh and gpg agents", "private copies that end with the run",
                           "with it loopback", "refuses it any mod"})
    EXPECT_NE(with.find(part), std::string::npos) << part;
  EXPECT_EQ(with.find("grant does not hold"), std::string::npos) << with;
  for (const char* part : {"No sandbox can be made", "sandbox: off", "login keyring", "grant does not hold"})
    EXPECT_NE(without.find(part), std::string::npos) << part;
  // A kernel that cannot scope abstract sockets leaves the X server's within reach: said.
  const ModSandbox unscoped("/usr/bin/bwrap", "", false, {});
  std::string open;
  for (const auto& s : unscoped.reaches()) open += s + " ";
  EXPECT_NE(open.find("abstract sockets"), std::string::npos) << open;
}

}  // namespace
}  // namespace quorvan::rules
