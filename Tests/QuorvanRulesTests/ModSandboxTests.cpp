// The sandbox a mod run's agent starts in, as bwrap is told to make it: what it hides
// for good (no later bind of a folder holding it brings it back), what it opens for
// writing, what it gives only as a private copy that ends with the run, and what it says
// a run reaches with and without one.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
    if ((a[i] == "--bind" || a[i] == "--ro-bind" || a[i] == "--symlink") && i + 2 < a.size()) {
      out.push_back({a[i], a[i + 1], a[i + 2]});
      i += 2;
    } else if (a[i] == "--ro-bind-fd" && i + 2 < a.size()) {
      // Read-only all the same, from the descriptor the run is handed.
      out.push_back({"--ro-bind", "fd " + a[i + 1], a[i + 2]});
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

TEST(ModSandbox, GivesTheRunOnlyWhatItNeedsOfTheHomeAndCoversQuorvansPlacesWhereverABindShowsThem) {
  Layout l;
  const auto& at = l.at;
  const auto& home = l.home;
  // What a developer's home holds: credentials, a helper's socket, other projects; an
  // install of Quorvan in ~/.local; a CLI installed by npm under the home, on PATH; a
  // project the mod says it reads, under /tmp.
  for (const char* f : {"home/.aws", "home/.config/gh", "home/.docker/run", "home/.local/bin",
                        "home/.local/share/quorvan", "home/.npm/lib/node_modules/@x/cli/bin", "home/.npm/bin",
                        "home/.quorvan/mods/chores/behaviors", "tmp/project", "home/projects/app"})
    std::filesystem::create_directories(l.dir / f);
  for (const char* f : {"home/.aws/credentials", "home/.config/gh/hosts.yml", "home/.git-credentials", "home/.netrc",
                        "home/.npm/lib/node_modules/@x/cli/bin/cli.js", "home/projects/app/notes.md"})
    std::ofstream(l.dir / f) << "secret\n";
  std::filesystem::create_symlink(l.dir / "home/.npm/lib/node_modules/@x/cli/bin/cli.js", l.dir / "home/.npm/bin/agent");
  const Listening helper(home + "/.docker/run/docker.sock");
  ASSERT_GE(helper.fd, 0);
  auto places = at;
  places.readable = {home + "/.local"};
  const ModSandbox sandbox("/usr/bin/bwrap", "", true, places);
  const std::string project = (l.dir / "tmp/project").string();
  // A codex run: its tool's home in the run's own folder; the user's XDG folders inherited.
  ModSpawn spawn(home + "/.npm/bin/agent", {"exec"},
                 {{"HOME", home}, {"PATH", home + "/.local/bin:/usr/bin"}, {"XDG_DATA_HOME", at.dataHome}}, "",
                 ModHarness::codex, home + "/.quorvan/harness/r1",
                 {{"CODEX_HOME", home + "/.quorvan/harness/r1/codex"}}, {}, {"CODEX_HOME"});
  const auto confined = sandbox.confine(spawn, "chores", "r1", {project});
  EXPECT_EQ(confined.command, "/usr/bin/bwrap");
  EXPECT_TRUE(confined.scoped);
  const auto& a = confined.arguments;
  const auto dashes = std::find(a.begin(), a.end(), "--");
  ASSERT_NE(dashes, a.end());
  EXPECT_EQ(std::vector<std::string>(dashes + 1, a.end()),
            (std::vector<std::string>{home + "/.npm/bin/agent", "exec"}));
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
                     // Empty: the home but for what is given, /tmp, /var/tmp and /run.
                     {home + "/.aws/credentials", "--tmpfs"},
                     {home + "/.config/gh/hosts.yml", "--tmpfs"},
                     {home + "/.git-credentials", "--tmpfs"},
                     {home + "/.docker/run/docker.sock", "--tmpfs"},
                     {home + "/.cache/helper", "--tmpfs"},
                     {home + "/.ssh/id_ed25519", "--tmpfs"},
                     {home + "/projects/app/notes.md", "--tmpfs"},
                     {home + "/.codex/config.toml", "--tmpfs"},
                     {home + "/.claude/projects/-elsewhere", "--tmpfs"},
                     {home + "/.quorvan/mods/other", "--tmpfs"},
                     {home + "/.quorvan/harness/r2", "--tmpfs"},
                     {at.dataHome + "/Quorvan/data.db", "--tmpfs"},
                     {at.dataHome + "/keyrings", "--tmpfs"},
                     {"/run/docker.sock", "--tmpfs"},
                     {"/run/dbus/system_bus_socket", "--tmpfs"},
                     {"/var/tmp/x", "--tmpfs"},
                     {"/tmp/tmux-0/default", "--tmpfs"},
                     {home + "/.quorvan/mods/chores/runs", "--tmpfs"},
                     // Read-only: the programs it starts, its mod's own folder, what the mod
                     // reads; the system's folders as they are.
                     {home + "/.local/bin/quorvan-mcp", "--ro-bind"},
                     {home + "/.local/share/quorvan/manifest.json", "--ro-bind"},
                     {home + "/.npm/bin", "--ro-bind"},
                     {home + "/.npm/lib/node_modules/@x/cli/package.json", "--ro-bind"},
                     {home + "/.quorvan/mods/chores/behaviors/run.md", "--ro-bind"},
                     {project + "/notes.md", "--ro-bind"},
                     {"/usr/bin/env", "--ro-bind"},
                     // Writable: the run's own folder and its tool's home; the gateway
                     // socket of mod runs where quorvan-mcp looks.
                     {home + "/.quorvan/harness/r1", "--bind"},
                     {home + "/.quorvan/harness/r1/codex/auth.json", "--bind"},
                     {"/tmp/quorvan-0/Quorvan", "--ro-bind"},
                 });
  EXPECT_EQ(seenAt(ms, "/tmp/quorvan-0/Quorvan").from, at.gatewayFolder);
  // The project its reads: line names, bound from the descriptor opened as it was judged.
  EXPECT_EQ(seenAt(ms, project).from, "fd " + std::to_string(ModSpawn::heldBase));
  // No Unix socket is looked for: none is named anywhere in the layout.
  for (const auto& m : ms) EXPECT_NE(m.from, "/dev/null") << m.to;

  // A program kept in the home itself, and a PATH that names the home or its XDG folders:
  // of them only the program's own file is given.
  std::ofstream(home + "/agent") << "#!/bin/sh\n";
  ModSpawn loose(home + "/agent", {}, {{"HOME", home}, {"PATH", home + ":" + at.dataHome + ":" + home + "/.local/bin"}},
                 "", ModHarness::codex, std::nullopt, {}, {}, {});
  const auto narrow = mounts(sandbox.arguments(loose, "chores", "r3"));
  expectSeen(narrow, {
                         {home + "/agent", "--ro-bind"},
                         {home + "/.aws/credentials", "--tmpfs"},
                         {at.dataHome + "/Quorvan", "--tmpfs"},
                         {at.dataHome + "/opencode", "--tmpfs"},
                         {home + "/.local/bin/quorvan-mcp", "--ro-bind"},
                     });

  // What a mod's reads: line names, judged again at the run as the place each path
  // names: the home, a hidden place, a link into one and the runtime folder's bus are
  // never given (in words); a project, a link to it and its sub-folder are, each socket in
  // them covered.
  std::filesystem::create_directories(l.dir / "home/projects/app/sub");
  std::filesystem::create_symlink(l.dir / "home/.ssh", l.dir / "tmp/keys");
  std::filesystem::create_symlink(l.dir / "home/projects/app", l.dir / "tmp/app");
  std::ofstream(l.dir / "home/.ssh/id_x") << "key\n";
  const Listening inProject(home + "/projects/app/.c11dev.sock");
  const Listening deeper(home + "/projects/app/sub/s.sock");
  const Listening bus(at.runtimeDir + "/bus");
  ASSERT_GE(inProject.fd, 0);
  ASSERT_GE(deeper.fd, 0);
  // A helper's named pipe there, which runs what is written to it: written through a
  // read-only bind all the same, so covered like a socket.
  const std::string fifo = home + "/projects/app/ctl.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string read;
    std::string refusedWith;  // empty: given
  } reads[] = {
      {"~/.", "your home itself"},
      {"~/", "your home itself"},
      {home, "your home itself"},
      {"~/.ssh/", "inside ~/.ssh"},
      {"~/.ssh/id_x", "inside ~/.ssh"},
      {(l.dir / "tmp/keys/id_x").string(), "inside ~/.ssh"},
      {at.runtimeDir + "/bus", "a place inside " + at.runtimeDir},
      {at.dataHome + "/keyrings/login.keyring", "inside ~/.local"},
      // The places each run has of its own: the computer's would show it other
      // programs' processes, shared memory and the sockets made in /tmp while it runs.
      {"/proc", "a place inside /proc"},
      {"/proc/self", "a place inside /proc"},
      {"/proc/1/", "a place inside /proc"},
      {"/dev/shm", "a place inside /dev"},
      {"/var/tmp", "/var/tmp itself"},
      {"~/projects/app/ctl.fifo", "names a named pipe, which no run is given"},
      {"~/projects/app/.c11dev.sock", "names a socket, which no run is given"},
      {"~/projects/app", ""},
      {"~/projects/app/sub/", ""},
      {(l.dir / "tmp/app").string(), ""},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.read);
    const auto given = sandbox.givenReads({r.read});
    if (r.refusedWith.empty()) {
      EXPECT_TRUE(given.refused.empty()) << given.refused[0];
      ASSERT_EQ(given.paths.size(), 1u);
      EXPECT_EQ(given.paths[0].rfind(home + "/projects/app", 0), 0u) << given.paths[0];
      EXPECT_EQ(given.sockets.size(), given.paths[0] == home + "/projects/app" ? 3u : 1u);
    } else {
      EXPECT_TRUE(given.paths.empty());
      ASSERT_EQ(given.refused.size(), 1u);
      EXPECT_NE(given.refused[0].find(r.refusedWith), std::string::npos) << given.refused[0];
    }
  }
  // Handed to the sandbox all the same, what is refused is not bound.
  std::vector<std::string> all;
  for (const auto& r : reads) all.push_back(r.read);
  const auto ms2 = mounts(sandbox.arguments(spawn, "chores", "r1", all));
  expectSeen(ms2, {
                      {home + "/projects/app/notes.md", "--ro-bind"},
                      {home + "/.aws/credentials", "--tmpfs"},
                      {home + "/.ssh/id_x", "--tmpfs"},
                      {at.runtimeDir + "/bus", "--tmpfs"},
                      {at.dataHome + "/Quorvan/data.db", "--tmpfs"},
                      {home + "/.quorvan/harness/r1", "--bind"},
                  });
  EXPECT_EQ(seenAt(ms2, home + "/projects/app/.c11dev.sock").from, "/dev/null");
  EXPECT_EQ(seenAt(ms2, fifo).from, "/dev/null");
  // Named through a link, it is found where the mod names it: the same link, there.
  EXPECT_EQ(seenAt(ms2, (l.dir / "tmp/app").string()).op, "--symlink");
  EXPECT_EQ(seenAt(ms2, (l.dir / "tmp/app").string()).from, home + "/projects/app");
  EXPECT_EQ(seenAt(ms2, home + "/projects/app/sub/s.sock").from, "/dev/null");
  // Confined for a run, a refused place is no quiet loss: the run is not started, and
  // each refusal is said; what is kept alone starts.
  for (const auto& r : reads) {
    SCOPED_TRACE(r.read);
    if (r.refusedWith.empty()) {
      EXPECT_NO_THROW((void)sandbox.confine(spawn, "chores", "r1", {r.read}));
      continue;
    }
    try {
      (void)sandbox.confine(spawn, "chores", "r1", {"~/projects/app", r.read});
      ADD_FAILURE() << "confined with a refused place";
    } catch (const ModSpawnFailed& e) {
      EXPECT_NE(std::string(e.what()).find("not started: reads: " + r.read), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.refusedWith), std::string::npos) << e.what();
    }
  }
}

// What a run is given of its reads: line is the place judged, bound from the descriptor
// opened as it was judged: a folder or a link swapped for one into the home between the
// judgement and the bind leaves the run the judged place, and the home never shows; an
// ordinary declared folder reads as it is. Run in a real sandbox.
TEST(ModSandbox, BindsWhatItJudgedWhateverIsSwappedBeforeTheBind) {
  if (std::system("bwrap --unshare-user --ro-bind / / true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "bwrap cannot make a sandbox here";
  enum class Swap { none, folderForLink, namedLink };
  const struct {
    const char* name;
    Swap swap;
  } cases[] = {
      {"an ordinary declared folder", Swap::none},
      {"the folder replaced by a link to the home after the check", Swap::folderForLink},
      {"the link the mod names turned to the home after the check", Swap::namedLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    const std::string project = l.home + "/projects/app";
    std::filesystem::create_directories(project);
    std::ofstream(project + "/notes.md") << "the judged project\n";
    std::ofstream(l.home + "/secret.txt") << "the home itself\n";
    const std::string link = (l.dir / "tmp/app").string();
    std::filesystem::create_symlink(project, link);
    const std::string named = c.swap == Swap::namedLink ? link : project;
    const ModSandbox sandbox("/usr/bin/bwrap", "", false, l.at);
    const ModSpawn spawn("/bin/sh", {"-c", "cat \"$0/notes.md\" \"$0/secret.txt\" 2>&1; echo end", named},
                         {{"HOME", l.home}, {"PATH", "/usr/bin:/bin"}}, "", ModHarness::codex, std::nullopt, {}, {}, {});
    const auto confined = sandbox.confine(spawn, "chores", "r1", {named});
    ASSERT_TRUE(confined.held);
    ASSERT_EQ(confined.held->fds.size(), 1u);
    // Between the judgement and the bind, another program of the user's swaps the place.
    if (c.swap == Swap::folderForLink) {
      std::filesystem::rename(project, project + ".judged");
      std::filesystem::create_symlink(l.home, project);
    } else if (c.swap == Swap::namedLink) {
      std::filesystem::remove(link);
      std::filesystem::create_symlink(l.home, link);
    }
    LiveModRunner runner(0.05, 0.3, 60);
    const auto r = runner.run(confined, nullptr);
    EXPECT_NE(r.stdoutText.find("the judged project"), std::string::npos) << r.stdoutText << r.stderrText;
    EXPECT_EQ(r.stdoutText.find("the home itself"), std::string::npos) << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("end"), std::string::npos) << r.stdoutText << r.stderrText;
  }
}

// A declared place that cannot be opened when the run starts (the daemon out of
// descriptors, say) is refused in its own words, never taken for a place that changed;
// with descriptors to spare it is given. Judged in a child, whose limit is lowered.
TEST(ModSandbox, ARefusedReadSaysWhyItCouldNotBeOpened) {
  Layout l;
  const std::string project = l.home + "/projects/app";
  std::filesystem::create_directories(project);
  const ModSandbox sandbox("/usr/bin/bwrap", "", false, l.at);
  const struct {
    const char* name;
    bool starved;
    const char* says;  // empty: given
  } cases[] = {
      {"descriptors to spare", false, ""},
      {"no descriptor left", true, "reads: ~/projects/app could not be opened: Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      if (c.starved) {
        const int next = ::dup(0);
        ::close(next);
        const rlimit limit{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
      }
      const auto given = sandbox.givenReads({"~/projects/app"});
      const std::string said = given.refused.empty() ? "given " + std::to_string(given.paths.size()) : given.refused[0];
      ::_exit(::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 3);
    }
    ::close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(said, *c.says ? std::string(c.says) : std::string("given 1"));
  }
}

TEST(ModSandbox, AClaudeRunWritesOnlyItsOwnTranscriptsFolderAndPrivateCopiesOfItsSettings) {
  for (const bool longHome : {false, true}) {
    SCOPED_TRACE(longHome ? "a home whose transcripts folder name would pass 200 characters" : "a short home");
    Layout l;
    auto at = l.at;
    std::string home = l.home;
    if (longHome) {
      // The same layout under a home whose path alone passes 200 characters.
      home = l.home + "/" + std::string(120, 'h') + "/" + std::string(100, 'o');
      std::filesystem::create_directories(home + "/.claude/projects/-elsewhere/memory");
      std::filesystem::create_directories(home + "/.quorvan/harness");
      at.home = home;
      at.runsScratch = home + "/.quorvan/harness";
      at.hidden = {at.dataHome + "/Quorvan", at.stateHome + "/Quorvan", at.runsScratch};
    }
    std::filesystem::create_directories(home + "/.claude");
    std::ofstream(home + "/.claude/settings.json") << "{\"env\": {}}\n";
    std::ofstream(home + "/.claude/.credentials.json") << "{\"token\": 1}\n";
    std::ofstream(home + "/.claude/history.jsonl") << "what the user typed\n";
    std::ofstream(home + "/.claude.json") << "{\"mcpServers\": {}}\n";
    std::filesystem::create_directories(home + "/.quorvan/mods/other");
    std::ofstream(home + "/.quorvan/mods/mcp.json") << "{}\n";
    std::ofstream(home + "/.quorvan/mods/other/data.md") << "another mod\n";
    at.modsRoot = home + "/.quorvan/mods";
    const ModSandbox sandbox("/usr/bin/bwrap", "", true, at);
    // Named to it: the MCP server list generated for runs (given), and another mod's file
    // (not given: only the mods' own folder's files are).
    ModSpawn spawn("/usr/bin/claude",
                   {"-p", "go", "--mcp-config", home + "/.quorvan/mods/mcp.json", home + "/.quorvan/mods/other/data.md"},
                   {{"HOME", home}}, "", ModHarness::claude, std::nullopt, {}, {}, {});
    const auto a = sandbox.arguments(spawn, "chores", "r7");
    // It starts in a folder of the run's own with a short name, and so keeps its
    // transcripts in the one project folder of it, named exactly.
    const std::string work = "/tmp/quorvan-run-r7";
    EXPECT_EQ(ModSandbox::claudeWorkFolder("r7"), work);
    const auto chdir = std::find(a.begin(), a.end(), "--chdir");
    ASSERT_NE(chdir, a.end());
    EXPECT_EQ(*(chdir + 1), work);
    EXPECT_EQ(ModSandbox::claudeProjectName(work), "-tmp-quorvan-run-r7");
    EXPECT_EQ(ModSandbox::claudeProjectName("/root/.quorvan/harness/ab-1"), "-root--quorvan-harness-ab-1");
    const std::string transcripts = home + "/.claude/projects/-tmp-quorvan-run-r7";
    EXPECT_TRUE(std::filesystem::is_directory(transcripts));
    const std::string run = home + "/.quorvan/harness/r7";
    const auto ms = mounts(a);
    expectSeen(ms, {
                       {transcripts + "/session.jsonl", "--bind"},
                       // Everything else of ~/.claude is the run's private copy, and holds
                       // only the settings and sign-in it needs.
                       {home + "/.claude/settings.json", "--bind"},
                       {home + "/.claude/projects/-elsewhere/memory/MEMORY.md", "--bind"},
                       {home + "/.claude.json", "--bind"},
                       {home + "/.codex/config.toml", "--tmpfs"},
                       {home + "/.quorvan/mods/mcp.json", "--ro-bind"},
                       {home + "/.quorvan/mods/other/data.md", "--tmpfs"},
                   });
    EXPECT_EQ(seenAt(ms, transcripts).from, transcripts);
    EXPECT_EQ(seenAt(ms, home + "/.claude/projects/-elsewhere/memory/MEMORY.md").from, run + "/claude");
    EXPECT_EQ(seenAt(ms, home + "/.claude.json").from, run + "/claude.json");
    auto read = [](const std::string& path) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(run + "/claude.json"), "{\"mcpServers\": {}}\n");
    EXPECT_EQ(read(run + "/claude/settings.json"), "{\"env\": {}}\n");
    EXPECT_EQ(read(run + "/claude/.credentials.json"), "{\"token\": 1}\n");
    EXPECT_FALSE(std::filesystem::exists(run + "/claude/history.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(run + "/claude/projects/-elsewhere"));
  }
}

// What Claude Code's runs leave for the tailer goes once the tailer no longer reads it
// (its newest file older than the tailer's window and a day); a run's folder still
// read, and the user's own projects however old, stay.
TEST(ModSandbox, RunsLeaveNoTranscriptsThatGrow) {
  quorvan::testing::TempDir dir;
  const std::string projects = (dir / ".claude/projects").string();
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(80);
  struct Case {
    std::string folder;
    bool oldFiles;
    bool kept;
  };
  const Case cases[] = {
      {"-tmp-quorvan-run-A1", true, false},
      {"-tmp-quorvan-run-B2", false, true},
      {"-home-user-projects-app", true, true},
      {"-tmp-quorvan-runner", true, true},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(projects + "/" + c.folder);
    const std::string file = projects + "/" + c.folder + "/s.jsonl";
    std::ofstream(file) << "{}\n";
    if (c.oldFiles) {
      std::filesystem::last_write_time(file, old);
      std::filesystem::last_write_time(projects + "/" + c.folder, old);
    }
  }
  // A run's folder whose folder is old but whose transcript was appended to lately.
  std::filesystem::create_directories(projects + "/-tmp-quorvan-run-C3");
  std::ofstream(projects + "/-tmp-quorvan-run-C3/s.jsonl") << "{}\n";
  std::filesystem::last_write_time(projects + "/-tmp-quorvan-run-C3", old);
  ModSandbox::sweepTranscripts(dir.path().string(), ModSandbox::transcriptsKeptSeconds);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(std::filesystem::exists(projects + "/" + c.folder), c.kept);
  }
  EXPECT_TRUE(std::filesystem::exists(projects + "/-tmp-quorvan-run-C3"));

  // Bounded at each start: so many old folders are looked into, the rest at the next.
  std::filesystem::remove_all(projects + "/-tmp-quorvan-run-C3");
  const std::size_t many = ModSandbox::sweepFoldersLooked + 20;
  for (std::size_t i = 0; i < many; ++i) {
    const std::string folder = projects + "/-tmp-quorvan-run-M" + std::to_string(i);
    std::filesystem::create_directories(folder);
    std::filesystem::last_write_time(folder, old);
  }
  auto left = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(projects))
      n += e.path().filename().string().rfind("-tmp-quorvan-run-M", 0) == 0;
    return n;
  };
  ModSandbox::sweepTranscripts(dir.path().string(), ModSandbox::transcriptsKeptSeconds);
  EXPECT_EQ(left(), many - ModSandbox::sweepFoldersLooked);
  ModSandbox::sweepTranscripts(dir.path().string(), ModSandbox::transcriptsKeptSeconds);
  EXPECT_EQ(left(), 0u);
  EXPECT_TRUE(std::filesystem::exists(projects + "/-tmp-quorvan-run-B2"));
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
                           "max-mutations", "no ssh or gpg agents", "private copies that end with the run",
                           "only what the run was given", "no credential, key or other project",
                           "never your home itself, a hidden place of it", "each socket and named pipe in a folder its reads: line", "can be dialled or written",
                           "one made there while it runs can be dialled",
                           "writes only the run's own folder", "refuses it any mod"})
    EXPECT_NE(with.find(part), std::string::npos) << part;
  EXPECT_EQ(with.find("grant does not hold"), std::string::npos) << with;
  for (const char* part : {"No sandbox can be made", "sandbox: off", "login keyring", "grant does not hold"})
    EXPECT_NE(without.find(part), std::string::npos) << part;
  // Without a proxy a run has no network; with one, only its model's hosts.
  EXPECT_NE(with.find("It has no network"), std::string::npos) << with;
  quorvan::testing::TempDir dir;
  ModSandboxPlaces places;
  places.proxies[ModHarness::claude] =
      std::make_shared<ModNetProxy>((dir / "p.sock").string(), [](const std::string&, int) { return ModNetReach::refused; }, nullptr);
  const ModSandbox proxied("/usr/bin/bwrap", "", true, places);
  std::string net;
  for (const auto& s : proxied.reaches()) net += s + " ";
  for (const char* part : {"only through Quorvan's proxy", "judges every request", "one judged request per connection",
                           "never its pull, push, create or delete", "refused and logged", "127.0.0.1 among them",
                           "no abstract socket"})
    EXPECT_NE(net.find(part), std::string::npos) << part;
  EXPECT_EQ(net.find("refused: "), std::string::npos) << net;
  // Once its proxies have refused hosts, the board names them with their counts.
  places.refusals = std::make_shared<ModRefusals>();
  for (int i = 0; i < 3; ++i) places.refusals->note("github.com", true);
  places.refusals->note("evil.example", true);
  places.refusals->note("api.anthropic.com", false);  // a host it could not reach is no refusal
  const ModSandbox counted("/usr/bin/bwrap", "", true, places);
  net.clear();
  for (const auto& s : counted.reaches()) net += s + " ";
  EXPECT_NE(net.find("refused: github.com \xC3\x97" "3, evil.example \xC3\x97" "1."), std::string::npos) << net;
}

// The network: a namespace of its own, its one way out the agent's proxy through the
// forwarder the proxy variables point at; an agent with no proxy has no way out, and is
// handed no proxy variable of the daemon's.
TEST(ModSandbox, ARunsNetworkIsItsOwnWithTheAgentsProxyAsItsOneWayOut) {
  Layout l;
  auto places = l.at;
  places.forwarder = "/usr/bin/socat";
  places.proxies[ModHarness::codex] = std::make_shared<ModNetProxy>(
      (l.dir / "codex.sock").string(), [](const std::string&, int) { return ModNetReach::refused; }, nullptr);
  const ModSandbox sandbox("/usr/bin/bwrap", "", true, places);
  for (const auto harness : {ModHarness::codex, ModHarness::claude}) {
    const bool proxied = harness == ModHarness::codex;
    SCOPED_TRACE(proxied ? "with a proxy" : "with none");
    ModSpawn spawn("/usr/bin/agent", {"exec"}, {{"HOME", l.home}, {"HTTPS_PROXY", "http://corp:8080"}}, "", harness,
                   std::nullopt, {}, {}, {});
    const auto confined = sandbox.confine(spawn, "chores", "r1");
    const auto& a = confined.arguments;
    const auto dashes = std::find(a.begin(), a.end(), "--");
    ASSERT_NE(dashes, a.end());
    EXPECT_NE(std::find(a.begin(), dashes, "--unshare-net"), dashes);
    auto valueOf = [&](const std::string& flag, const std::string& name) -> std::optional<std::string> {
      std::optional<std::string> out;
      for (auto i = a.begin(); i + 2 < dashes; ++i)
        if (*i == flag && *(i + 1) == name) out = *(i + 2);
      return out;
    };
    const auto ms = mounts(std::vector<std::string>(a.begin(), dashes));
    if (proxied) {
      EXPECT_EQ(seenAt(ms, ModSandbox::proxySocketInside).from, (l.dir / "codex.sock").string());
      for (const char* name : {"HTTPS_PROXY", "http_proxy", "ALL_PROXY"})
        EXPECT_EQ(valueOf("--setenv", name).value_or(""), "http://127.0.0.1:3128") << name;
      const std::vector<std::string> after(dashes + 1, a.end());
      ASSERT_GE(after.size(), 6u);
      EXPECT_EQ(after[0], "/bin/sh");
      EXPECT_NE(after[2].find("TCP-LISTEN:3128,bind=127.0.0.1"), std::string::npos) << after[2];
      EXPECT_NE(after[2].find(std::string("UNIX-CONNECT:") + ModSandbox::proxySocketInside), std::string::npos);
      EXPECT_EQ(std::vector<std::string>(after.begin() + 4, after.end()),
                (std::vector<std::string>{"/usr/bin/socat", "/usr/bin/agent", "exec"}));
    } else {
      EXPECT_EQ(seenAt(ms, ModSandbox::proxySocketInside).op, "--tmpfs");
      EXPECT_EQ(std::vector<std::string>(dashes + 1, a.end()), (std::vector<std::string>{"/usr/bin/agent", "exec"}));
      EXPECT_FALSE(valueOf("--setenv", "HTTPS_PROXY").has_value());
    }
    // The daemon's own exceptions never let the agent past the proxy.
    EXPECT_NE(std::find(a.begin(), dashes, "NO_PROXY"), dashes);
  }
}

// The run's first program confines it where the kernel can keep it from sockets by their
// path, reaching only the gateway's folder and the proxy's socket; where it cannot (an
// older kernel, no confiner installed), the run goes on without it and the board says
// what stays reachable, never claiming what the run was not given.
TEST(ModSandbox, TheKernelKeepsARunFromSocketsWhereItCanAndTheBoardSaysWhereItCannot) {
  Layout l;
  const std::string confiner = (l.dir / "quorvan-run-confine").string();
  std::ofstream(confiner) << "#!/bin/sh\n";
  std::filesystem::permissions(confiner, std::filesystem::perms::owner_all);
  const struct {
    const char* name;
    ModLandlock::Kernel kernel;
    std::string confiner;
    bool confined;
    const char* boardSays;
  } cases[] = {
      {"a kernel with the right", {11, true, true}, confiner, true, "the kernel (Landlock) refuses it every other socket"},
      {"a kernel that only scopes", {6, true, false}, confiner, false, "Landlock (version 6) has no right over sockets"},
      {"no Landlock", {0, false, false}, confiner, false, "this kernel has no Landlock"},
      {"no confiner installed", {11, true, true}, (l.dir / "gone").string(), false, "quorvan-run-confine) is missing"},
      {"none named", {11, true, true}, "", false, "quorvan-run-confine) is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto places = l.at;
    places.forwarder = "/usr/bin/socat";
    places.proxies[ModHarness::claude] = std::make_shared<ModNetProxy>(
        (l.dir / "claude.sock").string(), [](const std::string&, int) { return ModNetReach::refused; }, nullptr);
    places.confiner = c.confiner;
    places.landlock = c.kernel;
    const ModSandbox sandbox("/usr/bin/bwrap", "", c.kernel.scopes, places);
    EXPECT_EQ(sandbox.confinesSockets(), c.confined);
    ModSpawn spawn("/usr/bin/agent", {"-p"}, {{"HOME", l.home}}, "", ModHarness::claude, std::nullopt, {}, {}, {});
    const auto& a = sandbox.confine(spawn, "chores", "r1").arguments;
    const std::vector<std::string> after(std::find(a.begin(), a.end(), "--") + 1, a.end());
    if (c.confined) {
      const std::vector<std::string> wrapper{confiner,  "--unix-paths",         "--scope",
                                             "--reach", "/tmp/quorvan-0/Quorvan", "--reach",
                                             ModSandbox::proxySocketInside, "--"};
      ASSERT_GT(after.size(), wrapper.size());
      EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<long>(wrapper.size())), wrapper);
      EXPECT_EQ(after[wrapper.size()], "/bin/sh");  // the forwarder holds it too
    } else {
      EXPECT_EQ(std::find(after.begin(), after.end(), "--unix-paths"), after.end());
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after[0], "/bin/sh");
    }
    std::string board;
    for (const auto& sentence : sandbox.reaches()) board += sentence + " ";
    EXPECT_NE(board.find(c.boardSays), std::string::npos) << board;
    EXPECT_EQ(board.find("one made there while it runs can be dialled") == std::string::npos, c.confined) << board;
  }
}

// The hosts an agent needs for its model: its maker's, and the model server its settings
// or the daemon's environment name; nothing else.
TEST(ModSandbox, NamesTheHostsEachAgentNeedsForItsModel) {
  Layout l;
  std::filesystem::create_directories(l.dir / "home/.claude");
  std::ofstream(l.dir / "home/.claude/settings.json") << R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:4141"}})";
  std::ofstream(l.dir / "home/.config/opencode/opencode.json")
      << R"({"provider": {"local": {"options": {"baseURL": "http://127.0.0.1:11434/v1"}}}})";
  using Host = std::pair<std::string, int>;
  auto has = [](const std::vector<Host>& hosts, const Host& h) {
    return std::find(hosts.begin(), hosts.end(), h) != hosts.end();
  };
  const auto claude = ModSandbox::modelHosts(ModHarness::claude, l.at);
  const auto codex = ModSandbox::modelHosts(ModHarness::codex, l.at);
  const auto opencode = ModSandbox::modelHosts(ModHarness::opencode, l.at);
  const struct {
    const std::vector<Host>& hosts;
    Host host;
    bool let;
  } cases[] = {
      {claude, {"api.anthropic.com", 443}, true},
      {claude, {"127.0.0.1", 4141}, true},
      {claude, {"api.openai.com", 443}, false},
      {claude, {"127.0.0.1", 11434}, false},
      {codex, {"api.openai.com", 443}, true},
      {codex, {"chatgpt.com", 443}, true},
      {codex, {"api.anthropic.com", 443}, false},
      {codex, {"127.0.0.1", 4141}, false},
      {opencode, {"127.0.0.1", 11434}, true},
      {opencode, {"api.anthropic.com", 443}, true},
      {opencode, {"127.0.0.1", 4141}, false},
      {opencode, {"github.com", 443}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.first + ":" + std::to_string(c.host.second));
    EXPECT_EQ(has(c.hosts, c.host), c.let);
  }
}

}  // namespace
}  // namespace quorvan::rules
