#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/AgentTranscriptsLinux/LiveCursorTranscriptSource.h"
#include "QuorvanEngineLive/AgentFiles.h"

namespace quorvan::live {
namespace {

namespace fs = std::filesystem;

const std::string P = "11111111-2222-3333-4444-555555555555";  // a command-line chat
const std::string Q = "22222222-2222-3333-4444-555555555555";  // an editor chat
const std::string C = "33333333-2222-3333-4444-555555555555";  // a sub-agent of P

std::string user(const std::string& text) {
  return R"({"role":"user","message":{"content":[{"type":"text","text":")" + text + R"("}]}})" "\n";
}
std::string task(const std::string& prompt, const std::string& description) {
  return R"({"role":"assistant","message":{"content":[{"type":"tool_use","name":"Task","input":{"prompt":")" + prompt +
         R"(","description":")" + description + R"("}}]}})" "\n";
}
void putCursorFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(LiveCursorTranscriptSource, ListsCommandLineChatsAndNamesTheirSubagents) {
  quorvan::testing::TempDir home;
  auto agents = AgentFiles::forHome(home.path().string());
  fs::path base = fs::path(agents.cursorProjects()) / "home-me-proj" / "agent-transcripts";
  putCursorFile(fs::path(agents.cursorChats()) / "h1" / P, "");
  putCursorFile(base / P / (P + ".jsonl"), user("go"));
  putCursorFile(base / Q / (Q + ".jsonl"), user("editor chat"));
  putCursorFile(base / P / "subagents" / (C + ".jsonl"), user("<user_query>review x</user_query>"));
  putCursorFile(base / Q / "subagents" / "not-a-session.jsonl", user("x"));
  LiveCursorTranscriptSource source(agents.cursorProjects(), agents.cursorChats(), 172800,
                                    [] { return static_cast<double>(::time(nullptr)); });

  auto files = source.files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].sessionID, P);
  EXPECT_EQ(files[0].parent, std::nullopt);
  EXPECT_EQ(files[0].title, std::nullopt);
  EXPECT_EQ(files[1].sessionID, C);
  EXPECT_EQ(files[1].parent, P);
  EXPECT_EQ(files[1].title, std::nullopt);  // the parent has not launched the task yet
  EXPECT_EQ(source.parentReads(), 1);
  source.files();
  EXPECT_EQ(source.parentReads(), 1);  // same parent size: not read again

  // The parent grows with the Task launch: read once more, and the name is found.
  putCursorFile(base / P / (P + ".jsonl"), user("go") + task("review x", "Reviewer"));
  files = source.files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].title, "Reviewer");
  EXPECT_EQ(source.parentReads(), 2);
  EXPECT_EQ(source.names(), (std::map<std::string, std::string>{{C, "Reviewer"}}));
  EXPECT_EQ(source.read(files[1].path, -3, 3).value_or("?").size(), 3u);
  EXPECT_TRUE(source.files(std::set<std::string>{"cursor"}).empty());
}

TEST(LiveCursorTranscriptSource, MissingFoldersGiveNothingAndUnfinishedHeadsWait) {
  quorvan::testing::TempDir home;
  auto agents = AgentFiles::forHome(home.path().string());
  LiveCursorTranscriptSource source(agents.cursorProjects(), agents.cursorChats(), 172800,
                                    [] { return static_cast<double>(::time(nullptr)); });
  EXPECT_TRUE(source.files().empty());
  fs::path chat = fs::path(agents.cursorProjects()) / "s" / "agent-transcripts" / P / (P + ".jsonl");
  putCursorFile(fs::path(agents.cursorChats()) / "h" / P, "");
  putCursorFile(chat, R"({"role":"user")");  // first line still being written
  EXPECT_TRUE(source.files().empty());
  putCursorFile(chat, user("done"));
  EXPECT_EQ(source.files().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LiveCursorTranscriptSource::NoneYet>(
      LiveCursorTranscriptSource::firstLine((home.path() / "missing").string(), 16)));
}

}  // namespace
}  // namespace quorvan::live
