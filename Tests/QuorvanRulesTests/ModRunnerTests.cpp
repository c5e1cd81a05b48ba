// The live child runner on real processes: a fake `claude` program first on PATH that
// succeeds, fails, hangs past a short ceiling, floods its output, or leaves children
// that ignore the terminate signal. Every case ends with its outcome and with no
// process of the run left. Also the spawn's environment policy and the plans.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvanRules/Runtime/ModScheduler.h"
#include "Fixtures/TempDir.h"

namespace quorvan::rules {
namespace {

namespace fs = std::filesystem;

void script(const fs::path& p, const std::string& body) {
  quorvan::testing::writeFile(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

std::vector<pid_t> pidsIn(const fs::path& file) {
  std::vector<pid_t> out;
  std::ifstream in(file);
  long p;
  while (in >> p) out.push_back(static_cast<pid_t>(p));
  return out;
}

bool alive(pid_t p) { return ::kill(p, 0) == 0; }

// Waits a little for processes reparented to init to be reaped.
bool allGone(const std::vector<pid_t>& pids) {
  for (int i = 0; i < 200; ++i) {
    bool any = false;
    for (auto p : pids) any = any || alive(p);
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

ModSpawn spawnOf(const std::string& command, std::vector<std::string> args = {}) {
  return ModSpawn(command, std::move(args), {{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}}, "packet",
                  ModHarness::claude, std::nullopt, {});
}

TEST(LiveModRunner, EndsTheWholeGroupAtTheCeilingEvenWhenChildrenIgnoreTerminate) {
  quorvan::testing::TempDir dir;
  const auto pids = dir / "pids";
  // The tool starts a worker that ignores SIGTERM, then hangs itself ignoring it too.
  script(dir / "tool", "trap '' TERM\n(trap '' TERM; echo $$ >/dev/null; exec sleep 300) &\necho $! >> " +
                           pids.string() + "\necho $$ >> " + pids.string() + "\necho started\nexec sleep 300\n");
  LiveModRunner runner(0.05, 0.3, 1.0);
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = runner.run(spawnOf((dir / "tool").string()), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(r.timedOut);
  ASSERT_TRUE(r.killedBecause.has_value());
  EXPECT_NE(r.killedBecause->find("the 1-second wall-clock ceiling"), std::string::npos);
  EXPECT_EQ(r.exit, SIGKILL);
  EXPECT_NE(r.stdoutText.find("started"), std::string::npos);
  const auto started = pidsIn(pids);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(allGone(started));
}

TEST(LiveModRunner, CeilingReasonNamesWholeMinutesOrSecondsUnderAMinute) {
  struct Case {
    double seconds;
    const char* named;
  } cases[] = {{1800, "the 30-minute wall-clock"}, {90, "the 1-minute wall-clock"}, {60, "the 1-minute wall-clock"},
               {59.9, "the 59-second wall-clock"}, {6, "the 6-second wall-clock"}};
  for (const auto& c : cases)
    EXPECT_NE(LiveModRunner::ceilingReason(c.seconds).find(c.named), std::string::npos) << c.seconds;
}

TEST(LiveModRunner, ExitCodesHeartbeatKillsAndLeftoverChildren) {
  quorvan::testing::TempDir dir;
  const auto pids = dir / "pids";
  script(dir / "exit3", "echo out; echo err >&2; exit 3\n");
  script(dir / "leaves", "sleep 300 &\necho $! >> " + pids.string() + "\necho done\n");
  LiveModRunner runner(0.05, 0.3, 30);
  auto r = runner.run(spawnOf((dir / "exit3").string()), [] { return ModRunVerdict::proceed(); });
  EXPECT_EQ(r.exit, 3);
  EXPECT_EQ(r.stdoutText, "out\n");
  EXPECT_EQ(r.stderrText, "err\n");
  EXPECT_FALSE(r.killedBecause.has_value());

  // A child that exits leaving a background process in its group: the group is ended too.
  r = runner.run(spawnOf((dir / "leaves").string()), nullptr);
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.stdoutText, "done\n");
  EXPECT_TRUE(allGone(pidsIn(pids)));

  // The heartbeat's kill ends the run with exactly its reason.
  script(dir / "hang", "exec sleep 300\n");
  int polls = 0;
  r = runner.run(spawnOf((dir / "hang").string()), [&] {
    return ++polls >= 3 ? ModRunVerdict::killing("enough") : ModRunVerdict::proceed();
  });
  EXPECT_EQ(r.killedBecause, "enough");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exit, SIGTERM);

  // A bare name goes through /usr/bin/env on the child's PATH; a missing file cannot start.
  auto env = spawnOf("true");
  env.environment["PATH"] = "/usr/bin:/bin";
  EXPECT_EQ(runner.run(env, nullptr).exit, 0);
  EXPECT_THROW(runner.run(spawnOf((dir / "missing").string()), nullptr), ModSpawnFailed);
}

// A helper that starts a session of its own and forks again is in neither the tool's
// group nor, once its parent is gone, the tool's line of descent: the run still ends it,
// whether the tool exits by itself or the ceiling ends the run.
TEST(LiveModRunner, EndsHelpersThatLeftTheGroupAndWereOrphaned) {
  for (const bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "ceiling" : "exits by itself");
    quorvan::testing::TempDir dir;
    const auto pids = dir / "pids";
    // setsid -f forks and starts a new session; its shell forks the helper and exits, so
    // the helper is orphaned in a session of its own. The tool waits for the helper's pid.
    script(dir / "tool", "setsid -f sh -c '(trap \"\" TERM; exec sleep 300) & echo $! >> " + pids.string() +
                             "'\nwhile [ ! -s " + pids.string() + " ]; do sleep 0.01; done\necho $$ >> " +
                             pids.string() + "\n" + (hangs ? "exec sleep 300\n" : "echo done\n"));
    LiveModRunner runner(0.05, 0.3, 1.5);
    const auto r = runner.run(spawnOf((dir / "tool").string()), nullptr);
    EXPECT_EQ(r.timedOut, hangs);
    if (!hangs) {
      EXPECT_EQ(r.exit, 0);
      EXPECT_EQ(r.stdoutText, "done\n");
    }
    const auto started = pidsIn(pids);
    ASSERT_EQ(started.size(), 2u);
    const bool gone = allGone(started);
    EXPECT_TRUE(gone);
    if (!gone) {
      for (auto p : started) ::kill(p, SIGKILL);  // leave nothing behind when the check fails
    }
  }
}

// A daemon killed outright mid-run leaves nothing of the run behind: its keeper hears the
// daemon's end of their link close and kills everything the run started.
TEST(LiveModRunner, ARunDoesNotOutliveTheProcessThatStartedIt) {
  quorvan::testing::TempDir dir;
  const auto pids = dir / "pids";
  script(dir / "tool", "(trap '' TERM; exec sleep 300) &\necho $! >> " + pids.string() + "\necho $$ >> " +
                           pids.string() + "\nexec sleep 300\n");
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    LiveModRunner runner(0.05, 0.3, 300);
    runner.run(spawnOf((dir / "tool").string()), nullptr);
    ::_exit(0);
  }
  ASSERT_GT(daemon, 0);
  for (int i = 0; i < 1000 && pidsIn(pids).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto started = pidsIn(pids);
  ::kill(daemon, SIGKILL);
  ::waitpid(daemon, nullptr, 0);
  ASSERT_EQ(started.size(), 2u);
  const bool gone = allGone(started);
  EXPECT_TRUE(gone);
  if (!gone) {
    for (auto p : started) ::kill(p, SIGKILL);  // leave nothing behind when the check fails
  }
}

TEST(LiveModRunner, FloodIsCappedHeadAndTailWithAMarker) {
  quorvan::testing::TempDir dir;
  script(dir / "flood", "echo FIRST; head -c 3000000 /dev/zero | tr '\\0' x; echo; echo LAST; exit 0\n");
  LiveModRunner runner(0.05, 0.3, 30, nullptr, 64 * 1024);
  const auto r = runner.run(spawnOf((dir / "flood").string()), nullptr);
  EXPECT_EQ(r.exit, 0);
  EXPECT_LE(r.stdoutText.size(), 64 * 1024 + 200);
  EXPECT_EQ(r.stdoutText.rfind("FIRST\n", 0), 0u);
  EXPECT_EQ(r.stdoutText.substr(r.stdoutText.size() - 5), "LAST\n");
  EXPECT_NE(r.stdoutText.find("bytes of output cut here"), std::string::npos);
}

TEST(CappedOutput, KeepsHeadAndTailAcrossChunkSizes) {
  for (std::size_t chunk : {1u, 7u, 64u, 1000u}) {
    CappedOutput c(20);
    std::string all;
    for (int i = 0; i < 100; ++i) all += static_cast<char>('a' + i % 26);
    for (std::size_t i = 0; i < all.size(); i += chunk) c.append(std::string_view(all).substr(i, chunk));
    const auto t = c.text();
    EXPECT_EQ(t.substr(0, 10), all.substr(0, 10)) << chunk;
    EXPECT_EQ(t.substr(t.size() - 10), all.substr(90)) << chunk;
    EXPECT_EQ(c.dropped(), 80u) << chunk;
  }
  CappedOutput small(20);
  small.append("short");
  EXPECT_EQ(small.text(), "short");
}

// The tool's result is one JSON line at the end of its output: a cut to head and tail
// must not break it when it fits the final-line cap, and only then.
TEST(CappedOutput, KeepsTheFinalLineWholeUpToItsCap) {
  const std::string junk(100, 'j'), result = "{\"result\":\"" + std::string(60, 'r') + "\"}";
  struct Case {
    const char* name;
    std::string stream;
    std::size_t lineCap;
    std::string expected;  // empty: head, marker and tail as without a final-line cap
  };
  const Case cases[] = {
      {"a long final line after junk", junk + "\n" + result + "\n", 100,
       junk.substr(0, 10) + "\n[… 91 bytes of output cut here …]\n" + result + "\n"},
      {"newlines after it", junk + "\n" + result + "\n\n\n", 100,
       junk.substr(0, 10) + "\n[… 91 bytes of output cut here …]\n" + result + "\n\n\n"},
      {"unterminated", junk + "\n" + result, 100, junk.substr(0, 10) + "\n[… 91 bytes of output cut here …]\n" + result},
      {"one line, all kept", result + "\n", 100, result + "\n"},
      {"over the line cap", junk + "\n" + result + "\n", 50, ""},
      {"a final line that is not JSON", result + "\n" + junk + "\n", 200, ""},
      {"no line cap", junk + "\n" + result + "\n", 0, ""},
      {"short final line: the tail holds it", junk + "\n{}\n", 100, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 7u, 1000u}) {
      CappedOutput capped(20, c.lineCap), plain(20);
      for (std::size_t i = 0; i < c.stream.size(); i += chunk) {
        capped.append(std::string_view(c.stream).substr(i, chunk));
        plain.append(std::string_view(c.stream).substr(i, chunk));
      }
      EXPECT_EQ(capped.text(), c.expected.empty() ? plain.text() : c.expected) << c.name << " / " << chunk;
      if (c.expected.empty()) {
        EXPECT_EQ(capped.dropped(), plain.dropped()) << c.name;
      }
    }
  }
  CappedOutput whole(20, 100);
  whole.append(result + "\n");
  EXPECT_EQ(whole.dropped(), 0u);
}

// A successful run whose result is over the stream cap is read as its result, and one
// over the result cap is called too large rather than unreadable.
TEST(LiveModRunner, AResultOverTheOutputCapIsKeptWhole) {
  quorvan::testing::TempDir dir;
  script(dir / "big", "head -c 200000 /dev/zero | tr '\\0' n; echo; printf '{\"type\":\"result\",\"num_turns\":2,"
                      "\"result\":\"'; head -c 3000000 /dev/zero | tr '\\0' r; printf '\"}\\n'\n");
  LiveModRunner runner(0.05, 0.3, 30, nullptr, 64 * 1024, 4 << 20);
  const auto r = runner.run(spawnOf((dir / "big").string()), nullptr);
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.stdoutCut, 200001u - 32 * 1024);
  const auto v = ClaudeHarnessPlan::parse(r.stdoutText);
  EXPECT_FALSE(v.unreadable);
  EXPECT_EQ(v.turns, 2);
  EXPECT_EQ(v.report.value_or("").size(), 3000000u);
  LiveModRunner small(0.05, 0.3, 30, nullptr, 64 * 1024, 1 << 20);
  const auto over = small.run(spawnOf((dir / "big").string()), nullptr);
  EXPECT_GT(over.stdoutCut, 0u);
  EXPECT_TRUE(ClaudeHarnessPlan::parse(over.stdoutText).unreadable);
  // Cut output that is not a result line stays unreadable.
  EXPECT_TRUE(ClaudeHarnessPlan::parse("nnn\n[… 5 bytes of output cut here …]\nplain text\n").unreadable);
}

// Quorvan's own MCP server is told the runtime folder the agent is not given.
TEST(ModSpawnPlan, OnlyTheMCPServerIsToldTheRuntimeFolder) {
  const auto claude = nlohmann::json::parse(ModSpawnPlan::mcpConfig("/opt/q/quorvan-mcp", "/run/user/1000"));
  EXPECT_EQ(claude["mcpServers"]["quorvan"]["env"], (nlohmann::json{{"XDG_RUNTIME_DIR", "/run/user/1000"}}));
  EXPECT_FALSE(nlohmann::json::parse(ModSpawnPlan::mcpConfig("/opt/q/quorvan-mcp"))["mcpServers"]["quorvan"].contains("env"));
  const auto codex = ModSpawnPlan::codexMCPArguments("/opt/q/quorvan-mcp", {"search"}, "/run/user/1000");
  EXPECT_EQ(codex.back(), "mcp_servers.quorvan.env.XDG_RUNTIME_DIR=\"/run/user/1000\"");
  EXPECT_THROW(ModSpawnPlan::codexMCPArguments("/opt/q/quorvan-mcp", {"search"}, "/run/\"x"), BadServerBinary);
  const auto oc = nlohmann::json::parse(ModSpawnPlan::opencodeConfigContent("/opt/q/quorvan-mcp", {}, 5, "a", "/r"));
  EXPECT_EQ(oc["mcp"]["quorvan"]["environment"], (nlohmann::json{{"XDG_RUNTIME_DIR", "/r"}}));
}

TEST(ModSpawnPolicy, RefusesCredentialsAndProtectedNames) {
  using C = ModSpawnInvalid::Case;
  struct Case {
    ModHarness harness;
    std::optional<std::string> cwd;
    ModSpawn::Env additions;
    std::set<std::string> ownedProtected, ownedScrubbed;
    std::optional<C> refusal;
  };
  const Case cases[] = {
      {ModHarness::claude, std::string("tmp/run"), {}, {}, {}, C::workingDirectoryNotAbsolute},
      {ModHarness::claude, std::nullopt, {{"ANTHROPIC_API_KEY", "k"}}, {}, {}, C::additionReintroducesScrubbedKey},
      {ModHarness::claude, std::nullopt, {{"CLAUDE_X", "k"}}, {}, {}, C::additionReintroducesScrubbedKey},
      {ModHarness::claude, std::nullopt, {{"PATH", "/x"}}, {}, {}, C::additionOverridesProtectedKey},
      {ModHarness::codex, std::nullopt, {{"CODEX_HOME", "/h"}}, {}, {"CODEX_HOME"}, std::nullopt},
      {ModHarness::codex, std::nullopt, {}, {}, {"OPENCODE_DB"}, C::planMayNotOwnScrubbedKey},
      {ModHarness::opencode, std::nullopt, {}, {"HOME"}, {}, C::planMayNotOwnProtectedKey},
      {ModHarness::opencode, std::nullopt,
       {{"OPENCODE_CONFIG_CONTENT", "{}"}, {"OPENCODE_DB", "/d"}, {"XDG_CONFIG_HOME", "/c"}}, {},
       {"OPENCODE_CONFIG_CONTENT", "OPENCODE_DB"}, std::nullopt},
  };
  for (const auto& c : cases) {
    try {
      ModSpawn s("claude", {}, {{"XDG_CONFIG_HOME", "base"}}, "p", c.harness, c.cwd, c.additions, c.ownedProtected,
                 c.ownedScrubbed);
      EXPECT_FALSE(c.refusal.has_value());
      if (c.additions.count("XDG_CONFIG_HOME")) {
        EXPECT_EQ(s.effectiveEnvironment().at("XDG_CONFIG_HOME"), "/c");
      }
    } catch (const ModSpawnInvalid& e) {
      ASSERT_TRUE(c.refusal.has_value()) << e.what();
      EXPECT_EQ(e.kind(), *c.refusal);
    }
  }
}

// A mod runs unattended: it starts from what it needs, not from the daemon's whole
// environment less a list of known secrets.
TEST(ModSpawnPlan, ARunReceivesOnlyTheInheritedVariables) {
  const ModSpawn::Env daemon{{"PATH", "/p"},
                             {"HOME", "/h"},
                             {"LANG", "de_DE.UTF-8"},
                             {"LC_TIME", "en_GB.UTF-8"},
                             {"LC_", "bare prefix, not a locale variable"},
                             {"LC_ALL", "C.UTF-8"},
                             {"LC_ANYTHING_SECRET", "a secret under a locale-like name"},
                             {"XDG_RUNTIME_DIR", "/run/user/1000"},
                             {"TERM", "xterm-256color"},
                             {"XDG_CONFIG_HOME", "/h/.config"},
                             {"HTTPS_PROXY", "http://proxy:3128"},
                             {"SSL_CERT_FILE", "/etc/ssl/corp.pem"},
                             {"GITHUB_TOKEN", "ghp_x"},
                             {"AWS_SECRET_ACCESS_KEY", "aws"},
                             {"OPENAI_API_KEY", "sk"},
                             {"ANTHROPIC_API_KEY", "k"},
                             {"DATABASE_PASSWORD", "pw"},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
                             {"CLAUDECODE", "1"},
                             {"CLAUDE_CODE_X", "1"},
                             {"CODEX_Y", "1"},
                             {"PWD", "/w"},
                             {"LD_PRELOAD", "/tmp/evil.so"},
                             {"NODE_OPTIONS", "--require /tmp/evil.js"}};
  const ModSpawn::Env kept{{"PATH", "/p"},
                           {"HOME", "/h"},
                           {"LANG", "de_DE.UTF-8"},
                           {"LC_TIME", "en_GB.UTF-8"},
                           {"LC_ALL", "C.UTF-8"},
                           {"TERM", "xterm-256color"},
                           {"XDG_CONFIG_HOME", "/h/.config"},
                           {"HTTPS_PROXY", "http://proxy:3128"},
                           {"SSL_CERT_FILE", "/etc/ssl/corp.pem"}};
  for (auto h : ModHarnesses::allCases()) EXPECT_EQ(ModSpawnPlan::scrubbed(daemon, h), kept) << ModHarnesses::rawValue(h);
}

TEST(ModSpawnPlanSearch, PathThenTheUsualFolders) {
  std::vector<std::string> tried;
  auto probe = [&](const std::string& p) {
    tried.push_back(p);
    return false;
  };
  EXPECT_FALSE(ModSpawnPlan::resolve("claude", {{"PATH", "::/bin::"}}, probe, "/home/u"));
  EXPECT_EQ(tried, (std::vector<std::string>{"/bin/claude", "/home/u/.local/bin/claude", "/home/u/.claude/local/claude",
                                             "/usr/local/bin/claude", "/usr/bin/claude"}));
  EXPECT_FALSE(ModSpawnPlan::resolve("/opt/x/claude", {{"PATH", "/bin"}}, [](auto&) { return false; }, "/h"));
  int seen = 0;
  EXPECT_FALSE(ModSpawnPlan::locateMCPBinary("/a/b/c/d/quorvan", 2, [&](auto&) {
    ++seen;
    return false;
  }));
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(ModSpawnPlan::locateMCPBinary("/opt/q/bin/quorvan", 6,
                                          [](const std::string& p) { return p == "/opt/q/quorvan-mcp"; }),
            "/opt/q/quorvan-mcp");
}

TEST(HarnessPlans, ArgumentsGrantsAndVerdicts) {
  const HarnessMCP mcp{"/opt/q/quorvan-mcp", "/home/u/.quorvan/mods/mcp.json"};
  auto s = ClaudeHarnessPlan().build("wake", {}, mcp, {"--model", "opus"}, {{"PATH", "/p"}}, "/usr/bin/claude");
  ASSERT_GE(s.arguments.size(), 17u);
  EXPECT_EQ(s.arguments[5], "--allowedTools");
  EXPECT_EQ(s.arguments[6], "");
  // The user's hooks stay out of a run: Quorvan's own would ask for what the grant refuses.
  EXPECT_EQ(s.arguments[13], "--settings");
  EXPECT_EQ(s.arguments[14], R"({"disableAllHooks":true})");
  EXPECT_EQ(s.arguments[15], "--model");
  EXPECT_THROW(ClaudeHarnessPlan().build("wake", {}, mcp, {"--max-turns"}, {}, "/c"), HarnessArgsRefusal);
  EXPECT_THROW(CodexHarnessPlan("/r/work", "/r/codex").build("wake", {}, mcp, {}, {}, "/c"), HarnessConsentRefusal);
  EXPECT_THROW(CodexHarnessPlan("/r/work", "/r/codex")
                   .build("wake", {}, mcp, {std::string(CodexHarnessPlan::bypassFlag),
                                            std::string(CodexHarnessPlan::bypassFlag)},
                          {}, "/c"),
               HarnessArgsRefusal);

  auto grant = std::get<std::vector<std::string>>(ModToolGrant::validate({"search", "mcp__quorvan__search", "grab"}));
  EXPECT_EQ(grant, (std::vector<std::string>{"mcp__quorvan__search", "mcp__quorvan__grab"}));
  auto refused = std::get<ModToolGrant::Refusal>(ModToolGrant::validate({"foo", "foo", "mcp__quorvan__foo"}));
  EXPECT_EQ(refused.unknown, (std::vector<std::string>{"foo", "mcp__quorvan__foo"}));

  auto v = ClaudeHarnessPlan::parse(R"([{"x":1},{"result":"a\u0000b","num_turns":4}])");
  EXPECT_EQ(v.report, "ab");
  EXPECT_EQ(v.turns, 4);
  EXPECT_EQ(ClaudeHarnessPlan::parse("plain text").text, "plain text");
  EXPECT_FALSE(ClaudeHarnessPlan::parse(R"({"result":""})").report.has_value());

  auto cx = CodexHarnessPlan::parse(
      "{\"type\":\"turn.completed\"}\n{\"type\":\"item.completed\",\"item\":{\"type\":\"mcp_tool_call\",\"error\":{"
      "\"message\":\"User cancelled MCP tool call\"}}}\n{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_"
      "message\",\"text\":\"done\"}}\n",
      "");
  EXPECT_TRUE(cx.isError);
  EXPECT_EQ(cx.mcpCallsCancelled, 1);
  EXPECT_TRUE(cx.finalText.empty());
  EXPECT_EQ(cx.errorText.rfind("1 MCP tool call(s) were AUTO-CANCELLED", 0), 0u);
  auto cut = CodexHarnessPlan::parse(
      "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"x\"}}\n{\"type\":", "");
  EXPECT_TRUE(cut.isError);
  EXPECT_TRUE(cut.finalText.empty());

  // Stream retries: a run that reconnected and then finished is not failed; one that
  // never came back, or that also met a real error, is.
  const std::string retry = "{\"type\":\"error\",\"message\":\"Reconnecting... 1/5 (stream disconnected)\"}\n";
  const std::string answer = "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"ok\"}}\n";
  const std::string done = "{\"type\":\"turn.completed\"}\n";
  const std::string broken = "{\"type\":\"error\",\"message\":\"quota exceeded\"}\n";
  struct RetryCase {
    std::string stdoutText;
    bool failed, namesRetry;
  };
  for (const auto& [out, failed, namesRetry] : std::vector<RetryCase>{{retry + retry + answer + done, false, false},
                                                                     {answer + done, false, false},
                                                                     {answer + done + retry, true, true},
                                                                     {retry + retry, true, true},
                                                                     {retry + broken + answer + done, true, false}}) {
    auto r = CodexHarnessPlan::parse(out, "");
    EXPECT_EQ(r.isError, failed) << out;
    EXPECT_EQ(r.errorText.find("Reconnecting") != std::string::npos, namesRetry) << out;
  }

  auto oc = OpenCodeHarnessPlan::parse(
      "{\"type\":\"step_finish\"}\n{\"type\":\"text\",\"part\":{\"text\":\"hi\"}}\n{\"type\":\"step_finish\"}\n");
  EXPECT_EQ(oc.turns, 2);
  EXPECT_EQ(oc.finalText, "hi");
  EXPECT_FALSE(oc.isError);
  EXPECT_TRUE(OpenCodeHarnessPlan::parse("{\"type\":\"step_finish\"}\n   \n").isError);
}

TEST(HarnessRouting, RunFoldersAreCreatedReapedAndSweptWithoutFollowingLinks) {
  quorvan::testing::TempDir dir;
  const auto home = dir / "home";
  fs::create_directories(home / ".codex");
  quorvan::testing::writeFile(home / ".codex" / "auth.json", "{\"token\":1}");
  const auto outside = dir / "outside";
  fs::create_directories(outside);
  quorvan::testing::writeFile(outside / "keep.txt", "precious");
  LiveHarnessRouting routing((home / ".quorvan" / "harness").string(), home.string(), [] {
    return std::vector<std::pair<std::string, bool>>{{"claude-code", true}, {"codex", false}, {"cursor", true}};
  });
  EXPECT_EQ(routing.availability().connected, (std::set<std::string>{"claude", "cursor"}));
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) EXPECT_THROW(routing.plan(ModHarness::codex, bad), IllegalRunID);
  auto plan = routing.plan(ModHarness::codex, "run-1");
  const auto run = home / ".quorvan" / "harness" / "run-1";
  EXPECT_EQ(quorvan::testing::readFile(run / "codex" / "auth.json"), "{\"token\":1}");
  fs::create_symlink(outside, run / "work" / "link");
  routing.reap("run-1");
  EXPECT_FALSE(fs::exists(run));
  EXPECT_EQ(quorvan::testing::readFile(outside / "keep.txt"), "precious");
  routing.plan(ModHarness::opencode, "run-2");
  routing.plan(ModHarness::opencode, "run-3");
  fs::create_symlink(outside, run.parent_path() / "run-3" / "config" / "link");
  routing.sweepAbandonedRunsAtBoot();
  EXPECT_TRUE(fs::is_empty(run.parent_path()));
  EXPECT_EQ(quorvan::testing::readFile(outside / "keep.txt"), "precious");
}

// The whole road on the real runner: a fake `claude` first on PATH, resolved the way the
// daemon resolves it, each case banked with its outcome and no process left behind.
TEST(ModSchedulerLive, FakeClaudeOnPathBanksEachCase) {
  quorvan::testing::TempDir dir;
  const auto bin = dir / "bin";
  fs::create_directories(bin);
  const auto pids = dir / "pids";
  struct Case {
    const char* name;
    std::string body;
    std::string outcome;
  };
  const std::string record = "echo $$ >> " + pids.string() + "\n";
  const Case cases[] = {
      {"success", record + "echo '{\"result\":\"banked it\",\"num_turns\":3,\"is_error\":false}'\n", "ok"},
      {"failure", record + "echo 'tool exploded' >&2; echo '{\"is_error\":true,\"result\":\"boom\"}'; exit 2\n",
       "failed"},
      {"hang", record + "trap '' TERM\n(trap '' TERM; exec sleep 300) &\necho $! >> " + pids.string() +
                   "\nexec sleep 300\n",
       "timedOut"},
      // Output that is not the tool's JSON says nothing of what the run did: failed.
      {"flood", record + "head -c 4000000 /dev/zero | tr '\\0' y; echo\n", "failed"},
      {"crash", record + "kill -SEGV $$\n", "failed"},
      // The agent's own last word is its answer: a child it left that prints after it
      // exited (ignoring the terminate signal) is kept in the receipt, never read as JSON.
      // The child is born ignoring the terminate signal (set in the child, a slow start
      // let the signal in first) and waits for the agent to be gone: a loaded machine can
      // hold the agent's own answer back longer than any fixed sleep of the child's.
      {"leftover prints late", record + "trap '' TERM\n(while kill -0 $$ 2>/dev/null; do sleep 0.01; done; sleep 0.2; "
                                        "echo 'a line from a leftover child') &\n"
                                        "echo '{\"result\":\"banked it\",\"num_turns\":3}'\n",
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(bin / "claude", c.body);
    auto registry = std::make_shared<ModRegistry>();
    auto log = std::make_shared<InMemoryModRunLog>();
    auto files = std::make_shared<DiskCompiledFileStore>((dir / "mods").string(), dir.path().string());
    registry->compiled({ModInstallation{InstalledMod("standup", "/", "d", {[] {
                                                       ModBehavior b;
                                                       b.name = "digest";
                                                       b.trigger = std::get<ModTrigger>(ModTrigger::parse("cron * * * * *"));
                                                       b.tools = {"search"};
                                                       return b;
                                                     }()},
                                                     "h", ModRouting{}, ""),
                                        1}},
                       {});
    ModScheduler::Options o;
    o.registry = registry;
    // The late printer is given a grace that a loaded machine cannot outrun before it
    // prints (1.2 s was outrun with every core busy); it costs nothing once the printer
    // exits. The other cases keep the short one their timing is built on.
    const double grace = std::string(c.name) == "leftover prints late" ? 5.0 : 0.3;
    o.runner = std::make_shared<LiveModRunner>(0.05, grace, 1.5, nullptr, 256 * 1024);
    o.runLog = log;
    o.modFiles = files;
    o.modsRootPath = (dir / "mods").string();
    o.mcpServerBinary = "/opt/q/quorvan-mcp";
    o.zoneId = "UTC";
    o.harnessRouting = std::make_shared<LiveHarnessRouting>((dir / "harness").string(), dir.path().string(), [] {
      return std::vector<std::pair<std::string, bool>>{{"claude-code", true}};
    });
    const std::string path = bin.string() + ":/usr/bin:/bin";
    o.environment = [path] { return ModSpawn::Env{{"PATH", path}, {"HOME", "/tmp"}}; };
    ModScheduler s(std::move(o));
    s.arm();
    s.fire({"standup", "digest"}, "test", ModFiredBy::trigger);
    ASSERT_TRUE(s.waitIdle(30));
    const auto rows = log->all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, c.outcome) << registry->lastRun({"standup", "digest"})->detail;
    ASSERT_TRUE(rows[0].outputPath.has_value());
    const auto receipt = quorvan::testing::readFile(dir / "mods" / *rows[0].outputPath);
    EXPECT_LT(receipt.size(), 700u * 1024);
    if (std::string(c.name) == "success" || std::string(c.name) == "leftover prints late") {
      EXPECT_EQ(rows[0].report, "banked it");
    }
    const auto late = nlohmann::json::parse(receipt).value("printed_after_the_agent_exited", std::string());
    EXPECT_EQ(late.find("a line from a leftover child") != std::string::npos,
              std::string(c.name) == "leftover prints late")
        << late;
    EXPECT_TRUE(allGone(pidsIn(pids)));
    fs::remove(pids);
  }
}

}  // namespace
}  // namespace quorvan::rules
