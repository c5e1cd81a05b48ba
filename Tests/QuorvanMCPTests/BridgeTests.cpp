// The protocol handler, the framing of tool calls, caller identity, the shared content
// helpers and the dispatcher, driven with a fake gateway client.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "QuorvanMCPTests/RecordingClient.h"
#include "QuorvanFoundations/QueryCap.h"
#include "QuorvanMCP/CallCeilings.h"
#include "QuorvanMCP/MCPBridge.h"
#include "QuorvanMCP/ToolCatalog.h"
#include "QuorvanWire/QuorvanClient.h"

using namespace quorvan;
using namespace quorvan::mcp;

namespace {

using quorvan::testing::textOf;

const std::string zwsp = "\xE2\x80\x8B";
const std::string dash = " \xE2\x80\x94 ";

Json req(const std::string& text) { return Json::parse(text); }

bool isError(const Json& result) { return result.value("isError", false); }

struct BridgeTest : ::testing::Test {
  quorvan::testing::RecordingClient client;
  MCPBridge bridge{client, std::string("proc-session")};

  Json callTool(const std::string& name, const std::string& args, const std::string& meta = "null") {
    Json params = {{"name", name}, {"arguments", Json::parse(args)}};
    if (meta != "null") params["_meta"] = Json::parse(meta);
    Json msg = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"}, {"params", params}};
    return bridge.handle(msg)->at("result");
  }
};

TEST_F(BridgeTest, MethodsAnswerAndEchoIds) {
  auto init = bridge.handle(req(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})"));
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)["id"], 1);
  EXPECT_EQ((*init)["jsonrpc"], "2.0");
  EXPECT_EQ((*init)["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ((*init)["result"]["capabilities"], Json::parse(R"({"tools":{}})"));
  EXPECT_EQ((*init)["result"]["serverInfo"]["name"], "quorvan");
  EXPECT_FALSE(bridge.writer());

  auto ping = bridge.handle(req(R"({"jsonrpc":"2.0","id":null,"method":"ping"})"));
  EXPECT_TRUE((*ping)["id"].is_null());
  EXPECT_EQ((*ping)["result"], Json::object());

  auto list = bridge.handle(req(R"({"jsonrpc":"2.0","id":"s","method":"tools/list"})"));
  EXPECT_EQ((*list)["id"], "s");
  EXPECT_EQ((*list)["result"]["tools"].size(), 34u);

  struct Case { const char* message; const char* error; };
  auto unknown = bridge.handle(req(R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["error"]["code"], -32601);
  EXPECT_EQ((*unknown)["error"]["message"], "Method not found: resources/list");
  EXPECT_FALSE(unknown->contains("result"));
  EXPECT_FALSE(bridge.handle(req(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")));
  EXPECT_FALSE(bridge.handle(req(R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"ghost"}}})")));
  EXPECT_FALSE(bridge.writer());
  bridge.handle(req(R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"clientInfo":{"name":"claude-code"}}})"));
  EXPECT_EQ(bridge.writer(), "claude-code");
}

// What is not a JSON-RPC 2.0 request is refused as one (-32600), echoing the id only
// when it is of a kind an id may be; a client's answer to us is owed nothing.
TEST_F(BridgeTest, MessagesThatAreNotRequestsAreRefusedOrIgnored) {
  struct Case {
    const char* message;
    std::optional<Json> id;  // absent: no reply at all
  };
  const Case cases[] = {
      {R"({})", Json(nullptr)},
      {R"({"jsonrpc":"2.0"})", Json(nullptr)},
      {R"({"jsonrpc":"2.0","id":3})", Json(nullptr)},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", Json(nullptr)},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", Json(nullptr)},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", Json(nullptr)},
      {R"({"id":7,"method":"ping"})", Json(7)},
      {R"({"jsonrpc":"1.0","id":"x","method":"ping"})", Json("x")},
      {R"({"jsonrpc":2.0,"id":8,"method":"ping"})", Json(8)},
      {R"({"jsonrpc":"2.0","id":5,"method":7})", Json(5)},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","id":false})", Json(nullptr)},
      {R"({"method":"notifications/initialized"})", Json(nullptr)},
      // Responses: ignored, whatever they carry.
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":"s-1","error":{"code":-32601,"message":"no"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = bridge.handle(req(c.message));
    if (!c.id) {
      EXPECT_FALSE(r) << c.message;
      continue;
    }
    ASSERT_TRUE(r) << c.message;
    EXPECT_EQ((*r)["error"]["code"], -32600) << c.message;
    EXPECT_EQ((*r)["id"], *c.id) << c.message;
    EXPECT_EQ((*r)["jsonrpc"], "2.0");
  }
  EXPECT_TRUE(client.sent.empty());
}

// Oversized calls are refused before anything is converted or sent, so they cannot hold
// the one-at-a-time session.
TEST_F(BridgeTest, OversizedCallsAreRefusedBeforeTheGateway) {
  Json manyKeys = Json::object();
  for (int i = 0; i < 1000; ++i) manyKeys["k" + std::to_string(i)] = "v";
  Json manyScreens = Json::array();
  for (int i = 0; i < 10000; ++i) manyScreens.push_back({{"moment", i}});
  Json manyNames = Json::array();
  for (int i = 0; i < 1000; ++i) manyNames.push_back("k" + std::to_string(i));
  const std::string hugeQuery(5u << 20, 'q');
  struct Case {
    std::string tool;
    Json args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"memory_get_by_type", {{"type", "note"}, {"filters", manyKeys}}, "'filters' has 1000 keys"},
      {"memory_add", {{"text", "t"}, {"why", "w"}, {"filters", manyKeys}}, "'filters' has 1000 keys"},
      {"memory_edit_filters", {{"id", "m:1"}, {"set", manyKeys}}, "'set' has 1000 keys"},
      {"memory_edit_filters", {{"id", "m:1"}, {"unset", manyNames}}, "'unset' names 1000 keys"},
      {"grep", {{"query", hugeQuery}}, "grep's 'query' is too long (max 16 KB)"},
      {"search", {{"query", hugeQuery}}, "search's 'query' is too long"},
      {"meeting_search", {{"query", hugeQuery}}, "meeting_search's 'query' is too long"},
      {"screen_open", {{"screens", manyScreens}}, "screen_open opens at most 64 screens at once (got 10000)"},
  };
  for (const auto& c : cases) {
    const Json result = callTool(c.tool, c.args.dump());
    EXPECT_TRUE(isError(result)) << c.tool;
    EXPECT_NE(textOf(result).find(c.says), std::string::npos) << textOf(result);
  }
  EXPECT_TRUE(client.sent.empty());
  // At the ceilings the calls go through to the gateway.
  callTool("grep", Json{{"query", std::string(16u << 10, 'q')}}.dump());
  EXPECT_EQ(client.sent.size(), 1u);
}

TEST_F(BridgeTest, RequiredStringArgumentsAreCheckedBeforeTheGateway) {
  std::string hint = dash + "What you're trying to remember.";
  EXPECT_EQ(textOf(callTool("search", R"({"query":")" + zwsp + R"("})")), "search's 'query' is empty" + hint);
  EXPECT_EQ(textOf(callTool("search", R"({"query":5})")), "search needs a string 'query'" + hint);
  EXPECT_EQ(textOf(callTool("search", R"({})")), "search needs a string 'query'" + hint);
  // A schema without a description gives no hint.
  EXPECT_EQ(textOf(callTool("entity_get", R"({"name":"  "})")), "entity_get's 'name' is empty.");
  EXPECT_TRUE(client.sent.empty());
  // replace of memory_patch may be blank, find may not.
  EXPECT_FALSE(MCPBridge::requiredArgumentFault("memory_patch", req(R"({"id":"m:1","find":"a","replace":""})")));
  EXPECT_TRUE(MCPBridge::requiredArgumentFault("memory_patch", req(R"({"id":"m:1","find":"","replace":""})")));
  // Long descriptions are cut to their first 120 characters.
  auto fault = MCPBridge::requiredArgumentFault("memory_get_relevant", req("{}"));
  ASSERT_TRUE(fault);
  EXPECT_EQ(*fault, "memory_get_relevant needs a string 'prompt'" + dash +
                        "The user's message, passed verbatim — Quorvan does the matching, you don't pre-summarize.");
  // Integers are not string parameters: screen_get's id passes the generic check.
  EXPECT_FALSE(MCPBridge::requiredArgumentFault("screen_get", req(R"({"window":"w1"})")));
  EXPECT_FALSE(MCPBridge::requiredArgumentFault("title_trace", req("{}")));
}

TEST_F(BridgeTest, CallIdsAreTakenOutAndCheckedAndCodexWins) {
  struct Case { Json value; bool ok; };
  std::vector<Case> cases = {{"main", false}, {"unknown", false}, {"", false}, {std::string(41, 'a'), false},
                             {"a b", false},  {"a.b", false},     {7, false},  {std::string(40, 'Z'), true},
                             {"abc-DEF_09", true}, {"caf\xC3\xA9", false}};
  for (const auto& c : cases) EXPECT_EQ(MCPBridge::isCallID(&c.value), c.ok) << c.value.dump();

  Json args = req(R"({"_quorvan_session":"main","_quorvan_subagent":"sub-1","_quorvan_agent":"x","q":1})");
  auto ids = MCPBridge::takeCallIDs(args);
  EXPECT_FALSE(ids.session);
  EXPECT_EQ(ids.subagent, "sub-1");
  EXPECT_EQ(args, req(R"({"q":1})"));

  Json meta = req(R"({"x-codex-turn-metadata":{"session_id":"s.1"}})");
  auto codex = MCPBridge::codexTurn(&meta);
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->session, "s.1");  // not checked as a call id
  EXPECT_FALSE(codex->subagent);
  meta = req(R"({"x-codex-turn-metadata":{"session_id":"","thread_source":"subagent",
                 "thread_id":"0123abcd-0123-4567-89ab-0123456789ab"}})");
  codex = MCPBridge::codexTurn(&meta);
  EXPECT_FALSE(codex->session);
  EXPECT_EQ(codex->subagent, "0123abcd-0123-4567-89ab-0123456789ab");
  Json notObject = 3;
  EXPECT_FALSE(MCPBridge::codexTurn(&notObject));
  EXPECT_FALSE(MCPBridge::codexTurn(nullptr));

  Json emptyOpencode = req(R"({"ai.opencode/sessionID":""})");
  EXPECT_FALSE(MCPBridge::isOpencodeCall(&emptyOpencode));
  callTool("day_get", "{}", R"({"ai.opencode/sessionID":""})");
  EXPECT_FALSE(bridge.writer());
  callTool("day_get", "{}", R"({"ai.opencode/sessionID":"oc1"})");
  EXPECT_EQ(bridge.writer(), "opencode");
}

TEST_F(BridgeTest, PlainTextToolsSendOneRequestEach) {
  callTool("day_get", "{}");
  callTool("day_get", R"({"day":5})");
  callTool("day_get", R"({"day":""})");
  callTool("recall_stats", R"({"days":7})");
  callTool("recall_stats", R"({"days":"7"})");
  callTool("storage_get_stats", R"({"days":2.5})");
  callTool("title_trace", "{}");
  callTool("store_backup", R"({"label":"scope-migration"})");
  callTool("store_backup", "{}");
  using R = wire::ReadRequest;
  using C = wire::ControlRequest;
  std::vector<wire::GatewayRequest> expected = {
      R::GetDay{"today"}, R::GetDay{"today"}, R::GetDay{""}, R::RecallStats{7}, R::RecallStats{std::nullopt},
      R::StorageStats{std::nullopt}, R::TitleTrace{""}, C::StoreBackup{"scope-migration"},
      C::StoreBackup{std::nullopt}};
  EXPECT_EQ(client.sent, expected);
}

// A Boolean is never read from a number or a string, an integer never from a float,
// a string or a Boolean; hostile values reach the gateway unchanged or not at all.
TEST_F(BridgeTest, ArgumentsKeepTheirJSONKinds) {
  using R = wire::ReadRequest;
  struct Case {
    const char* tool;
    std::string args;
    wire::GatewayRequest request;
  };
  const std::string huge(CallCeilings::maxQueryBytes, 'q');  // the longest query sent, kept whole
  const std::vector<Case> cases = {
      {"grab", R"({"id":"m:1","full":true})", R::Grab{"m:1", "proc-session", true, std::nullopt}},
      {"grab", R"({"id":"m:1","full":1})", R::Grab{"m:1", "proc-session", false, std::nullopt}},
      {"grab", R"({"id":"m:1","full":"true"})", R::Grab{"m:1", "proc-session", false, std::nullopt}},
      {"meeting_search", R"({"query":"q","limit":5})", R::MeetingSearch{"q", std::nullopt, std::nullopt, std::nullopt, 5}},
      {"meeting_search", R"({"query":"q","limit":5.0})",
       R::MeetingSearch{"q", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"meeting_search", R"({"query":"q","limit":true})",
       R::MeetingSearch{"q", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"meeting_search", R"({"query":"q","limit":"5"})",
       R::MeetingSearch{"q", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"screen_get", R"({"id":12,"window":"w"})", R::GetScreen{12, "w"}},
      {"screen_get", R"({"id":12.0,"window":"w"})", R::GetScreen{-1, "w"}},
      {"screen_get", R"({"id":false,"window":"w"})", R::GetScreen{-1, "w"}},
      {"screen_get", R"({"id":99999999999999999999,"window":"w"})", R::GetScreen{-1, "w"}},
      {"screen_get", R"({"id":9223372036854775809,"window":"w"})", R::GetScreen{-1, "w"}},
      {"screen_get", R"({"id":-9223372036854775807,"window":"w"})", R::GetScreen{-9223372036854775807, "w"}},
      // A query past the cap reaches the gateway cut, as the gateway would cut it.
      {"search", R"({"query":")" + huge + R"("})",
       R::Recall{huge.substr(0, text::QueryCap::maxBytes), std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    client.sent.clear();
    callTool(c.tool, c.args);
    ASSERT_EQ(client.sent.size(), 1u) << c.args.substr(0, 60);
    EXPECT_EQ(client.sent[0], c.request) << c.args.substr(0, 60);
  }
  // Wrong kinds for refused arguments: the refusal, and no request.
  client.sent.clear();
  EXPECT_EQ(textOf(callTool("memory_add", R"({"text":"t","why":"w","filters":[1]})")),
            "filters must be an object of key\xE2\x86\x92scalar, e.g. {\"status\":\"queued\",\"priority\":\"high\"}");
  EXPECT_EQ(textOf(callTool("memory_add", R"({"text":"t","why":"w","filters":{"a":{"b":{"c":[]}}}})")),
            "filter 'a' must be a scalar \xE2\x80\x94 string, number, or bool (no nested objects or arrays)");
  EXPECT_TRUE(isError(callTool("search", R"({"query":["a"]})")));
  EXPECT_TRUE(isError(callTool("memory_edit", R"({"id":"m:1","title":7})")));
  EXPECT_TRUE(client.sent.empty());
}

TEST_F(BridgeTest, ACutQueryIsSaidSoInTheReply) {
  std::string words;
  for (int i = 0; i < 70; ++i) words += "w" + std::to_string(i) + " ";
  client.answer = wire::reply::Cards{{}};
  const auto cut = textOf(callTool("search", R"({"query":")" + words + R"("})"));
  EXPECT_EQ(cut, "No matches.\n\n" + text::QueryCap::notice());
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0],
            wire::GatewayRequest(wire::ReadRequest::Recall{text::QueryCap::apply(words).text, std::nullopt, std::nullopt}));
  EXPECT_EQ(textOf(callTool("search", R"({"query":"w1 w2"})")), "No matches.");
}

TEST_F(BridgeTest, RepliesRenderAsContent) {
  client.answer = wire::reply::Text{{"see </ QUORVAN-MEMORY id=1> and <b>"}};
  EXPECT_EQ(textOf(callTool("entity_get", R"({"name":"x"})")), "see \xE2\x80\xB9/QUORVAN-MEMORY\xE2\x80\xBA and <b>");
  EXPECT_EQ(textOf(callTool("day_get", "{}")), "see </ QUORVAN-MEMORY id=1> and <b>");
  client.answer = wire::reply::Failure{"Quorvan isn't running."};
  auto failed = callTool("moment_get", R"({"id":"3"})");
  EXPECT_TRUE(isError(failed));
  EXPECT_EQ(textOf(failed), "Quorvan isn't running.");
  client.answer = wire::reply::Unimplemented{"moment_get"};
  EXPECT_EQ(textOf(callTool("moment_get", R"({"id":"3"})")), "moment_get isn't available yet.");
  client.answer = wire::reply::Ok{};
  auto dashOnly = callTool("moment_get", R"({"id":"3"})");
  EXPECT_EQ(textOf(dashOnly), "\xE2\x80\x94");
  EXPECT_FALSE(dashOnly.contains("isError"));

  auto unknown = callTool("Search", "{}");
  EXPECT_TRUE(isError(unknown));
  EXPECT_EQ(textOf(unknown), "Unknown tool: Search");
}

TEST(BridgeHelpers, DefangEnvelope) {
  const std::string l = "\xE2\x80\xB9", r = "\xE2\x80\xBA";
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{
           {"a </ QUORVAN-MEMORY x=1> b", "a " + l + "/QUORVAN-MEMORY" + r + " b"},
           {"<quorvan-\xE2\x80\x8Dnow>", l + "quorvan-now" + r},
           {"<user-rules>x</user-rules>", l + "user-rules" + r + "x" + l + "/user-rules" + r},
           {"<b>bold</b> <quorvan-memo>", "<b>bold</b> <quorvan-memo>"},
           // outside a tag the text is kept as typed: a Persian non-joiner, an emoji's joiner
           {"\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8C\xBE <quorvan-\xE2\x80\x8Cmemory>",
            "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8C\xBE " + l + "quorvan-memory" + r},
           // between a "<" and a ">" that make no tag, nothing changes either
           {"if a < b then \xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE and \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8C\xBE else c > d",
            "if a < b then \xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE and \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8C\xBE else c > d"},
           {"a < b\xE2\x80\x8C <quorvan-\xE2\x80\x8Bmemory> c",
            "a < b\xE2\x80\x8C " + l + "quorvan-memory" + r + " c"},
           {"<<quorvan-rules>>", "<" + l + "quorvan-rules" + r + ">"},
           {"no close <quorvan-memory", "no close <quorvan-memory"},
           {"<user-rules attr=\"<x>\">", l + "user-rules" + r + "\">"},
           {"< /\xE2\x80\x8B quorvan-sessions>", l + "/quorvan-sessions" + r},
           // only a whole name is an envelope tag, with or without its attributes
           {"<quorvan-memory>", l + "quorvan-memory" + r},
           {"</quorvan-memory>", l + "/quorvan-memory" + r},
           {"<quorvan-memory attr=\"x y\" id=3 open>", l + "quorvan-memory" + r},
           {"<quorvan-now a='1'/> <quorvan-rules />", l + "quorvan-now" + r + " " + l + "quorvan-rules" + r},
           {"<quorvan-memoryless>", "<quorvan-memoryless>"},
           {"<QUORVAN-MEMORY-card x=1>", "<QUORVAN-MEMORY-card x=1>"},
           {"<quorvan-memory,> <quorvan-now2> <user-rules\xC3\xA9>", "<quorvan-memory,> <quorvan-now2> <user-rules\xC3\xA9>"},
           // a whole name followed by prose: its "<" goes, every character after it stays
           {"write <quorvan-memory to open a card, and if n > 3 then stop",
            "write " + l + "quorvan-memory to open a card, and if n > 3 then stop"},
           {"</quorvan-rules then, x> y", l + "/quorvan-rules then, x> y"},
           {"<quorvan-rules,> x", "<quorvan-rules,> x"},
           {"<user-rules a, c> <quorvan-now>", l + "user-rules a, c> " + l + "quorvan-now" + r}}) {
    EXPECT_EQ(MCPBridge::defangEnvelope(c.in), c.out) << c.in;
  }
  // Many markers before one close, and many with none, are read in one pass and kept;
  // a tag behind a long run of blanks is still found.
  for (const std::string& big : {std::string(200000, '<') + ">", std::string(200000, '<')})
    EXPECT_EQ(MCPBridge::defangEnvelope(big), big);
  EXPECT_EQ(MCPBridge::defangEnvelope("<" + std::string(200000, ' ') + "quorvan-now>"), l + "quorvan-now" + r);
  EXPECT_EQ(MCPBridge::cfStrippedTrim(" \n\xE2\x80\x8B a\xE2\x80\x8B \t"), "a");
}

TEST(BridgeHelpers, MetaAndClock) {
  Json reply = MCPBridge::textContent("x");
  EXPECT_FALSE(MCPBridge::withMeta(reply, Json::object()).contains("_meta"));
  reply = MCPBridge::withMeta(reply, {{"a", 1}, {"b", "x"}});
  reply = MCPBridge::withMeta(reply, {{"a", 2}});
  EXPECT_EQ(reply["_meta"], Json::parse(R"({"a":2,"b":"x"})"));
  struct Case { std::int64_t s; const char* out; };
  for (auto c : {Case{45, "45s"}, Case{59, "59s"}, Case{60, "1m"}, Case{720, "12m"}, Case{3600, "1h"},
                 Case{3659, "1h"}, Case{3660, "1h 1m"}, Case{7200, "2h"}, Case{7500, "2h 5m"}})
    EXPECT_EQ(MCPBridge::hms(c.s), c.out) << c.s;
}

TEST(ToolCatalogTest, MatchesTheGoldenList) {
  std::ifstream in(std::string(QUORVAN_MCP_GOLDEN_DIR) + "/tools-list.json");
  std::stringstream golden;
  golden << in.rdbuf();
  Json listed = {{"tools", MCPBridge::tools()}};
  EXPECT_EQ(listed.dump(2) + "\n", golden.str());

  const auto& all = ToolCatalog::all();
  ASSERT_EQ(all.size(), 34u);
  EXPECT_EQ(all.front().name, "search");
  EXPECT_EQ(all.front().verb, "recall");
  EXPECT_EQ(all.back().name, "meeting_at");
  EXPECT_EQ(ToolCatalog::find("memory_get_relevant")->verb, "primed");
  EXPECT_FALSE(ToolCatalog::find("title_trace"));
  EXPECT_FALSE(ToolCatalog::find("store_backup"));  // answered, never listed
  int blankOK = 0;
  for (const auto& t : all) {
    if (t.name != "search" && t.name != "memory_get_relevant") {
      EXPECT_EQ(t.verb, t.name);
    }
    for (const auto& p : t.params) blankOK += p.blankOK ? 1 : 0;
  }
  EXPECT_EQ(blankOK, 1);
  EXPECT_EQ(ToolCatalog::find("scope_list_all")->toolJSON()["inputSchema"],
            Json::parse(R"({"type":"object","properties":{}})"));
  EXPECT_EQ(ToolCatalog::find("memory_patch")->toolJSON()["inputSchema"]["required"],
            Json::parse(R"(["id","find","replace"])"));
}

}  // namespace
