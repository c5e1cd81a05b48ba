#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "QuorvanEngine/Transcripts/CodexTranscript.h"
#include "QuorvanEngine/Transcripts/CursorAgentTranscript.h"

namespace quorvan::engine {
namespace {

using Files = std::vector<std::string>;

struct Expect {
  TranscriptRole role;
  std::string text;
  Files files = {};
  Files continues = {};
  std::optional<std::string> cwd = std::nullopt;
};

void expectParsed(const char* name, const std::optional<TranscriptMessage>& got, const std::optional<Expect>& want) {
  SCOPED_TRACE(name);
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(got->role, want->role);
  EXPECT_EQ(got->text, want->text);
  EXPECT_EQ(got->files, want->files);
  EXPECT_EQ(got->continues, want->continues);
  EXPECT_EQ(got->cwd, want->cwd);
}

constexpr const char* kStamp = R"("timestamp":"2026-03-01T10:00:00.5Z")";

std::string claude(const std::string& type, const std::string& content, const std::string& extra = "") {
  return std::string(R"({"type":")") + type + R"(",)" + kStamp + extra + R"(,"message":{"content":)" + content + "}}";
}

TEST(TranscriptParsers, ClaudeLines) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Expect> want;
  };
  const std::vector<Case> cases{
      {"typed string", claude("user", R"("hello there")", R"(,"cwd":"/w/app")"),
       Expect{TranscriptRole::user, "hello there", {}, {}, "/w/app"}},
      {"relative cwd kept out", claude("user", R"("hi")", R"(,"cwd":"w/app")"), Expect{TranscriptRole::user, "hi"}},
      {"command envelopes only", claude("user", R"("<command-name>/x</command-name>\n<command-message>x</command-message>")"),
       std::nullopt},
      {"reminder then words", claude("user", R"("<system-reminder>r</system-reminder>\n\n  typed words ")"),
       Expect{TranscriptRole::user, "typed words"}},
      {"words then reminder", claude("user", R"("words <system-reminder>r</system-reminder>")"),
       Expect{TranscriptRole::user, "words <system-reminder>r</system-reminder>"}},
      {"unclosed envelope", claude("user", R"("<command-args>never closed and words")"), std::nullopt},
      {"tool result block", claude("user", R"([{"type":"text","text":"a"},{"type":"tool_result","content":"x"}])"),
       std::nullopt},
      {"text blocks joined", claude("user", R"([{"type":"text","text":"a"},{"type":"text","text":""},{"type":"text","text":"b"}])"),
       Expect{TranscriptRole::user, "a\nb"}},
      {"user array of non-objects", claude("user", R"(["a"])"), std::nullopt},
      {"assistant reasoning only", claude("assistant", R"([{"type":"thinking","thinking":"hm"}])"), std::nullopt},
      {"assistant tool_use file",
       claude("assistant", R"([{"type":"tool_use","input":{"file_path":"/a/b.c"}},{"type":"tool_use","input":{"file_path":"/a/b.c"}},{"type":"tool_use","input":{"file_path":"rel.c"}}])"),
       Expect{TranscriptRole::assistant, "", {"/a/b.c"}}},
      {"assistant continues",
       claude("assistant", R"([{"type":"text","text":"go"},{"type":"tool_use","input":{"id":"artifact:claude/s9"}},{"type":"tool_use","input":{"id":"toolu_01"}}])"),
       Expect{TranscriptRole::assistant, "go", {}, {"artifact:claude/s9"}}},
      {"assistant plain string", claude("assistant", R"("hello")"), std::nullopt},
      {"other record type", claude("summary", R"("hello")"), std::nullopt},
      {"missing timestamp", R"({"type":"user","message":{"content":"hi"}})", std::nullopt},
      {"offset timestamp", R"({"type":"user","timestamp":"2026-03-01T10:00:00+01:00","message":{"content":"hi"}})",
       std::nullopt},
      {"not json", "{\"type\":\"user\"", std::nullopt},
      {"array top level", "[1,2]", std::nullopt},
  };
  for (const auto& c : cases) expectParsed(c.name, ClaudeTranscript::message(c.line), c.want);
  auto m = ClaudeTranscript::message(cases[0].line);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->at.seconds, ClaudeTranscript::utcInstant("2026-03-01T10:00:00Z")->seconds + 0.5);
}

TEST(TranscriptParsers, EnvelopesAreStrippedInOnePass) {
  // Forty thousand leading envelopes (about 1.4 MiB) and then the typed words: the strip
  // must not copy the rest of the line per envelope.
  std::string many;
  for (int i = 0; i < 40000; ++i) many += "<system-reminder>r</system-reminder> \n";
  EXPECT_EQ(ClaudeTranscript::strippingEnvelopes(many + "  typed words \n"), "typed words");
  EXPECT_EQ(ClaudeTranscript::strippingEnvelopes(many), "");
  EXPECT_EQ(ClaudeTranscript::strippingEnvelopes(many + "<command-args>open"), "");
  EXPECT_EQ(ClaudeTranscript::strippingEnvelopes("<system-reminder>a</system-reminder"), "");
  EXPECT_EQ(ClaudeTranscript::strippingEnvelopes("<system-reminder x>a</system-reminder> w"),
            "<system-reminder x>a</system-reminder> w");
  EXPECT_EQ(ClaudeTranscript::strippingEnvelopes("<system-reminder></system-reminder>w"), "w");
}

TEST(TranscriptParsers, UtcInstant) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const std::vector<Case> cases{
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.25Z", 1.25},
      {"1970-01-01T00:00:01.Z", 1},
      {"2024-02-29T12:00:00Z", 1709208000},
      {"2000-02-29T00:00:00Z", 951782400},
      {"2023-02-29T12:00:00Z", std::nullopt},
      {"1900-02-29T12:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T23:59:60Z", std::nullopt},
      {"2024-01-01 12:00:00Z", std::nullopt},
      {"2024-01-01T12:00:00+00:00", std::nullopt},
      {"2024-01-01T12:00:00.123", std::nullopt},
      {"2024-01-01T12:00:00z", std::nullopt},
      {"2024-01-01T12:00:00.1aZ", std::nullopt},
      {"24-01-01T12:00:00Z", std::nullopt},
      {"2024-13-01T12:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ClaudeTranscript::utcInstant(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_DOUBLE_EQ(got->seconds, *c.want);
    }
  }
}

std::string codex(const std::string& type, const std::string& payload, bool stamped = true) {
  return R"({"type":")" + type + R"(",)" + (stamped ? std::string(kStamp) + "," : "") + R"("payload":)" + payload + "}";
}

TEST(TranscriptParsers, CodexLines) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Expect> want;
  };
  const std::vector<Case> cases{
      {"user message trimmed", codex("event_msg", R"({"type":"user_message","message":"\n  fix it \n"})"),
       Expect{TranscriptRole::user, "fix it"}},
      {"blank user message", codex("event_msg", R"({"type":"user_message","message":"   "})"), std::nullopt},
      {"agent message", codex("event_msg", R"({"type":"agent_message","message":"done"})"),
       Expect{TranscriptRole::assistant, "done"}},
      {"item completed, Text block only",
       codex("event_msg", R"({"type":"item_completed","item":{"type":"AgentMessage","content":[{"type":"Text","text":"yes"},{"type":"image","text":"no"}]}})"),
       Expect{TranscriptRole::assistant, "yes"}},
      {"item of other case", codex("event_msg", R"({"type":"item_completed","item":{"type":"agentMessage","content":[{"type":"text","text":"x"}]}})"),
       std::nullopt},
      {"patch apply end sorted",
       codex("event_msg", R"({"type":"patch_apply_end","changes":{"/z/b":{},"rel/x":{},"/a/c":{}}})"),
       Expect{TranscriptRole::assistant, "", {"/a/c", "/z/b"}}},
      {"patch apply end empty", codex("event_msg", R"({"type":"patch_apply_end","changes":{}})"), std::nullopt},
      {"apply_patch call",
       codex("response_item",
             R"({"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch\n*** Update File: /p/a.c \n@@\n*** Move to: /p/b.c\n*** Add File: /p/a.c\n*** Delete File: rel.c\n"})"),
       Expect{TranscriptRole::assistant, "", {"/p/a.c", "/p/b.c"}}},
      {"apply_patch relative only",
       codex("response_item", R"({"type":"custom_tool_call","name":"apply_patch","input":"*** Update File: a.c"})"),
       std::nullopt},
      {"response message", codex("response_item", R"({"type":"message","role":"user","content":"hi"})"), std::nullopt},
      {"no timestamp", codex("event_msg", R"({"type":"user_message","message":"hi"})", false), std::nullopt},
      {"session meta", codex("session_meta", R"({"type":"x"})"), std::nullopt},
  };
  for (const auto& c : cases) expectParsed(c.name, CodexTranscript::message(c.line), c.want);
}

std::string cursor(const std::string& role, const std::string& text) {
  return R"({"role":")" + role + R"(","message":{"content":[{"type":"text","text":)" + text + "}]}}";
}

TEST(TranscriptParsers, CursorAgentLines) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Expect> want;
  };
  const std::vector<Case> cases{
      {"system role", cursor("system", R"("hi")"), std::nullopt},
      {"timestamp only", cursor("user", R"("<timestamp>now</timestamp>")"), std::nullopt},
      {"timestamp and query", cursor("user", R"("<timestamp>t</timestamp>\n<user_query>\n  fix the build \n</user_query>")"),
       Expect{TranscriptRole::user, "fix the build"}},
      {"two queries", cursor("user", R"("<user_query>a</user_query> <user_query>b</user_query>")"),
       Expect{TranscriptRole::user, "a</user_query> <user_query>b"}},
      {"tag line dropped", cursor("user", R"("<user_query>do it\n\n[qv-parent:abc-1_2]</user_query>")"),
       Expect{TranscriptRole::user, "do it"}},
      {"bad tag kept", cursor("user", R"("do it\n[qv-parent:a.b]")"), Expect{TranscriptRole::user, "do it\n[qv-parent:a.b]"}},
      {"redacted lines", cursor("assistant", R"("one\n [REDACTED] \ntwo\n[REDACTED] more")"),
       Expect{TranscriptRole::assistant, "one\ntwo\n[REDACTED] more"}},
      {"content not objects", R"({"role":"user","message":{"content":["x"]}})", std::nullopt},
  };
  for (const auto& c : cases) expectParsed(c.name, CursorAgentTranscript::message(c.line, Instant(42)), c.want);
  EXPECT_EQ(CursorAgentTranscript::message(cursor("user", R"("x")"), Instant(42))->at, Instant(42));
  EXPECT_TRUE(CursorAgentTranscript::isTagID(std::string(40, 'a')));
  EXPECT_FALSE(CursorAgentTranscript::isTagID(std::string(41, 'a')));
}

TEST(TranscriptParsers, CursorHelperChats) {
  const std::string first = cursor("user", R"("<user_query>review x\n[qv-parent:p1]\n[qv-parent:p2]</user_query>")");
  EXPECT_EQ(CursorAgentTranscript::parent(first, "me"), "p2");
  EXPECT_EQ(CursorAgentTranscript::parent(cursor("user", R"("[qv-parent:me]")"), "me"), std::nullopt);
  EXPECT_EQ(CursorAgentTranscript::parent(R"("[qv-parent:abc")", "me"), std::nullopt);
  EXPECT_EQ(CursorAgentTranscript::ask(first), "review x");

  const std::string parentFile =
      cursor("user", R"("go")") + "\n\n" +
      R"({"role":"assistant","message":{"content":[{"type":"tool_use","name":"CallDynamicTool","input":{"toolName":"Other","arguments":{"prompt":"review x","description":"wrong"}}}]}})" + "\n" +
      R"({"role":"assistant","message":{"content":[{"type":"tool_use","name":"CallDynamicTool","input":{"toolName":"Task","arguments":{"prompt":"review x\n\n[qv-parent:p2]","description":"  Reviewer \n"}}}]}})" + "\n" +
      R"({"role":"assistant","message":{"content":[{"type":"tool_use","name":"Task","input":{"prompt":"blank","description":" "}}]}})" + "\n" +
      R"({"role":"assistant","message":{"content":[{"type":"tool_use","name":"Task","input":{"prompt":"blank","description":"Later"}}]}})" + "\n";
  EXPECT_EQ(CursorAgentTranscript::taskNameForChild(first, parentFile), "Reviewer");
  EXPECT_EQ(CursorAgentTranscript::taskName("blank", parentFile), std::nullopt);  // the first match decides
  EXPECT_EQ(CursorAgentTranscript::taskName("nobody", parentFile), std::nullopt);
}

TEST(TranscriptParsers, RenderedForm) {
  TranscriptMessage files{.role = TranscriptRole::assistant, .files = {"/a"}};
  EXPECT_EQ(files.rendered(), std::nullopt);
  TranscriptMessage hi{.role = TranscriptRole::user, .text = "hi"};
  EXPECT_EQ(hi.rendered(), "User: hi");
  EXPECT_EQ(transcriptRole("User"), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
