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
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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
      {"{\"a\":\"\xFF\"}", DecodedLine::Kind::refused, -32700},  // no id to answer under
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

// A line of millions of tiny values is refused under its id having built no more than
// the bound's worth of them; a message that holds a few thousand is read whole.
// A request whose text is cut inside a character (a lone surrogate escape, bytes that are
// no UTF-8) is answered under its own id, naming the text; one whose id cannot be read
// stays a parse error, and a whole character, escaped or not, is a message.
TEST(DecodeLine, ATextCutInsideACharacterIsRefusedUnderTheRequestsId) {
  const std::string call = R"({"jsonrpc":"2.0","id":ID,"method":"tools/call","params":{"name":"search","arguments":{"query":"Q"}}})";
  const auto with = [&](const std::string& id, const std::string& query) {
    auto out = call;
    out.replace(out.find("ID"), 2, id);
    out.replace(out.find("\"Q\"") + 1, 1, query);
    return out;
  };
  struct Case {
    const char* name;
    std::string line;
    DecodedLine::Kind kind;
    Json id;             // the id answered under
    const char* saying;  // in the error's message
  };
  const std::vector<Case> cases{
      {"a lone high surrogate at the end", with("7", "deploy \\ud83c"), DecodedLine::Kind::refused, 7,
       "Invalid params: params.arguments.query holds half of a UTF-16 surrogate pair"},
      {"a lone low surrogate, a string id", with("\"a-1\"", "\\udf89 deploy"), DecodedLine::Kind::refused, "a-1",
       "params.arguments.query holds half"},
      {"a byte that is no UTF-8", with("8", "deploy \xF0\x9F"), DecodedLine::Kind::refused, 8,
       "Invalid params: params.arguments.query is not valid UTF-8"},
      {"a bad byte in the method", R"({"jsonrpc":"2.0","id":9,"method":"tools/)" "\xFF" R"("})",
       DecodedLine::Kind::refused, 9, "Invalid Request: method is not valid UTF-8"},
      {"no id to read", R"({"jsonrpc":"2.0","method":"x","params":{"q":"\ud83c"}})", DecodedLine::Kind::refused,
       nullptr, "Parse error"},
      {"a whole pair, escaped", with("10", "deploy \\ud83c\\udf89"), DecodedLine::Kind::message, 10, nullptr},
      {"a whole emoji", with("11", "deploy \xF0\x9F\x8E\x89"), DecodedLine::Kind::message, 11, nullptr},
      {"an escaped backslash before a u", with("12", "C:\\\\ud83c"), DecodedLine::Kind::message, 12, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = decodeLine(c.line);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == DecodedLine::Kind::message) {
      EXPECT_EQ(d.value["id"], c.id);
      continue;
    }
    EXPECT_EQ(d.value["id"], c.id) << d.value.dump();
    EXPECT_NE(d.value["error"]["message"].get<std::string>().find(c.saying), std::string::npos) << d.value.dump();
  }
}

TEST(DecodeLine, AMessageWithMoreValuesThanAnyRequestUsesIsOversized) {
  auto call = [](std::size_t values) {
    std::string args = "[";
    for (std::size_t i = 0; i < values; ++i) args += i ? ",[]" : "[]";
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"search","arguments":{"junk":)" + args +
           "]}}}";
  };
  struct Case {
    std::size_t values;
    bool oversized;
  };
  for (const Case& c : {Case{2000, false}, Case{maxValues - 16, false}, Case{maxValues + 1, true}, Case{1'000'000, true}}) {
    const auto d = decodeLine(call(c.values));
    EXPECT_EQ(d.kind, DecodedLine::Kind::message) << c.values;
    EXPECT_EQ(d.oversized, c.oversized) << c.values;
    if (c.oversized) {
      EXPECT_EQ(d.value["id"], 7) << "the refusal goes to the caller's id";
      EXPECT_LE(d.value["params"]["arguments"]["junk"].size(), maxValues);
    }
  }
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
  // The loop asks for more input only once it is done with the ping, its reply owed
  // no more: a stop asked before that would leave the ping's own accounting to end the
  // loop, not the call's reply, and the test would judge a race.
  struct TellingInput : std::stringbuf {
    using std::stringbuf::stringbuf;
    std::function<void()> atTheEnd;
    int_type underflow() override {
      const auto c = std::stringbuf::underflow();
      if (c == traits_type::eof() && atTheEnd) atTheEnd();
      return c;
    }
  };
  TellingInput input(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"day_get\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  bool readToTheEnd = false;
  input.atTheEnd = [&] {
    std::lock_guard hold(lock);
    readToTheEnd = true;
    changed.notify_all();
  };
  bool pingAnsweredDuringTheCall = false;
  client.onSend = [&] {
    std::unique_lock hold(lock);
    pingAnsweredDuringTheCall = changed.wait_for(hold, std::chrono::seconds(10), [&] {
      return readToTheEnd && !out.empty() && out.back()["id"] == 2;
    });
    hold.unlock();
    EXPECT_FALSE(gate.stopRequested());
  };
  std::istream in(&input);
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

// Calls against a gateway that holds some of them past their budget: each is answered by
// its budget counted from when it was read (never one budget after another), the calls
// that come back in time keep their own answers, calls past the lane's bound are refused
// at once, and a ping read behind them all is answered first.
TEST(MessageLoop, CallsRunTogetherAndEachIsAnsweredWithinItsBudgetFromWhenItWasRead) {
  struct HeldClient : wire::QuorvanClient {
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> sent{0};
    wire::GatewayResponse send(const wire::GatewayRequest& request) override {
      ++sent;
      if (json::encodeText(request).find("2026-01-01") != std::string::npos) return wire::reply::Text{{"in time"}};
      // Held well past the loop's budget, as a daemon that took the call and hangs.
      std::unique_lock hold(lock);
      released.wait_for(hold, std::chrono::milliseconds(800), [&] { return release; });
      return wire::reply::Text{{"late"}};
    }
  } client;
  MCPBridge bridge(client, std::nullopt);
  MCPExitGate gate;
  auto call = [](int id, const char* day) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"day_get","arguments":{"day":")" + day + "\"}}}\n";
  };
  std::string input = call(100, "2026-01-01");
  const int held = 20, past = static_cast<int>(maxQueuedCalls) + 3 - held;
  for (int i = 0; i < held; ++i) input += call(i, "2026-07-14");
  for (int i = 0; i < past; ++i) input += call(200 + i, "2026-07-14");
  input += R"({"jsonrpc":"2.0","id":"ping","method":"ping"})" "\n";

  const auto budget = std::chrono::milliseconds(400);
  std::istringstream in(input);
  std::mutex outLock;
  std::vector<std::pair<Json, std::chrono::steady_clock::duration>> out;
  const auto started = std::chrono::steady_clock::now();
  runMessageLoop(
      in, bridge, gate,
      [&](const std::string& line) {
        std::lock_guard hold(outLock);
        out.emplace_back(Json::parse(line), std::chrono::steady_clock::now() - started);
      },
      {}, {}, budget);
  {
    std::lock_guard hold(client.lock);
    client.release = true;
  }
  client.released.notify_all();

  ASSERT_EQ(out.size(), static_cast<std::size_t>(held + 1 + past + 1));
  std::map<std::string, int> kinds;
  for (const auto& [reply, at] : out) {
    const std::string id = reply["id"].dump();
    if (id == "\"ping\"") {
      EXPECT_LT(at, budget) << "the ping waited on the calls";
      continue;
    }
    const int n = reply["id"].get<int>();
    if (n == 100) {
      EXPECT_EQ(reply["result"]["content"][0]["text"], "in time");
      ++kinds["in time"];
    } else if (n >= 200 && reply.contains("error")) {
      EXPECT_LT(at, budget) << "a refusal is said at once";
      ++kinds["refused"];
    } else {
      EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
      EXPECT_NE(reply["result"]["content"][0]["text"].get<std::string>().find("did not answer in 400ms"), std::string::npos);
      EXPECT_GE(at, budget - std::chrono::milliseconds(5));
      EXPECT_LT(at, budget * 4) << "answered a budget after another call's, not after its own read";
      ++kinds["silent"];
    }
  }
  // The call in time may be answered before the last calls are read, and leave room.
  EXPECT_EQ(kinds["in time"], 1);
  EXPECT_GE(kinds["refused"], held + past - static_cast<int>(maxQueuedCalls));
  EXPECT_LE(kinds["refused"], held + past + 1 - static_cast<int>(maxQueuedCalls));
  EXPECT_EQ(kinds["silent"] + kinds["refused"], held + past);
  // A call whose budget ran out while it waited its turn is never sent.
  EXPECT_LE(client.sent.load(), static_cast<int>(maxRunningCalls) + 1);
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
      // A search cut inside an emoji, as an escape and as raw bytes: each answered under
      // its id; the call after them is served.
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"search","arguments":{"query":"deploy \ud83c"}}})",
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"memory_add","arguments":{"text":"deploy )"
      "\xF0\x9F"
      R"("}}})",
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
  ASSERT_EQ(replies.size(), 8u);
  // Refused as they are read, before the two calls above them are answered.
  std::map<Json, Json> cut;
  for (auto it = replies.begin(); it != replies.end();)
    if ((*it)["id"] == 6 || (*it)["id"] == 7) {
      cut[(*it)["id"]] = *it;
      it = replies.erase(it);
    } else {
      ++it;
    }
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[6]["error"]["code"], -32602);
  EXPECT_NE(cut[6]["error"]["message"].get<std::string>().find("params.arguments.query holds half of a UTF-16 surrogate pair"),
            std::string::npos) << cut[6].dump();
  EXPECT_EQ(cut[7]["error"]["code"], -32602);
  EXPECT_NE(cut[7]["error"]["message"].get<std::string>().find("params.arguments.text is not valid UTF-8"),
            std::string::npos) << cut[7].dump();
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(replies[1]["error"]["code"], -32700);
  EXPECT_EQ(replies[2]["id"], "two");
  EXPECT_EQ(replies[2]["result"]["tools"], MCPBridge::tools());
  EXPECT_EQ(replies[3]["error"]["message"], "Method not found: prompts/list");
  // The two calls run at once: each is answered under its own id, in either order.
  if (replies[4]["id"] == 5) std::swap(replies[4], replies[5]);
  EXPECT_EQ(replies[4]["id"], 4);
  EXPECT_EQ(replies[4]["result"]["content"][0]["text"],
            R"(fixture answer to {"read":{"_0":{"getEntity":{"name":"Quorvan"}}}})");
  EXPECT_EQ(replies[5]["id"], 5);
  EXPECT_NE(replies[5]["result"]["content"][0]["text"].get<std::string>().find("2026-07-14"), std::string::npos);
}

// Twenty tool calls on a gateway that takes every request and never answers: the ping
// read behind them is answered at once, and every call is answered within its budget of
// being read (here shortened for the test gateway), not one budget after another.
TEST(QuorvanMCPProcess, AnswersPingAndEveryHangingCallWithinItsBudget) {
  quorvan::testing::TempDir dir;
  quorvan::testing::FixtureGateway gateway(dir.path(), /*silent=*/true);
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
  std::vector<std::string> envStrings = gateway.environment();
  envStrings.push_back("QUORVAN_MCP_CALL_BUDGET_MS_FOR_TESTS=1500");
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

  constexpr int kCalls = 20;
  std::string lines;
  for (int i = 0; i < kCalls; ++i)
    lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"day_get","arguments":{"day":"2026-07-14"}}})" "\n";
  lines += R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
           R"({"jsonrpc":"2.0","id":"ping","method":"ping"})" "\n";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(::write(toChild[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  std::string got;
  std::vector<std::pair<Json, std::chrono::steady_clock::duration>> replies;
  const auto until = started + std::chrono::seconds(20);
  while (replies.size() < kCalls + 1 && std::chrono::steady_clock::now() < until) {
    pollfd p{fromChild[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fromChild[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    for (auto end = got.find('\n'); end != std::string::npos; end = got.find('\n')) {
      replies.emplace_back(Json::parse(got.substr(0, end)), std::chrono::steady_clock::now() - started);
      got.erase(0, end + 1);
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ::close(toChild[1]);
  ::close(fromChild[0]);
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCalls + 1));
  EXPECT_EQ(replies[0].first["id"], "ping");
  EXPECT_EQ(replies[0].first["result"], Json::object());
  EXPECT_LT(replies[0].second, std::chrono::milliseconds(1500));
  std::set<int> answered;
  for (std::size_t i = 1; i < replies.size(); ++i) {
    const auto& [reply, at] = replies[i];
    answered.insert(reply["id"].get<int>());
    EXPECT_EQ(reply["result"]["isError"], true);
    EXPECT_NE(reply["result"]["content"][0]["text"].get<std::string>().find("did not answer in 1s"), std::string::npos)
        << reply.dump();
    EXPECT_LT(at, std::chrono::milliseconds(1500 * 3)) << "call " << reply["id"] << " waited on another call's budget";
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kCalls));
}

}  // namespace
