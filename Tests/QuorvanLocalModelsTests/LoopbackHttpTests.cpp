#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "Fixtures/CannedLoopbackServer.h"
#include "QuorvanLocalModels/internal/LoopbackHttp.h"

namespace quorvan::localmodels::http {
namespace {

using quorvan::testing::CannedLoopbackServer;
using quorvan::testing::closedLoopbackPort;

TEST(LoopbackHttp, ServesOnlyPlainHttpToTheLoopbackAddress) {
  struct Case {
    std::string url;
    std::optional<int> port;
    std::string path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:11434/api/tags", 11434, "/api/tags"},
      {"http://127.0.0.1:8080", 8080, "/"},
      {"http://127.0.0.1/api/tags?x=1", 80, "/api/tags?x=1"},
      {"http://127.0.0.1", 80, "/"},
      {"https://127.0.0.1:11434/api/tags", std::nullopt, ""},
      {"http://127.0.0.10:11434/api/tags", std::nullopt, ""},  // another address, same prefix
      {"http://127.0.0.1.example.com/", std::nullopt, ""},
      {"http://localhost:11434/api/tags", std::nullopt, ""},
      {"http://127.0.0.1:0/", std::nullopt, ""},
      {"http://127.0.0.1:65536/", std::nullopt, ""},
      {"http://127.0.0.1:/x", std::nullopt, ""},
      {"http://127.0.0.1:80a/x", std::nullopt, ""},
      {"http://127.0.0.1:80/a b", std::nullopt, ""},
      {"http://127.0.0.1:80/a\r\nHost: x", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto target = loopbackTarget(c.url);
    ASSERT_EQ(target.has_value(), c.port.has_value());
    if (!target) continue;
    EXPECT_EQ(target->port, *c.port);
    EXPECT_EQ(target->path, c.path);
  }
}

TEST(LoopbackHttp, ReadsEveryWayABodyIsFramedAndRefusesBrokenAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    std::size_t maxBody;
    bool answered;
    long status;
    std::string body;
    std::string errorHas;
  };
  const Case cases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"models\":1}", 100, true, 200, "{\"models\":1", ""},
      {"by length, header case and spaces", "HTTP/1.1 200 OK\r\ncontent-LENGTH:   2 \r\n\r\nok", 100, true, 200, "ok", ""},
      {"in chunks, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n, world!!!\r\n0\r\nX-T: 1\r\n\r\n", 100,
       true, 200, "hello, world!!!", ""},
      {"up to the close", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":2}", 100, true, 200,
       "{\"a\":2}", ""},
      {"an error status keeps its body", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 100, true, 404,
       "not found", ""},
      {"a length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"models\":1}", 10, false, -1, "",
       "larger than 10"},
      {"chunks over the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n",
       10, false, -1, "", "larger than 10"},
      {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 100, false, -1, "", "closed"},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 100, false, -1, "", "closed"},
      {"a broken chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 100, false,
       -1, "", "chunk"},
      {"a bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", 100, false, -1, "", "not HTTP"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 100, false, -1, "", "not HTTP"},
      {"nothing at all", "", 100, false, -1, "", "closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedLoopbackServer server(c.answer);
    const auto reply = loopbackExchange("GET", {server.port(), "/api/tags"}, std::nullopt, 10, c.maxBody, nullptr);
    EXPECT_EQ(reply.answered, c.answered) << reply.error;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    if (c.errorHas.empty()) {
      EXPECT_EQ(reply.error, "");
    } else {
      EXPECT_NE(reply.error.find(c.errorHas), std::string::npos) << reply.error;
    }
  }
}

TEST(LoopbackHttp, SendsTheMethodPathAndJsonBody) {
  CannedLoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  const std::string json = R"({"name":"model:tag","stream":false})";
  const auto reply = loopbackExchange("DELETE", {server.port(), "/api/delete"}, json, 10, 100, nullptr);
  ASSERT_TRUE(reply.answered) << reply.error;
  const std::string& request = server.request();
  EXPECT_EQ(request.rfind("DELETE /api/delete HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(json.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), json);
}

TEST(LoopbackHttp, ANoAnswerCallEndsWithItsReason) {
  const auto refused = loopbackExchange("GET", {closedLoopbackPort(), "/api/tags"}, std::nullopt, 10, 100, nullptr);
  EXPECT_FALSE(refused.answered);
  EXPECT_NE(refused.error.find("could not connect"), std::string::npos) << refused.error;

  // A listener that never answers: the cancel token ends the call.
  int port = 0;
  const int listener = quorvan::testing::listeningLoopbackSocket(port);
  CancelToken cancel;
  cancel.cancel();
  const auto cancelled = loopbackExchange("GET", {port, "/"}, std::nullopt, 600, 100, &cancel);
  EXPECT_FALSE(cancelled.answered);
  EXPECT_EQ(cancelled.error, "cancelled");
  // And so does the call's time bound.
  const auto late = loopbackExchange("GET", {port, "/"}, std::nullopt, 0, 100, nullptr);
  EXPECT_FALSE(late.answered);
  EXPECT_NE(late.error.find("in time"), std::string::npos) << late.error;
  ::close(listener);
}

}  // namespace
}  // namespace quorvan::localmodels::http
