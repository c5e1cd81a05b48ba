#include <gtest/gtest.h>

#include <utility>

#include "QuorvanHook/Lanes/Lanes.h"
#include "QuorvanHook/MCP/MCPClient.h"

namespace quorvan::hook {
namespace {

using nlohmann::json;

MCPReply ok(std::string text, json meta) {
  MCPReply r;
  r.text = std::move(text);
  r.meta = std::move(meta);
  return r;
}

TEST(RulesLane, ArgumentsFollowCardModeAndCeilings) {
  HookInput in{"p", "/w", std::nullopt, "/t"};
  EXPECT_EQ(RulesLane::arguments(in, false, 5000, 10000), (json{{"cwd", "/w"}, {"transcript_path", "/t"}}));
  EXPECT_EQ(RulesLane::arguments(in, true, 5000, std::nullopt),
            (json{{"cwd", "/w"}, {"transcript_path", "/t"}, {"card", true}, {"card_ceiling", 5000}}));
  EXPECT_EQ(MemoryLane::arguments(HookInput{}), (json{{"prompt", ""}}));
}

TEST(RulesLane, Interpretation) {
  struct Case {
    MCPReply reply;
    bool card;
    std::vector<std::string> fields;
    bool block;
  };
  MCPReply failed;
  failed.failure = "no-envelope";
  failed.declineFast = true;
  const std::vector<Case> cases = {
      {failed, true, {"rules=MISS:no-envelope"}, false},
      {ok("<user-rules>\nx\n</user-rules>", {{"quorvan/replyKind", "rules"}, {"quorvan/rulesLane", "card"}, {"quorvan/card", "pointer"}}), true, {"rules=1", "card=pointer"}, true},
      {ok("<user-rules>\nx\n</user-rules>", {{"quorvan/replyKind", "rules"}, {"quorvan/rulesLane", "card"}}), true, {"rules=1", "card=1"}, true},
      {ok("<user-rules>\nx\n</user-rules>", {{"quorvan/replyKind", "rules"}, {"quorvan/rulesLane", "walk"}}), false, {"rules=1"}, true},
      {ok("", {{"quorvan/replyKind", "rules"}, {"quorvan/rulesLane", "card"}}), true, {"rules=MISS:no-kind"}, false},
      {ok("no standing rules in force", {{"quorvan/replyKind", "empty"}, {"quorvan/rulesLane", "walk"}}), true, {"rules=0", "card=miss"}, false},
      {ok("x", {{"quorvan/replyKind", 1}}), true, {"rules=MISS:no-kind"}, false},
  };
  for (const auto& c : cases) {
    const auto out = RulesLane::interpret(c.reply, c.card);
    EXPECT_EQ(out.fields, c.fields);
    EXPECT_EQ(out.block.has_value(), c.block);
    EXPECT_EQ(out.declineFast, c.reply.declineFast);
  }
}

TEST(Lanes, MetaCheckersTreatWrongTypesAsAbsent) {
  for (const json& bad : {json(0), json(-3), json(2.0), json(true), json("5"), json(nullptr)})
    EXPECT_FALSE(RulesLane::validSpan(&bad)) << bad.dump();
  const json five = 5;
  EXPECT_EQ(RulesLane::validSpan(&five), 5);
  const json thousand = 1000, nine99 = 999;
  EXPECT_FALSE(MemoryLane::validCount(&thousand));
  EXPECT_EQ(MemoryLane::validCount(&nine99), 999);
  const json spans = {3, 4};
  EXPECT_EQ(MemoryLane::validSpans(&spans, 2), (std::vector<std::int64_t>{3, 4}));
  EXPECT_FALSE(MemoryLane::validSpans(&spans, 3));
  for (const char* name : {"has space", "under_score", "é", "", "abcdefghijklmnopqrstuvwxyz0123456"}) {
    const json v = name;
    EXPECT_FALSE(MemoryLane::validMiss(&v)) << name;
  }
  const json miss = "Standup-2";
  EXPECT_EQ(MemoryLane::validMiss(&miss), "Standup-2");
  const json spaced = " <quorvan-now>x", fenced = "<quorvan-now>x\n\n";
  EXPECT_FALSE(MemoryLane::validFenced(&spaced, "<quorvan-now>"));
  EXPECT_EQ(MemoryLane::validFenced(&fenced, "<quorvan-now>"), "<quorvan-now>x\n\n");
}

TEST(MemoryLane, Interpretation) {
  auto out = MemoryLane::interpret(ok("m", {{"quorvan/replyKind", "empty"}, {"quorvan/shortcut", "<quorvan-shortcut>s"}}));
  EXPECT_EQ(out.fields, (std::vector<std::string>{"cards=0", "shortcut=1"}));
  EXPECT_FALSE(out.block);
  EXPECT_EQ(out.shortcut, "<quorvan-shortcut>s");
  out = MemoryLane::interpret(ok("m", {{"quorvan/replyKind", "cards"}, {"quorvan/cardCount", 1000}}));
  EXPECT_EQ(out.fields, std::vector<std::string>{"cards=MISS:no-kind"});
  out = MemoryLane::interpret(ok("m", {{"quorvan/replyKind", "cards"}, {"quorvan/cardCount", 2}, {"quorvan/cardSpans", {1}},
                                       {"quorvan/shortcutMiss", "nope"}, {"quorvan/now", "<quorvan-now>n"}}));
  EXPECT_EQ(out.fields, (std::vector<std::string>{"cards=2", "shortcut=MISS:nope"}));
  EXPECT_EQ(out.block, "m");
  EXPECT_EQ(out.cardCount, 2);
  EXPECT_FALSE(out.cardSpans);
  EXPECT_EQ(out.justEnded, "<quorvan-now>n");
  MCPReply timeout;
  timeout.failure = "timeout";
  out = MemoryLane::interpret(timeout);
  EXPECT_EQ(out.fields, std::vector<std::string>{"cards=MISS:timeout"});
}

TEST(Lanes, SpentDeadlineStartsNoChild) {
  const Deadline spent{0.0, monotonicNanos()};
  const MCPClient client("/bin/false-does-not-matter", "codex");
  EXPECT_EQ(MemoryLane::run(HookInput{"p", {}, {}, {}}, client, spent).fields,
            std::vector<std::string>{"cards=MISS:timeout"});
}

TEST(MCPClientReply, PicksTheFirstAnswerWithIdTwo) {
  struct Case {
    std::string out;
    std::optional<std::string> text;
    bool meta;
  };
  const std::vector<Case> cases = {
      {"{\"method\":\"n\"}\n{\"id\":1,\"result\":{}}\n{\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"T\"}]}}\n", "T", false},
      {"{\"id\":2,\"error\":{}}\n{\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"T\"}]}}\n", std::nullopt, false},
      {"{\"id\":\"2\",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"T\"}]}}\n", std::nullopt, false},
      {"{\"id\":2.0,\"result\":{\"content\":[{\"type\":\"image\"},{\"type\":\"text\",\"text\":\"T\"}]}}\r\n", "T", false},
      {"{\"id\":2,\"result\":{\"content\":[{\"type\":\"text\"},{\"type\":\"text\",\"text\":\"T\"}],\"_meta\":{\"k\":1}}}", std::nullopt, true},
      {"{\"id\":2,\"result\":{\"isError\":\"false\",\"content\":[{\"type\":\"text\",\"text\":\"T\"}],\"_meta\":{\"k\":1}}}", std::nullopt, true},
      {"{\"id\":2,\"result\":{\"isError\":0,\"content\":[{\"type\":\"text\",\"text\":\"T\"}]}}", "T", false},
      {"garbage\n\xff\xfe\n[2]\n{}\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto r = MCPClient::reply(c.out);
    EXPECT_EQ(r.text, c.text) << c.out;
    EXPECT_EQ(r.failure.has_value(), !c.text.has_value()) << c.out;
    EXPECT_EQ(!r.meta.empty(), c.meta) << c.out;
    EXPECT_FALSE(r.declineFast);
  }
}

TEST(MCPClientReply, ConversationIsTwoLines) {
  const MCPClient client("/x", "cursor");
  const auto text = client.conversation("rules_get", json{{"card", true}});
  EXPECT_EQ(text,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},\"clientInfo\":{\"name\":\"cursor\",\"version\":\"1\"},\"protocolVersion\":\"2024-11-05\"}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"card\":true},\"name\":\"rules_get\"}}\n");
}

TEST(ChildStderrMessage, KeepsTheLastFiveLinesAndAThousandCharacters) {
  EXPECT_FALSE(ChildStderr::message("rules_get", " \n\t", 3));
  EXPECT_EQ(*ChildStderr::message("rules_get", "1\n2\n3\n4\n5\n6\n7\n", 3),
            "the rules_get lane's MCP child said (exit 3):\n3\n4\n5\n6\n7");
  EXPECT_EQ(*ChildStderr::message("memory_get_relevant", "a\r\nb", std::nullopt),
            "the memory_get_relevant lane's MCP child said:\na\r\nb");
  const auto msg = *ChildStderr::message("t", std::string(1500, 'x') + "é", -6);
  EXPECT_EQ(msg, "the t lane's MCP child said (exit -6):\n" + std::string(1000, 'x'));
  // A child the loader could not start says so and names the way on; any other exit does not.
  for (const auto& [status, named] : {std::pair<int, bool>{127, true}, std::pair<int, bool>{1, false}}) {
    const auto said = *ChildStderr::message("rules_get", "error while loading shared libraries", status);
    EXPECT_EQ(said.find("could not be started") != std::string::npos, named) << said;
    EXPECT_EQ(said.find("scripts/install-root") != std::string::npos, named) << said;
  }
}

TEST(MCPBinaryResolve, EnvironmentAndPath) {
  EXPECT_EQ(MCPBinary::resolve({{"QUORVAN_MCP_BIN", "/no/such/mcp"}}), "/no/such/mcp");
  EXPECT_EQ(MCPBinary::resolve({{"QUORVAN_MCP_BIN", ""}}), "");
  EXPECT_EQ(MCPBinary::resolve({{"QUORVAN_MCP_BIN", "sh"}, {"PATH", "/nonexistent:/bin"}}), "/bin/sh");
  EXPECT_EQ(MCPBinary::resolve({{"QUORVAN_MCP_BIN", "no-such-tool-q"}}), "no-such-tool-q");
  const auto own = MCPBinary::resolve({});
  EXPECT_EQ(own.substr(own.rfind('/')), "/quorvan-mcp");
}

TEST(ReplyTruthTable, Cases) {
  const json* none = nullptr;
  EXPECT_FALSE(ReplyTruth::isTruthy(none));
  for (const json& f : {json(nullptr), json(0), json(0.0), json(false), json(""), json::array(), json::object()})
    EXPECT_FALSE(ReplyTruth::isTruthy(&f)) << f.dump();
  for (const json& t : {json(1), json(-0.5), json(true), json("false"), json({1}), json({{"a", 1}})})
    EXPECT_TRUE(ReplyTruth::isTruthy(&t)) << t.dump();
}

}  // namespace
}  // namespace quorvan::hook
