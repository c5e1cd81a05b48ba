// The sandbox a mod run's agent starts in, as bwrap is told to make it: what it hides
// for good (no later bind of a folder holding it brings it back), what it opens for
// writing, and what it says a run reaches with and without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

TEST(ModSandbox, HidesQuorvansPlacesForGoodAndOpensOnlyTheAgentsOwn) {
  quorvan::testing::TempDir dir;
  const std::string home = (dir / "home").string();
  for (const char* f : {"home/.local/share/Quorvan", "home/.local/share/keyrings", "home/.local/state/Quorvan",
                        "home/.quorvan/mods/chores", "home/.quorvan/mods/other", "home/.quorvan/harness/r1/codex",
                        "home/.config", "home/projects", "run/Quorvan", "tmp/quorvan-0/Quorvan"})
    std::filesystem::create_directories(dir / f);
  ModSandboxPlaces at;
  at.home = home;
  at.configHome = home + "/.config";
  at.dataHome = home + "/.local/share";
  at.stateHome = home + "/.local/state";
  at.cacheHome = home + "/.cache";
  at.runtimeDir = (dir / "run").string();
  at.hidden = {at.dataHome + "/Quorvan", at.stateHome + "/Quorvan", home + "/.quorvan/harness"};
  at.modsRoot = home + "/.quorvan/mods";
  at.gatewayFolder = (dir / "tmp/quorvan-0/Quorvan").string();
  at.gatewayFolderInside = "/tmp/quorvan-0/Quorvan";
  const ModSandbox sandbox("/usr/bin/bwrap", "", true, at);
  // A codex run: its tool's home in the run's own folder; the user's XDG folders inherited.
  ModSpawn spawn("/usr/bin/codex", {"exec"},
                 {{"HOME", home}, {"XDG_DATA_HOME", at.dataHome}, {"XDG_CONFIG_HOME", at.configHome}}, "", ModHarness::codex,
                 home + "/.quorvan/harness/r1", {{"CODEX_HOME", home + "/.quorvan/harness/r1/codex"}}, {}, {"CODEX_HOME"});
  const auto confined = sandbox.confine(spawn, "chores");
  EXPECT_EQ(confined.command, "/usr/bin/bwrap");
  EXPECT_TRUE(confined.scoped);
  const auto& a = confined.arguments;
  const auto dashes = std::find(a.begin(), a.end(), "--");
  ASSERT_NE(dashes, a.end());
  EXPECT_EQ(std::vector<std::string>(dashes + 1, a.end()), (std::vector<std::string>{"/usr/bin/codex", "exec"}));
  for (const char* flag : {"--unshare-pid", "--unshare-ipc", "--die-with-parent", "--new-session"})
    EXPECT_NE(std::find(a.begin(), dashes, flag), dashes) << flag;
  const auto ms = mounts(std::vector<std::string>(a.begin(), dashes));
  struct Case {
    std::string path;
    const char* op;  // what the agent sees there: "--tmpfs" (empty), "--bind" (writable), "--ro-bind"
  };
  const Case cases[] = {
      // Stopped: Quorvan's data, logs and other runs' folders, the keyring, the runtime
      // folder, other programs' sockets in /tmp; the rest of the home cannot be written.
      {at.dataHome + "/Quorvan", "--tmpfs"},
      {at.dataHome + "/Quorvan/data.db", "--tmpfs"},
      {at.stateHome + "/Quorvan", "--tmpfs"},
      {home + "/.quorvan/harness/r2", "--tmpfs"},
      {at.dataHome + "/keyrings", "--tmpfs"},
      {at.runtimeDir + "/bus", "--tmpfs"},
      {"/tmp/tmux-0/default", "--tmpfs"},
      {at.dataHome, "--ro-bind"},
      {home + "/projects", "--ro-bind"},
      {home + "/.quorvan/mods/other", "--ro-bind"},
      // Kept: the mod's own folder, the run's own folder and its tool's home, the
      // agent's own folders, and the gateway socket of mod runs where quorvan-mcp looks.
      {home + "/.quorvan/mods/chores", "--bind"},
      {home + "/.quorvan/harness/r1", "--bind"},
      {home + "/.quorvan/harness/r1/codex", "--bind"},
      {home + "/.codex", "--bind"},
      {"/tmp/quorvan-0/Quorvan", "--ro-bind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(seenAt(ms, c.path).op, c.op);
  }
  EXPECT_EQ(seenAt(ms, "/tmp/quorvan-0/Quorvan").from, at.gatewayFolder);
}

TEST(ModSandbox, SaysWhatARunReachesWithOrWithoutOne) {
  const ModSandbox made("/usr/bin/bwrap", "", true, {});
  const ModSandbox none("", "", true, {});
  std::string with, without;
  for (const auto& s : made.reaches()) with += s + " ";
  for (const auto& s : none.reaches()) without += s + " ";
  EXPECT_TRUE(made.trouble().empty());
  EXPECT_NE(none.trouble().find("install the bubblewrap package"), std::string::npos) << none.trouble();
  for (const char* part : {"sandbox of its own", "no session bus", "no login keyring", "store file", "max-mutations"})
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
