// The workspace reader and the agents' transcript files, on a fake /proc and a fake
// home folder.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "DesktopLinuxTests/FakeProc.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/DesktopLinux/AgentSessionFiles.h"
#include "Platforms/Linux/DesktopLinux/LiveWorkspace.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;
using engine::FocusReading;
using quorvan::testing::TempDir;
using testing::FakeProc;

constexpr double kNow = 2'000'000'000;

void touch(const fs::path& p, double when) {
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
  times[0].tv_usec = times[1].tv_usec = 0;
  ASSERT_EQ(utimes(p.c_str(), times), 0) << p;
}

void writeAged(const fs::path& p, const std::string& text, double when = kNow - 60) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  touch(p, when);
}

std::string claudeLine(const std::string& session, const std::string& cwd, const std::string& words) {
  return R"({"sessionId":")" + session + R"(","cwd":")" + cwd + R"(","message":")" + words + "\"}\n";
}

FocusReading readingOf(std::string bundle, std::int64_t pid, engine::Kind kind = engine::Kind::app,
                       std::int64_t number = 7) {
  FocusReading r;
  r.window = {bundle, number};
  r.bundleID = std::move(bundle);
  r.pid = pid;
  r.kind = kind;
  return r;
}

engine::ScreenTextCallback text(std::string t) {
  return [t] { return std::optional<std::string>(t); };
}

class Workspace : public ::testing::Test {
 protected:
  LiveWorkspace reader(std::optional<engine::TranscriptExclusions> exclusions = std::nullopt) {
    return LiveWorkspace(std::move(exclusions), {home.path().string(), proc.root(), nullptr, [] { return kNow; }});
  }
  std::string dir(const std::string& name) {
    auto p = home / name;
    fs::create_directories(p);
    return p.string();
  }
  TempDir home;
  FakeProc proc;
};

TEST_F(Workspace, ShellAndAgentWalksPickTheLargestPidAndNeverWalkFromNoProcess) {
  std::vector<engine::ProcessNode> procs{{1, 0, "init"},  {100, 1, "kitty"},  {101, 100, "-zsh"}, {105, 100, "bash"},
                                         {106, 105, "zshx"}, {107, 100, "claude"}, {200, 1, "sh"},   {5, 0, "kthreadd"}};
  EXPECT_EQ(LiveWorkspace::foregroundShell(100, procs), 105);
  EXPECT_EQ(LiveWorkspace::foregroundShell(101, procs), std::nullopt);
  // A window without a process must not adopt every process of the machine.
  EXPECT_EQ(LiveWorkspace::foregroundShell(0, procs), std::nullopt);
  EXPECT_EQ(LiveWorkspace::foregroundShell(1, procs), std::nullopt);
  EXPECT_EQ(LiveWorkspace::terminalAgentPID(100, procs, nullptr), 107);
  EXPECT_EQ(LiveWorkspace::terminalAgentPID(0, procs, nullptr), std::nullopt);
  // A cycle in the table (pid reuse between reads) ends the walk.
  std::vector<engine::ProcessNode> loop{{10, 11, "bash"}, {11, 10, "zsh"}};
  EXPECT_EQ(LiveWorkspace::foregroundShell(10, loop), 11);
}

TEST_F(Workspace, TerminalGivesShellFolderAndTheAgentsClaudeSession) {
  const std::string project = dir("code/app"), other = dir("code/other");
  proc.add(100, 1, "gnome-terminal-", "/usr/libexec/gnome-terminal-server");
  proc.add(101, 100, "bash", "/usr/bin/bash", other);
  proc.add(102, 100, "-zsh", "/usr/bin/zsh", project);
  writeAged(home / ".claude/projects/a/s1.jsonl", claudeLine("s-old", project, "one"), kNow - 500);
  writeAged(home / ".claude/projects/a/s2.jsonl", claudeLine("s-new", project, "two"), kNow - 100);
  writeAged(home / ".claude/projects/b/s3.jsonl", claudeLine("s-elsewhere", other, "three"), kNow - 10);
  auto ws = reader();
  auto terminal = readingOf("gnome-terminal", 100, engine::Kind::terminal);

  // No agent: only the folder, even with transcripts for it.
  EXPECT_EQ(ws.refs(terminal, nullptr), std::vector<std::string>{"cwd:" + project});

  // An agent whose own folder cannot be read: the shell's folder names the session.
  proc.add(103, 102, "claude", "/usr/lib/node_modules/claude/cli");
  EXPECT_EQ(ws.refs(terminal, nullptr), (std::vector<std::string>{"cwd:" + project, "session:claude:s-new"}));
  EXPECT_EQ(ws.sessionRefs(terminal, nullptr), std::vector<std::string>{"session:claude:s-new"});

  // Another terminal app's tree is not looked at.
  EXPECT_TRUE(ws.refs(readingOf("konsole", 999, engine::Kind::terminal), nullptr).empty());
}

TEST_F(Workspace, WarpFolderIsTheLastPathOnScreenWhenItIsAFolder) {
  const std::string project = dir("work/site");
  writeAged(home / "work/site/notes.txt", "x");
  auto ws = reader();
  auto warp = readingOf("dev.warp.Warp", 0, engine::Kind::terminal);
  EXPECT_EQ(ws.refs(warp, text("$ cd /tmp\n~/work/site $ ls")), std::vector<std::string>{"cwd:" + project});
  EXPECT_TRUE(ws.refs(warp, text("~/work/site $ cat ~/work/site/notes.txt")).empty());
  EXPECT_TRUE(ws.refs(warp, text("no paths here")).empty());
  EXPECT_TRUE(ws.refs(warp, nullptr).empty());
  // A giant token on screen (a pasted blob) is read in one pass, not by a recursive
  // pattern that runs out of stack.
  for (const std::string& blob : {"~/" + std::string(50000, 'a'), "/home/" + std::string(50000, 'u') + "/x",
                                  "x" + std::string(50000, '~'), std::string(50000, '/')})
    EXPECT_EQ(ws.refs(warp, text(blob + "\n~/work/site $ ls")),
              std::vector<std::string>{"cwd:" + project});
}

TEST(WorkspacePaths, TheLastHomePathOnScreen) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"$ cd /tmp\n~/work/site $ ls", "~/work/site"},
      {"a ~/one b /home/ann/two\tc", "/home/ann/two"},
      {"/root/x/y and /rooted/z", "/root/x/y"},
      {"prompt>~/deep/er:$", "~/deep/er:$"},  // from where it starts to the end of its run
      {"x/home/bo/src", "/home/bo/src"},
      {"~/ /home/bo /home//x /home/bo/ /root /root/ ~", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveWorkspace::lastHomePath(c.text), c.path) << c.text;
}

TEST_F(Workspace, CursorFolderMatchesItsProjectButNotASiblingWithALongerName) {
  const std::string project = dir("src/app");
  dir("src/app/lib");
  dir("src/app2");
  // Cursor's slug: the folder with "/" turned into "-", without the leading one.
  std::string slug = project.substr(1);
  for (auto& c : slug)
    if (c == '/') c = '-';
  const std::string id = "0b1c2d3e-1111-2222-3333-444455556666";
  writeAged(home / ".cursor/projects" / slug / "agent-transcripts" / id / (id + ".jsonl"), "{}\n", kNow - 30);
  auto ws = reader();
  EXPECT_EQ(ws.cursorSessionID(project + "/lib"), id);
  EXPECT_EQ(ws.cursorSessionID(project), id);
  EXPECT_EQ(ws.cursorSessionID(home.path().string() + "/src/app2"), std::nullopt);
  EXPECT_EQ(ws.cursorSessionID(std::nullopt), std::nullopt);

  // The editor with its integrated terminal in the project.
  proc.add(300, 1, "cursor", "/opt/cursor/cursor");
  proc.add(301, 300, "bash", "/usr/bin/bash", project + "/lib");
  auto editor = readingOf("Cursor", 300);
  editor.bundleID = "cursor";
  EXPECT_EQ(ws.sessionRefs(editor, nullptr), std::vector<std::string>{"session:cursor:" + id});
  EXPECT_EQ(ws.refs(editor, nullptr), (std::vector<std::string>{"cwd:" + project + "/lib", "session:cursor:" + id}));
}

TEST_F(Workspace, DesktopAgentWindowIsMatchedByScreenTextAndCachedPerWindow) {
  const std::string words = "we moved the billing export to the nightly queue and kept the retry budget at three";
  writeAged(home / ".claude/projects/p/a.jsonl", claudeLine("alpha", "/x", words));
  writeAged(home / ".claude/projects/p/b.jsonl", claudeLine("beta", "/y", "an unrelated chat about fonts and colour themes"));
  auto ws = reader();
  auto window = readingOf("claude-desktop", 0);
  EXPECT_EQ(ws.refs(window, text("Claude\n" + words)), std::vector<std::string>{"session:claude:alpha"});

  // The same screen is answered from the cache, even after the transcripts are gone.
  fs::remove_all(home / ".claude");
  EXPECT_EQ(ws.refs(window, text("Claude\n" + words)), std::vector<std::string>{"session:claude:alpha"});
  // One character more re-runs the match (now without candidates).
  EXPECT_TRUE(ws.refs(window, text("Claude\n" + words + "!")).empty());
  // Another window of the same app with the first text is resolved on its own.
  EXPECT_TRUE(ws.refs(readingOf("claude-desktop", 0, engine::Kind::app, 8), text("Claude\n" + words)).empty());
}

TEST_F(Workspace, ASilencedToolYieldsNothingAndIsTracedOnce) {
  writeAged(home / ".claude/projects/p/a.jsonl", claudeLine("alpha", "/x", "only one candidate"));
  auto rules = std::make_shared<engine::SwappableRules>(
      engine::ExclusionList({{engine::ExclusionRule::Match::app("claude-desktop"), engine::Treatment::block}}));
  auto ws = reader(engine::TranscriptExclusions(rules, engine::TranscriptExclusions::shipped()));
  EXPECT_TRUE(ws.refs(readingOf("claude-desktop", 0), text("anything")).empty());
  rules->swap(engine::ExclusionList{});
  EXPECT_EQ(ws.refs(readingOf("claude-desktop", 0), text("anything")), std::vector<std::string>{"session:claude:alpha"});
}

TEST_F(Workspace, TranscriptFilesAreReadByHeadAndTailAndFreshness) {
  // Head and tail.
  std::string big(100 * 1024, 'a');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + (i / 97) % 26);
  writeAged(home / "big.jsonl", big);
  auto ht = HeadTail::read((home / "big.jsonl").string(), HeadTail::headBytes, HeadTail::tailBytes);
  ASSERT_TRUE(ht);
  EXPECT_EQ(ht->first, big.substr(0, 65536));
  EXPECT_EQ(ht->second, big.substr(0, 65536) + "\n" + big);
  writeAged(home / "small.jsonl", std::string(10 * 1024, 'b'));
  ht = HeadTail::read((home / "small.jsonl").string(), HeadTail::headBytes, HeadTail::tailBytes);
  ASSERT_TRUE(ht);
  EXPECT_EQ(ht->second, std::string(10 * 1024, 'b'));
  EXPECT_FALSE(HeadTail::read((home / "missing").string(), 1, 1));
  // A character cut at the head's end is replaced, not kept half.
  writeAged(home / "cut.jsonl", "ab\xC3\xA9");
  ht = HeadTail::read((home / "cut.jsonl").string(), 3, 10);
  ASSERT_TRUE(ht);
  EXPECT_EQ(ht->first, "ab\xEF\xBF\xBD");

  // Freshness: 14400 s is in, 14401 s is out; a head without an id is named by its file.
  writeAged(home / ".claude/projects/p/edge.jsonl", claudeLine("edge", "/e", "x"), kNow - 14400);
  writeAged(home / ".claude/projects/p/stale.jsonl", claudeLine("stale", "/s", "x"), kNow - 14401);
  writeAged(home / ".claude/projects/p/nameless.jsonl", "{\"type\":\"summary\"}\n");
  // Codex: only rollout files count.
  const std::string rollout = "rollout-2026-01-02T03-04-05-0199aaaa-bbbb-7ccc-8ddd-eeeeffff0000.jsonl";
  writeAged(home / ".codex/sessions/2026/01/02" / rollout, "{}\n");
  writeAged(home / ".codex/sessions/2026/01/02/notes.jsonl", "{}\n");
  AgentSessionFiles files(home.path().string(), [] { return kNow; });
  std::set<std::string> ids;
  for (const auto& t : files.claudeTranscripts(14400)) ids.insert(t->sessionID);
  EXPECT_EQ(ids, (std::set<std::string>{"edge", "nameless"}));
  auto codex = files.codexTranscripts(14400);
  ASSERT_EQ(codex.size(), 1u);
  EXPECT_EQ(codex[0]->sessionID, "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0000");
  EXPECT_TRUE(AgentSessionFiles(home.path().string() + "/none", [] { return kNow; }).claudeTranscripts(14400).empty());
}

TEST_F(Workspace, AnUnchangedTranscriptIsNotReadAgain) {
  writeAged(home / ".claude/projects/p/a.jsonl", claudeLine("alpha", "/x", "first words"));
  AgentSessionFiles files(home.path().string(), [] { return kNow; });
  auto first = files.claudeTranscripts(14400);
  auto again = files.claudeTranscripts(14400);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(first[0].get(), again[0].get());
  // A change of content (and so of size and time) is read afresh.
  writeAged(home / ".claude/projects/p/a.jsonl", claudeLine("alpha", "/x", "first words and more"), kNow - 30);
  auto changed = files.claudeTranscripts(14400);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].get(), first[0].get());
  EXPECT_NE(changed[0]->content.find("and more"), std::string::npos);
}

}  // namespace
}  // namespace quorvan::platform
