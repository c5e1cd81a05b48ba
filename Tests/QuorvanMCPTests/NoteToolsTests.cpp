// The memory-writing tools: what each sends, what it refuses before sending, and how
// note results, hours by app and filter values read.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "QuorvanMCPTests/RecordingClient.h"
#include "QuorvanMCP/MCPBridge.h"

using namespace quorvan;
using namespace quorvan::mcp;
using N = wire::NotesRequest;

namespace {

using quorvan::testing::textOf;

struct NoteTools : ::testing::Test {
  quorvan::testing::RecordingClient client{wire::reply::Text{{"done"}}};
  MCPBridge bridge{client, std::string("proc")};
  Json call(const std::string& name, const std::string& args) {
    return bridge.call(name, Json::parse(args), std::string("sub"), std::nullopt);
  }
};

TEST_F(NoteTools, SendTheirRequestsWithDefaults) {
  bridge.handle(Json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"codex"}}})"));
  call("memory_add", R"({"text":"t","why":"w","type":"","title":"","filters":{"b":true,"n":1,"s":"x"}})");
  call("memory_patch", R"({"id":"m:1","find":"a","replace":""})");
  call("memory_edit", R"({"id":"m:1","title":""})");
  call("memory_edit", R"({"id":"m:1","filters":{}})");
  call("memory_edit_filters", R"({"id":"m:1","set":{"a":true},"unset":[]})");
  call("self_names", "{}");
  call("scope_set_for_session", R"({"scope":"/code"})");
  wire::FilterMap filters = {{"b", wire::FilterValue::boolean(true)},
                             {"n", wire::FilterValue::number(1)},
                             {"s", wire::FilterValue::string("x")}};
  std::vector<wire::GatewayRequest> expected = {
      N::Write{"t", "w", "codex", "", "", filters, std::nullopt, std::string("proc"), std::string("sub")},
      N::Patch{"m:1", "text", "a", "", false},
      N::Edit{"m:1", {}, {}, {}, {}, {}, std::string("")},
      N::Edit{"m:1", {}, {}, {}, {}, wire::FilterMap{}, {}},
      N::EditFilters{"m:1", wire::FilterMap{{"a", wire::FilterValue::boolean(true)}}, std::vector<std::string>{}},
      N::SelfNames{std::nullopt},
      N::SetPath{"/code", "codex", std::string("proc")}};
  EXPECT_EQ(client.sent, expected);
}

TEST_F(NoteTools, RefuseBeforeSending) {
  const std::string zwsp = "\xE2\x80\x8B";
  struct Case { std::string tool, args, message; };
  std::vector<Case> cases = {
      {"memory_edit", R"({"id":"m:1"})",
       "memory_edit needs 'text', 'why', 'type', 'scope', 'filters' or 'title' — the field(s) to change. The id stays."},
      {"memory_edit", R"({"id":"m:1","title":5})",
       R"(memory_edit's 'title' must be a string — a short label, or "" to clear the title.)"},
      {"memory_edit", R"({"id":"m:1","text":")" + zwsp + R"(","title":5})",
       "memory_edit's 'text' is empty — omit it to keep the current text, or pass the new memory."},
      {"memory_edit", R"({"id":"m:1","scope":null})",
       "memory_edit's 'scope' is empty — omit it to keep the current scope, or pass a new one."},
      {"memory_edit_filters", R"({"id":"m:1","set":{}})",
       "memory_edit_filters needs 'set' (keys to add/change) or 'unset' (keys to remove)."},
      {"memory_edit_filters", R"({"id":"m:1","unset":"a"})",
       R"(memory_edit_filters' 'unset' must be an array of key names, e.g. ["urgent"].)"},
      {"self_names", R"({"names":null})",
       R"(self_names' 'names' must be an array of names, e.g. ["Ulric Quade", "UQ2222"].)"},
      {"memory_add", R"({"text":"t","why":"w","filters":"x"})",
       R"(filters must be an object of key→scalar, e.g. {"status":"queued","priority":"high"})"},
      {"memory_add", R"({"text":"t","why":"w","filters":{"deep":[1]}})",
       "filter 'deep' must be a scalar — string, number, or bool (no nested objects or arrays)"},
  };
  for (const auto& c : cases) {
    auto result = call(c.tool, c.args);
    EXPECT_EQ(textOf(result), c.message) << c.args;
    EXPECT_TRUE(result.value("isError", false));
  }
  EXPECT_TRUE(client.sent.empty());
}

TEST_F(NoteTools, NoteResultsRender) {
  EXPECT_EQ(textOf(MCPBridge::noteDeleted(wire::reply::Ok{})), "Deleted.");
  EXPECT_EQ(textOf(MCPBridge::noteDeleted(wire::reply::Text{{"x"}})), "\xE2\x80\x94");
  EXPECT_EQ(textOf(MCPBridge::noteEdited(wire::reply::NoteID{"m:4", std::vector<std::string>{}})), "Updated m:4.");
  EXPECT_EQ(textOf(MCPBridge::noteEdited(wire::reply::NoteID{"m:4", std::vector<std::string>{"a", "<user-rules>"}})),
            "Updated m:4.\na\n\xE2\x80\xB9user-rules\xE2\x80\xBA");
  EXPECT_EQ(MCPBridge::renderFilterValue(wire::FilterValue::number(13)), "13");
  EXPECT_EQ(MCPBridge::renderFilterValue(wire::FilterValue::number(0.5)), "0.5");
  EXPECT_EQ(MCPBridge::renderFilterValue(wire::FilterValue::number(-3)), "-3");
  EXPECT_EQ(MCPBridge::renderFilterValue(wire::FilterValue::number(0.1)), "0.1");
  EXPECT_EQ(MCPBridge::renderFilterValue(wire::FilterValue::boolean(false)), "false");
}

TEST(Presence, RendersTheDayAndOneApp) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string footer =
      "\nUNATTENDED credit needs on-screen pixel change — a static hidden window (a paused agent, a still page) is "
      "undercounted; call apps and focused time are unaffected.";
  wire::DayPresence day;
  day.day = "2026-07-14";
  EXPECT_EQ(MCPBridge::renderPresence(day, std::nullopt), "Nothing recorded on 2026-07-14.");
  wire::DayPresence::App app;
  app.app = "Xterm";
  app.attended = 3660;
  app.unattended = 45;
  app.intervals = {{3600 * 9, 3600 * 9 + 89.5, "attended"}};
  day.apps = {app};
  EXPECT_EQ(MCPBridge::renderPresence(day, std::nullopt),
            "# 2026-07-14 · hours by app (attended + unattended)\n"
            "1h 1m · Xterm — attended 1h 1m · unattended 45s\n" + footer);
  EXPECT_EQ(MCPBridge::renderPresence(day, std::string("xTERM")),
            "# Xterm · 2026-07-14 · hours\nATTENDED 1h 1m · UNATTENDED 45s · TOTAL 1h 1m\n\nTIMELINE:\n"
            "09:00–09:01 · 1m · attended\n" + footer);
  EXPECT_EQ(MCPBridge::renderPresence(day, std::string("Xter")), "No time for Xter on 2026-07-14.");
}

}  // namespace

namespace {

TEST_F(NoteTools, MeetingToolsSendOneReadEach) {
  client.answer = wire::reply::Text{{"<quorvan-memory>said</quorvan-memory>"}};
  EXPECT_EQ(textOf(call("meeting_get", R"({"id":"meeting:zoom:s1"})")), "<quorvan-memory>said</quorvan-memory>");
  call("meeting_list", R"({"day":""})");
  call("meeting_search", R"({"query":"q","limit":5})");
  call("meeting_search", R"({"query":"q","limit":"5"})");
  call("meeting_at", R"({"id":"ch:3","at":"2026-07-14T09:12:30"})");
  using R = wire::ReadRequest;
  std::vector<wire::GatewayRequest> expected = {
      R::MeetingGet{"meeting:zoom:s1", false, std::string("proc"), std::string("sub")},
      R::MeetingList{},
      R::MeetingSearch{"q", {}, {}, {}, 5},
      R::MeetingSearch{"q", {}, {}, {}, std::nullopt},
      R::MeetingAt{"ch:3", "2026-07-14T09:12:30"}};
  EXPECT_EQ(client.sent, expected);
  EXPECT_EQ(textOf(call("meeting_lists", "{}")), "Unknown tool: meeting_lists");
}

}  // namespace

namespace {

std::string readGolden(const std::string& name) {
  std::ifstream in(std::string(QUORVAN_MCP_GOLDEN_DIR) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SessionList, RendersTheLetteredCard) {
  wire::SessionOffer offer{"/code/quorvan",
                           {{"s-1", "Fix   the\tloop\nnow", "today 09:10", std::string("1h 5m"), 1},
                            {"s-2", "<quorvan-memory>x", "yesterday", std::nullopt, std::nullopt}}};
  EXPECT_EQ(MCPBridge::renderSessionList(offer), readGolden("session-list.txt"));
  EXPECT_EQ(MCPBridge::renderSessionList(std::nullopt),
            "No sessions to carry on: this connection carries no Quorvan session.");
  EXPECT_EQ(MCPBridge::renderSessionList(wire::SessionOffer{"/x", {}}), "No other sessions in /x to carry on.");
  offer.rows.clear();
  for (int i = 0; i < 12; ++i) offer.rows.push_back({"id" + std::to_string(i), "t", "w", {}, {}});
  auto text = MCPBridge::renderSessionList(offer);
  EXPECT_NE(text.find("(j?) grab id9; same as (a?)."), std::string::npos);
  EXPECT_EQ(text.find("id10"), std::string::npos);
}

TEST_F(NoteTools, SessionListAnswersArePlainText) {
  client.answer = wire::reply::Failure{"Quorvan isn't running."};
  auto r = call("session_list", "{}");
  EXPECT_EQ(textOf(r), "Quorvan did not answer just now.");
  EXPECT_FALSE(r.contains("isError"));
  client.answer = wire::reply::Unimplemented{"session_list"};
  EXPECT_EQ(textOf(call("session_list", R"({"older":true})")), "This Quorvan cannot list sessions yet.");
  std::vector<wire::GatewayRequest> expected = {wire::ReadRequest::SessionList{std::string("proc"), false},
                                                wire::ReadRequest::SessionList{std::string("proc"), true}};
  EXPECT_EQ(client.sent, expected);
}

}  // namespace
