// The message loop: line decoding, ordering, the exit gate, and the built quorvan-mcp
// driven over stdio as an agent drives it, against a fixture gateway on a socket.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanMCPTests/FixtureGateway.h"
#include "QuorvanMCP/MCPBridge.h"
#include "QuorvanMCP/MessageLoop.h"

extern char** environ;

using namespace quorvan;
using namespace quorvan::mcp;

namespace {

struct LoopClient : wire::QuorvanClient {
  std::function<void()> onSend;
  int sent = 0;
  wire::GatewayResponse send(const wire::GatewayRequest&) override {
    ++sent;
    if (onSend) onSend();
    return wire::reply::Text{{"ok"}};
  }
};

std::vector<Json> runLines(MCPBridge& bridge, MCPExitGate& gate, const std::string& input) {
  std::istringstream in(input);
  std::vector<Json> out;
  runMessageLoop(in, bridge, gate, [&](const std::string& line) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    out.push_back(Json::parse(line));
  });
  return out;
}

TEST(DecodeLine, KindsOfLines) {
  struct Case { std::string line; DecodedLine::Kind kind; int code; };
  std::string deep(200, '[');
  std::vector<Case> cases = {
      {"", DecodedLine::Kind::blank, 0},
      {"   \t", DecodedLine::Kind::blank, 0},
      {"\r", DecodedLine::Kind::blank, 0},
      {R"({"id":1})", DecodedLine::Kind::message, 0},
      {"{\"id\":1}\r", DecodedLine::Kind::message, 0},
      {"{bad", DecodedLine::Kind::refused, -32700},
      {"\"text\"", DecodedLine::Kind::refused, -32600},
      {"[1,2]", DecodedLine::Kind::refused, -32600},
      {"12", DecodedLine::Kind::refused, -32600},
      {"{\"a\":\"\xFF\"}", DecodedLine::Kind::refused, -32700},
      {deep, DecodedLine::Kind::refused, -32700},
      {"{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", DecodedLine::Kind::refused, -32700},
  };
  for (const auto& c : cases) {
    auto d = decodeLine(c.line);
    EXPECT_EQ(d.kind, c.kind) << c.line.substr(0, 40);
    if (c.kind == DecodedLine::Kind::refused) {
      EXPECT_EQ(d.value["error"]["code"], c.code) << c.line.substr(0, 40);
      EXPECT_TRUE(d.value["id"].is_null());
    }
  }
  // Numbers keep their kinds.
  auto d = decodeLine(R"({"i":7,"f":7.5,"b":true})");
  EXPECT_TRUE(d.value["i"].is_number_integer());
  EXPECT_TRUE(d.value["f"].is_number_float());
  EXPECT_TRUE(d.value["b"].is_boolean());
}

TEST(MessageLoop, AnswersInOrderAndGoesOnAfterBadLines) {
  LoopClient client;
  MCPBridge bridge(client, std::nullopt);
  MCPExitGate gate;
  std::istringstream in(
      "\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n{oops\r\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "[\"caf\xC3\xA9\"]\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"nope\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}");
  std::vector<Json> out;
  std::vector<std::string> notes;
  runMessageLoop(
      in, bridge, gate, [&](const std::string& line) { out.push_back(Json::parse(line)); },
      [&](std::string note) { notes.push_back(std::move(note)); });
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["id"], 1);
  EXPECT_EQ(out[1]["error"]["code"], -32700);
  EXPECT_EQ(out[2]["error"]["code"], -32600);
  EXPECT_EQ(out[3]["error"]["code"], -32601);
  EXPECT_EQ(out[4]["id"], 3);  // a last line without its line feed is still answered
  EXPECT_EQ(notes, (std::vector<std::string>{"unparseable stdin frame \xE2\x80\x94 5 bytes, dropped",
                                             "unparseable stdin frame \xE2\x80\x94 9 bytes, dropped"}));
}

TEST(MessageLoop, AnOverlongLineIsRefusedAndTheSessionGoesOn) {
  LoopClient client;
  MCPBridge bridge(client, std::nullopt);
  MCPExitGate gate;
  for (std::size_t extra : {std::size_t{1}, std::size_t{4096}}) {
    std::istringstream in("{\"id\":\"" + std::string(maxLineBytes + extra, 'x') + "\"}\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    std::vector<Json> out;
    std::vector<std::string> notes;
    runMessageLoop(
        in, bridge, gate, [&](const std::string& line) { out.push_back(Json::parse(line)); },
        [&](std::string note) { notes.push_back(std::move(note)); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["error"]["code"], -32700);
    EXPECT_TRUE(out[0]["id"].is_null());
    EXPECT_EQ(out[1]["id"], 1);
    EXPECT_EQ(notes, std::vector<std::string>{unparseableNote(maxLineBytes + extra + 9)});
  }
}

// Ten thousand filter keys: refused under the caller's id from the parse itself, whose
// cost stays linear (members past the bound are skipped, never looked up); the session
// goes on and the gateway never hears of it.
TEST(MessageLoop, AnObjectWithTooManyMembersIsRefusedUnderItsId) {
  LoopClient client;
  MCPBridge bridge(client, std::nullopt);
  MCPExitGate gate;
  std::string filters = "{";
  for (int i = 0; i < 10000; ++i) filters += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  filters += "}";
  const std::string call = R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"memory_get_by_type",)"
                           R"("arguments":{"type":"note","filters":)" + filters + "}}}";
  auto out = runLines(bridge, gate, call + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["id"], "big");
  EXPECT_EQ(out[0]["error"]["code"], -32600);
  EXPECT_NE(out[0]["error"]["message"].get<std::string>().find("more than 1024 members"), std::string::npos);
  EXPECT_EQ(out[1]["id"], 2);
  EXPECT_EQ(client.sent, 0);
  EXPECT_TRUE(decodeLine(call).oversized);
  EXPECT_FALSE(decodeLine(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").oversized);
}

// While a call waits on the gateway, a ping read after it is answered; a stop that comes
// during the call ends the loop right after the call's reply.
TEST(MessageLoop, APingIsAnsweredDuringACallAndAStopEndsRightAfterTheCallsReply) {
  LoopClient client;
  MCPBridge bridge(client, std::nullopt);
  MCPExitGate gate;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Json> out;
  bool pingAnsweredDuringTheCall = false;
  client.onSend = [&] {
    std::unique_lock hold(lock);
    pingAnsweredDuringTheCall =
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return !out.empty() && out.back()["id"] == 2; });
    hold.unlock();
    EXPECT_FALSE(gate.stopRequested());
  };
  std::istringstream in(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"day_get\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  std::atomic<int> ended{0};
  runMessageLoop(
      in, bridge, gate,
      [&](const std::string& line) {
        std::lock_guard hold(lock);
        out.push_back(Json::parse(line));
        changed.notify_all();
      },
      {}, [&] { ++ended; });
  EXPECT_TRUE(pingAnsweredDuringTheCall);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["id"], 2);
  EXPECT_EQ(out[1]["id"], 1);
  EXPECT_EQ(client.sent, 1);
  EXPECT_EQ(ended, 1);

  MCPExitGate idle;
  EXPECT_TRUE(idle.stopRequested());
}

TEST(QuorvanMCPProcess, SpeaksJsonRpcOverStdio) {
  quorvan::testing::TempDir dir;
  quorvan::testing::FixtureGateway gateway(dir.path());

  std::vector<std::string> lines = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","clientInfo":{"name":"test-agent"}}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      "not json at all",
      R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"entity_get","arguments":{"name":"Quorvan"}}})",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"day_get","arguments":{"day":"2026-07-14"}}})",
  };
  std::ofstream(dir.path() / "in.jsonl") << [&] {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }();

  std::vector<std::string> envStrings = gateway.environment();
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (dir.path() / "in.jsonl").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir.path() / "out.jsonl").c_str(), O_WRONLY | O_CREAT, 0600);
  std::string binary = QUORVAN_MCP_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // stdin's end ends the process
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream out(dir.path() / "out.jsonl");
  std::vector<Json> replies;
  for (std::string l; std::getline(out, l);) replies.push_back(Json::parse(l));
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(replies[1]["error"]["code"], -32700);
  EXPECT_EQ(replies[2]["id"], "two");
  EXPECT_EQ(replies[2]["result"]["tools"], MCPBridge::tools());
  EXPECT_EQ(replies[3]["error"]["message"], "Method not found: prompts/list");
  EXPECT_EQ(replies[4]["id"], 4);
  EXPECT_EQ(replies[4]["result"]["content"][0]["text"],
            R"(fixture answer to {"read":{"_0":{"getEntity":{"name":"Quorvan"}}}})");
  EXPECT_NE(replies[5]["result"]["content"][0]["text"].get<std::string>().find("2026-07-14"), std::string::npos);
}

// An agent's ping is answered while a tool call waits on a gateway that took it and
// never answers; the call itself is still owed.
TEST(QuorvanMCPProcess, AnswersPingWhileACallHangs) {
  quorvan::testing::TempDir dir;
  quorvan::testing::FixtureGateway gateway(dir.path(), /*silent=*/true);
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
  std::vector<std::string> envStrings = gateway.environment();
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::string binary = QUORVAN_MCP_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);

  const std::string lines =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"day_get","arguments":{"day":"2026-07-14"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
      "\n";
  ASSERT_EQ(::write(toChild[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  // The first line out, within far less than the call's 45 s.
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fromChild[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fromChild[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ::close(toChild[1]);
  ::close(fromChild[0]);
  ASSERT_NE(got.find('\n'), std::string::npos) << "no answer while the call hangs";
  const Json first = Json::parse(got.substr(0, got.find('\n')));
  EXPECT_EQ(first["id"], 2);
  EXPECT_EQ(first["result"], Json::object());
}

}  // namespace
