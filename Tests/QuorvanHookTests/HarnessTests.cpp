#include <gtest/gtest.h>

#include "QuorvanHook/Harness/Harness.h"
#include "QuorvanHook/Stamps.h"

namespace quorvan::hook {
namespace {

const HarnessAdapter& adapter(const char* name) { return *Harnesses::named(name); }

TEST(HarnessAdapters, RegistryOrderAndSizes) {
  EXPECT_EQ(Harnesses::knownNames(), (std::vector<std::string>{"claude-code", "codex", "cursor", "opencode"}));
  EXPECT_EQ(adapter("claude-code").contextBudget, 10000);
  EXPECT_EQ(adapter("claude-code").cardHeadCeiling, 10000);
  EXPECT_FALSE(adapter("claude-code").silence);
  EXPECT_EQ(adapter("codex").silence, R"({"continue":true})");
  EXPECT_EQ(adapter("cursor").cardCeiling, 5000);
  EXPECT_EQ(adapter("opencode").silence, "{}");
  EXPECT_FALSE(adapter("opencode").contextBudget);
  EXPECT_EQ(Harnesses::named("Claude-Code"), nullptr);
}

TEST(HarnessAdapters, ClaudeCodeReadsItsKeysAndRefusesCursorEvents) {
  const auto in = adapter("claude-code").parse(
      R"({"prompt":" p ","cwd":"/w","session_id":" s ","transcript_path":"/t.jsonl"})");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->prompt, " p ");
  EXPECT_EQ(in->cwd, "/w");
  EXPECT_EQ(in->sessionID, " s ");
  EXPECT_EQ(in->transcriptPath, "/t.jsonl");
  EXPECT_FALSE(adapter("claude-code").parse(R"({"prompt":"p","cursor_version":null})"));
  EXPECT_TRUE(adapter("codex").parse(R"({"prompt":"p","cursor_version":"1"})"));
}

TEST(HarnessAdapters, WrongTypesReadAsAbsentNeverAsUnreadable) {
  for (const char* name : {"claude-code", "codex", "cursor", "opencode"}) {
    const auto in = adapter(name).parse(R"({"prompt":7,"cwd":"  \n","session_id":12,"sessionID":null})");
    ASSERT_TRUE(in) << name;
    EXPECT_EQ(in->prompt, "");
    EXPECT_FALSE(in->cwd);
    EXPECT_FALSE(in->sessionID);
    ASSERT_TRUE(adapter(name).parse("{}")) << name;
    for (const char* bad : {"", "[]", "\"x\"", "null", "{", "{\"prompt\":\"\xff\"}"})
      EXPECT_FALSE(adapter(name).parse(bad)) << name << " " << bad;
  }
}

TEST(HarnessAdapters, CursorTakesFirstNonBlankWorkspaceRootAndOpenCodeCamelCase) {
  auto in = adapter("cursor").parse(R"({"prompt":"p","cwd":"/ignored","workspace_roots":[3," ","/proj"]})");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->cwd, "/proj");
  in = adapter("cursor").parse(R"({"workspace_roots":"/proj"})");
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->cwd);
  in = adapter("opencode").parse(R"({"prompt":"p","session_id":"no","sessionID":"yes","transcript_path":"/t"})");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->sessionID, "yes");
  EXPECT_FALSE(in->transcriptPath);
}

TEST(HarnessAdapters, EnvelopesAreByteExact) {
  const std::string t = "a/b \"q\" \\ \n\t\x01 é";
  const std::string q = R"("a\/b \"q\" \\ \n\t\u0001 é")";
  EXPECT_EQ(*adapter("claude-code").envelope(t),
            R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":)" + q + "}}");
  EXPECT_EQ(*adapter("codex").envelope(t),
            R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":)" + q + "}}");
  EXPECT_EQ(*adapter("cursor").envelope(t), R"({"continue":true,"additional_context":)" + q + "}");
  EXPECT_EQ(*adapter("opencode").envelope(t), R"({"context":)" + q + "}");
}

TEST(PreToolStamps, SubagentStampCases) {
  EXPECT_EQ(SubagentStamp::answer(
                R"({"tool_name":"mcp__quorvan__recall","agent_id":"ag/1","tool_input":{"query":"x/y"}})"),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","updatedInput":{"query":"x/y","_quorvan_subagent":"ag/1"}}})");
  EXPECT_FALSE(SubagentStamp::answer(R"({"tool_name":"mcp__quorvan__recall","tool_input":{}})"));
  EXPECT_FALSE(SubagentStamp::answer(R"({"tool_name":"mcp__other__x","agent_id":"a","tool_input":{}})"));
  EXPECT_FALSE(SubagentStamp::answer(R"({"tool_name":"mcp__quorvan__x","agent_id":"a","tool_input":[]})"));
  EXPECT_FALSE(SubagentStamp::answer(""));
}

TEST(PreToolStamps, SessionStampAndParentTag) {
  EXPECT_EQ(SessionStamp::answer(R"({"tool_name":"MCP:memory_add","session_id":"s1","tool_input":{"a":1}})"),
            R"({"updated_input":{"a":1,"_quorvan_session":"s1"}})");
  EXPECT_FALSE(SessionStamp::answer(R"({"tool_name":"MCP:memory_add","session_id":"  ","tool_input":{}})"));
  EXPECT_FALSE(SessionStamp::answer(R"({"tool_name":"MCP:search","session_id":"s1","tool_input":{}})"));
  EXPECT_EQ(SessionStamp::answer(R"({"tool_name":"Task","session_id":"s1","tool_input":{"prompt":"go","n":2}})"),
            R"({"updated_input":{"prompt":"go\n\n[qv-parent:s1]","n":2}})");
  EXPECT_FALSE(SessionStamp::answer(R"({"tool_name":"Task","session_id":"s1","tool_input":{"prompt":3}})"));
}

}  // namespace
}  // namespace quorvan::hook
