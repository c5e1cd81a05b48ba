// A mod run's proxy over real sockets: a client on its Unix socket asks for hosts on
// loopback; what the allow-list names passes (a CONNECT tunnel to a TLS host, one judged
// request per connection to a plain-HTTP model server's inference calls, a tunnel through
// the daemon's own proxy), every other host, call and byte is refused and logged; heads
// too long, too many connections at once and unreadable requests are refused too. Every
// connection made here is to a loopback address.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanRules/Runtime/ModNetProxy.h"

namespace quorvan::rules {
namespace {

// A TCP socket listening on 127.0.0.1 at a port of the kernel's choosing; -1 when none.
int listenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return -1;
  port = ntohs(addr.sin_port);
  return fd;
}

// A TCP server on 127.0.0.1 that hands each connection to `serve` (which says what the
// connection sent it), recording it, until destroyed.
struct TestServer {
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex lock;  // guards seen
  std::vector<std::string> seen;
  explicit TestServer(std::function<std::string(int)> serve) {
    fd = listenOnLoopback(port);
    if (fd < 0) return;
    thread = std::thread([this, serve] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        const auto got = serve(c);
        {
          std::lock_guard<std::mutex> hold(lock);
          seen.push_back(got);
        }
        ::close(c);
      }
    });
  }
  ~TestServer() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
  // Once `count` connections have ended.
  std::vector<std::string> received(std::size_t count) {
    for (int i = 0; i < 500 && received().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return received();
  }
};

// Answers each connection through `reply` with what it received (up to the first line
// end), then closes it.
struct LoopbackServer : TestServer {
  explicit LoopbackServer(std::function<std::string(const std::string&)> reply)
      : TestServer([reply](int c) {
          std::string got;
          char buf[4096];
          pollfd q{c, POLLIN, 0};
          while (got.find("\n") == std::string::npos && ::poll(&q, 1, 2000) == 1) {
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
          }
          const auto out = reply(got);
          ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
          return got;
        }) {}
};

int dialProxy(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request`, then reads what comes back until the other side closes (or 5 s).
std::string exchange(int fd, const std::string& request) {
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) == 1) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

struct Proxied {
  quorvan::testing::TempDir dir;
  std::mutex lock;  // guards lines
  std::vector<std::string> lines;
  std::unique_ptr<ModNetProxy> proxy;
  Proxied(ModNetProxy::Allowed allowed, ModNetProxy::Upstream upstream = {}, ModNetProxyLimits limits = {}) {
    proxy = std::make_unique<ModNetProxy>(
        (dir / "proxy.sock").string(), std::move(allowed),
        [this](const std::string& host, bool refusal, const std::string& line) {
          std::lock_guard<std::mutex> hold(lock);
          lines.push_back((refusal ? "[" + host + "] " : "") + line);
        },
        std::move(upstream), limits);
  }
  std::string ask(const std::string& request) {
    const int fd = dialProxy(proxy->socketPath());
    if (fd < 0) return "(no connection)";
    auto out = exchange(fd, request);
    ::close(fd);
    return out;
  }
  std::string log() {
    std::lock_guard<std::mutex> hold(lock);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  // The log once it says `words` (it is written after the client's answer, at times).
  std::string logOnceItSays(const std::string& words) {
    for (int i = 0; i < 500 && log().find(words) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return log();
  }
};

// A model server's answer in HTTP: the request's first line as its body, the connection
// said to be kept (the proxy must close it all the same).
std::string httpAnswer(const std::string& got) {
  const std::string body = "model saw: " + got.substr(0, got.find('\r'));
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" +
         body;
}

// Records every byte it is sent on each connection until the other side closes it,
// answering the first request head (inside a tunnel, once the CONNECT is answered) with
// `reply`, then ending its own side. `keepsOpen`: it keeps its side after answering, as
// a server that ignores "Connection: close" would.
struct RecordingServer : TestServer {
  explicit RecordingServer(std::function<std::string(const std::string&)> reply, bool keepsOpen = false)
      : TestServer([reply, keepsOpen](int c) {
          std::string got;
          char buf[4096];
          bool answered = false, tunnelled = false;
          std::size_t from = 0;
          pollfd q{c, POLLIN, 0};
          while (::poll(&q, 1, keepsOpen ? 60000 : 5000) == 1) {
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            if (answered) continue;
            if (!tunnelled && got.rfind("CONNECT ", 0) == 0) {
              const auto end = got.find("\r\n\r\n");
              if (end == std::string::npos) continue;
              const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
              ::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
              tunnelled = true;
              from = end + 4;
            }
            const std::string inner = got.substr(from);
            if (inner.find("\r\n\r\n") == std::string::npos) continue;
            const auto out = reply(inner);
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            if (!keepsOpen) ::shutdown(c, SHUT_WR);
            answered = true;
          }
          return got;
        }) {}
};

TEST(ModNetProxy, LetsThroughOnlyTheHostsAndCallsItIsToldAndRefusesAndLogsEveryOther) {
  LoopbackServer api([](const std::string& got) { return "api saw: " + got.substr(0, got.find('\r')); });
  RecordingServer model(httpAnswer);
  LoopbackServer other([](const std::string&) { return std::string("other answered"); });
  ASSERT_GT(api.port, 0);
  ASSERT_GT(model.port, 0);
  ASSERT_GT(other.port, 0);
  const std::string apiAt = "127.0.0.1:" + std::to_string(api.port);
  const std::string modelAt = "127.0.0.1:" + std::to_string(model.port);
  Proxied p([&](const std::string& host, int port) {
    if (host != "127.0.0.1") return ModNetReach::refused;
    return port == api.port ? ModNetReach::tunnel : port == model.port ? ModNetReach::requests : ModNetReach::refused;
  });
  ASSERT_TRUE(p.proxy->trouble().empty()) << p.proxy->trouble();
  struct Case {
    std::string request;
    std::string answerBegins;  // what the client reads first
    std::string logSays;       // empty: no refusal logged
  };
  const std::string otherAt = "127.0.0.1:" + std::to_string(other.port);
  auto post = [&](const std::string& path, const std::string& body) {
    return "POST http://" + modelAt + path + " HTTP/1.1\r\nHost: " + modelAt +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string closing = "HTTP/1.1 200 OK\r\ncontent-length: ";
  const Case cases[] = {
      // Let through: a tunnel to a TLS host; the model server's inference calls in
      // absolute form and inside a tunnel, each sent on in origin form, closing.
      {"CONNECT " + apiAt + " HTTP/1.1\r\nHost: " + apiAt + "\r\n\r\nhello\n",
       "HTTP/1.1 200 Connection established\r\n\r\napi saw: hello", ""},
      {post("/api/chat", "{\"model\":\"m\"}"), closing + "34\r\nConnection: close\r\n\r\nmodel saw: POST /api/chat HTTP/1.1",
       ""},
      {"GET http://" + modelAt + "/api/tags HTTP/1.1\r\nHost: " + modelAt + "\r\n\r\n",
       closing + "33\r\nConnection: close\r\n\r\nmodel saw: GET /api/tags HTTP/1.1", ""},
      {"GET http://" + modelAt + "/api/version HTTP/1.1\r\nHost: " + modelAt + "\r\n\r\n",
       closing + "36\r\nConnection: close\r\n\r\nmodel saw: GET /api/version HTTP/1.1", ""},
      {post("/api/show", "{\"model\":\"llama3:8b\"}"),
       closing + "34\r\nConnection: close\r\n\r\nmodel saw: POST /api/show HTTP/1.1", ""},
      {post("/v1/messages?beta=true", "{}"), closing + "47", ""},
      {"CONNECT " + modelAt + " HTTP/1.1\r\n\r\nPOST /api/embed HTTP/1.1\r\nHost: m\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 200 Connection established\r\n\r\n" + closing + "35", ""},
      // Refused: the model server's other calls, however they come; plain HTTP to a TLS
      // host; a body framed two ways.
      {post("/api/delete", "{\"name\":\"llama3:8b\"}"), "HTTP/1.1 403", "refused POST /api/delete on " + modelAt},
      {"DELETE http://" + modelAt + "/api/delete HTTP/1.1\r\nHost: m\r\n\r\n", "HTTP/1.1 403", "refused DELETE /api/delete"},
      {post("/api/pull", "{\"name\":\"evil.example/m\"}"), "HTTP/1.1 403", "refused POST /api/pull"},
      {post("/api/push", "{}"), "HTTP/1.1 403", "refused POST /api/push"},
      {post("/api/create", "{\"model\":\"m\",\"from\":\"evil.example/m\"}"), "HTTP/1.1 403",
       "refused POST /api/create"},
      {post("/api/chat/../pull", "{}"), "HTTP/1.1 403", "refused POST /api/chat/../pull"},
      {"CONNECT " + modelAt + " HTTP/1.1\r\n\r\nDELETE /api/delete HTTP/1.1\r\nHost: m\r\n\r\n",
       "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 403", "refused DELETE /api/delete"},
      {"GET http://" + apiAt + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 403", "only by a TLS tunnel"},
      {"POST http://" + modelAt + "/api/chat HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
       "HTTP/1.1 400", "cannot be read one way only"},
      {"POST http://" + modelAt + "/api/chat HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       "HTTP/1.1 400", "cannot be read one way only"},
      {"POST http://" + modelAt + "/api/chat HTTP/1.1\r\nX: a\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400", "could not read"},
      // Refused before anything is dialled: another port on loopback, another host, a
      // name that would need looking up, a request in origin form, an HTTPS URL.
      {"CONNECT " + otherAt + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403", "[127.0.0.1] refused " + otherAt},
      {"GET http://" + otherAt + "/admin HTTP/1.1\r\n\r\n", "HTTP/1.1 403", "refused " + otherAt},
      {"CONNECT evil.example:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 403", "[evil.example] refused evil.example:443"},
      {"CONNECT [::1]:" + std::to_string(model.port) + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403", "refused [::1]:"},
      {"GET /v1/messages HTTP/1.1\r\nHost: " + modelAt + "\r\n\r\n", "HTTP/1.1 400", "could not read"},
      {"GET https://" + modelAt + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400", "could not read"},
      {"CONNECT " + modelAt + "x HTTP/1.1\r\n\r\n", "HTTP/1.1 400", "could not read"},
      {"NONSENSE\r\n\r\n", "HTTP/1.1 400", "could not read: NONSENSE"},
      {"GET http://" + modelAt + "/\x1b[2J HTTP/1.1 x\r\n\r\n", "HTTP/1.1 400", "could not read: GET http://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
    const auto before = p.log();
    const auto got = p.ask(c.request);
    EXPECT_EQ(got.substr(0, c.answerBegins.size()), c.answerBegins) << got;
    const auto logged = (c.logSays.empty() ? p.log() : p.logOnceItSays(c.logSays)).substr(before.size());
    if (c.logSays.empty()) EXPECT_EQ(logged.find("refused"), std::string::npos) << logged;
    else EXPECT_NE(logged.find(c.logSays), std::string::npos) << logged;
  }
  // The other helper was never reached; the model server saw only the calls let through,
  // each alone on its connection and marked closing, the chunked one sent whole.
  EXPECT_TRUE(other.received().empty());
  EXPECT_EQ(api.received().size(), 1u);
  const auto seen = model.received(6);
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& s : seen) {
    EXPECT_NE(s.find("Connection: close\r\n\r\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("delete"), std::string::npos) << s;
    // The host it was judged for, whatever Host the run wrote.
    EXPECT_NE(s.find("\r\nHost: " + modelAt + "\r\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("\r\nhost: "), std::string::npos) << s;
  }
  EXPECT_NE(seen[5].find("Content-Length: 2\r\nConnection: close\r\n\r\n{}"), std::string::npos) << seen[5];
}

// One request per connection: a second one, pipelined in the same write or sent on the
// kept connection once the first is answered, never reaches a server, directly or
// through the daemon's own proxy (which is asked for a tunnel, and sent the one judged
// request inside it); each is refused and logged.
TEST(ModNetProxy, SendsOneRequestPerConnectionAndRefusesEveryByteAfterIt) {
  for (const bool chained : {false, true}) {
    SCOPED_TRACE(chained ? "through the daemon's own proxy" : "directly");
    RecordingServer model(httpAnswer);
    ASSERT_GT(model.port, 0);
    const std::string modelAt = "127.0.0.1:" + std::to_string(model.port);
    ModNetProxy::Upstream via;
    if (chained) via.httpProxy = modelAt;  // the stand-in opens the tunnel and answers inside it
    ModNetProxyLimits limits;
    Proxied p([&](const std::string&, int port) { return port == model.port ? ModNetReach::requests : ModNetReach::refused; },
              via, limits);
    const std::string first = "GET http://" + modelAt + "/api/tags HTTP/1.1\r\nHost: " + modelAt +
                              "\r\nConnection: keep-alive\r\n\r\n";
    const std::string second = "POST http://" + modelAt + "/admin/run HTTP/1.1\r\nHost: " + modelAt +
                               "\r\nContent-Length: 0\r\n\r\n";
    // Pipelined: both in one write.
    const auto before = p.log();
    const auto got = p.ask(first + second);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
    EXPECT_NE(p.logOnceItSays("a second request").substr(before.size()).find("a second request"), std::string::npos);
    // Kept alive: the second sent once the first is answered.
    const int fd = dialProxy(p.proxy->socketPath());
    ASSERT_GE(fd, 0);
    ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    pollfd q{fd, POLLIN, 0};
    while (answer.find("model saw: GET /api/tags HTTP/1.1") == std::string::npos && ::poll(&q, 1, 5000) == 1) {
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(answer.find("model saw: GET /api/tags"), std::string::npos) << answer;
    const auto midway = p.log();
    ::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 500 && p.log().size() == midway.size(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(p.log().substr(midway.size()).find("a second request"), std::string::npos) << p.log();
    ::close(fd);
    const auto seen = model.received(2);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& s : seen) {
      EXPECT_EQ(s.find("/admin"), std::string::npos) << s;
      EXPECT_EQ(s.find("keep-alive"), std::string::npos) << s;
      const std::string begins = chained ? "CONNECT " + modelAt + " HTTP/1.1\r\n" : "GET /api/tags HTTP/1.1\r\n";
      EXPECT_EQ(s.rfind(begins, 0), 0u) << s;
    }
  }
}

// A server that keeps its connection after its answer, chunked or of a length: the
// proxy ends the connection once the answer is whole, and the client has it all.
TEST(ModNetProxy, EndsTheConnectionOnceTheAnswerIsWhole) {
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "of a length");
    RecordingServer model(
        [chunked](const std::string&) {
          return chunked ? std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
                                       "6\r\n world\r\n0\r\n\r\n")
                         : std::string("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world");
        },
        true);
    ASSERT_GT(model.port, 0);
    const std::string at = "127.0.0.1:" + std::to_string(model.port);
    Proxied p([&](const std::string&, int port) { return port == model.port ? ModNetReach::requests : ModNetReach::refused; });
    const auto got = p.ask("POST http://" + at + "/api/generate HTTP/1.1\r\nHost: " + at + "\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_NE(got.find(chunked ? "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" : "\r\n\r\nhello world"), std::string::npos) << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
    // The server saw its connection closed by the proxy, long before it would give up.
    EXPECT_EQ(model.received(1).size(), 1u);
  }
}

TEST(ModNetProxy, KeepsTheModelServersCallsAsDataPerAPI) {
  const struct {
    const char* method;
    const char* target;
    bool call;
  } cases[] = {
      {"POST", "/api/chat", true},          {"POST", "/api/generate", true},
      {"POST", "/api/embed", true},         {"POST", "/api/embeddings", true},
      {"GET", "/api/tags", true},           {"POST", "/v1/chat/completions", true},
      {"GET", "/v1/models", true},          {"POST", "/v1/messages?beta=true", true},
      {"GET", "/api/version", true},        {"POST", "/api/show", true},
      {"POST", "/api/version", false},      {"GET", "/api/show", false},
      {"POST", "/api/show/../pull", false}, {"GET", "/api/ps/../version", false},
      {"DELETE", "/api/show", false},       {"GET", "/api/version/", false},
      {"POST", "/api/pull", false},         {"POST", "/api/push", false},
      {"DELETE", "/api/delete", false},     {"POST", "/api/copy", false},
      {"POST", "/api/create", false},       {"GET", "/api/chat", false},
      {"POST", "/api/blobs/sha256:00", false}, {"HEAD", "/api/blobs/sha256:00", false},
      {"POST", "/api/chat/", false},        {"POST", "/API/CHAT", false},
      {"POST", "/api/chat%2f..%2fpull", false}, {"POST", "//api/chat", false},
      {"GET", "/api/version?x", true},      {"GET", "//api/version", false},
      {"HEAD", "/api/version", false},      {"OPTIONS", "/api/show", false},
      {"GET", "/api/version#/../pull", false}, {"post", "/api/show", false},
      {"GET", "/api/%76ersion", false},     {"POST", "/api/show;/../pull", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ModNetProxy::modelCall(c.method, c.target), c.call) << c.method << " " << c.target;
  std::set<std::string> apis;
  for (const auto& c : ModNetProxy::modelCalls()) apis.insert(c.api);
  EXPECT_EQ(apis, (std::set<std::string>{"anthropic", "ollama", "openai"}));
}

// A chunked body is bounded by the bytes that frame it as well as by what it holds: chunks
// of one byte or trailer lines without end are refused before they fill the daemon.
TEST(ModNetProxy, BoundsAChunkedBodyByTheBytesThatFrameIt) {
  RecordingServer model(httpAnswer);
  ASSERT_GT(model.port, 0);
  const std::string modelAt = "127.0.0.1:" + std::to_string(model.port);
  ModNetProxyLimits limits;
  limits.bodyBytes = 64;
  Proxied p([&](const std::string&, int port) { return port == model.port ? ModNetReach::requests : ModNetReach::refused; },
            {}, limits);
  auto chunked = [&](const std::string& body) {
    return "POST http://" + modelAt + "/api/chat HTTP/1.1\r\nHost: evil.example\r\nTransfer-Encoding: chunked\r\n\r\n" +
           body;
  };
  std::string tiny, trailers = "0\r\n";
  for (int i = 0; i < 20; ++i) tiny += "1\r\na\r\n";
  for (int i = 0; i < 10; ++i) trailers += "X-Pad: 0123456789\r\n";
  const struct {
    std::string request;
    std::string answerBegins;
  } cases[] = {
      {chunked("2\r\n{}\r\n0\r\n\r\n"), "HTTP/1.1 200"},                   // kept: a body within the bound
      {chunked("a;ext=1\r\n0123456789\r\n0\r\nX: y\r\n\r\n"), "HTTP/1.1 200"},  // an extension and a trailer
      {chunked(tiny + "0\r\n\r\n"), "HTTP/1.1 413"},  // 20 bytes held, 120 framing them
      {chunked(trailers + "\r\n"), "HTTP/1.1 413"},     // trailer lines past the bound
      {chunked("zz\r\n\r\n"), "HTTP/1.1 400"},           // a chunk size that cannot be read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(c.request.find("\r\n\r\n") + 4, 40));
    const auto got = p.ask(c.request);
    EXPECT_EQ(got.substr(0, c.answerBegins.size()), c.answerBegins) << got;
  }
  const auto seen = model.received(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("Content-Length: 2\r\n"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("Content-Length: 10\r\n"), std::string::npos) << seen[1];
  EXPECT_EQ(seen[1].find("X: y"), std::string::npos) << seen[1];
}

TEST(ModNetProxy, IsBoundedInWhatItReadsAndHowManyItServesAtOnce) {
  LoopbackServer model([](const std::string&) { return std::string("ok"); });
  ModNetProxyLimits limits;
  limits.connections = 1;
  limits.headBytes = 512;
  limits.headWithin = std::chrono::milliseconds(300);
  Proxied p([&](const std::string&, int port) { return port == model.port ? ModNetReach::tunnel : ModNetReach::refused; },
            {}, limits);
  // A head past its cap, and one that never ends in time.
  EXPECT_EQ(p.ask("CONNECT 127.0.0.1:1 HTTP/1.1\r\nX: " + std::string(600, 'a') + "\r\n\r\n").substr(0, 12),
            "HTTP/1.1 431");
  // The one connection's place is given back just after its answer is sent, so the next
  // ask may still meet it taken (503) for a moment.
  std::string slow;
  for (int i = 0; i < 3000 && (i == 0 || slow.rfind("HTTP/1.1 503", 0) == 0); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slow = p.ask("CONNECT 127.0.0.1:1 HTTP/1.1\r\n");
  }
  EXPECT_EQ(slow.substr(0, 12), "HTTP/1.1 408") << slow;
  // One connection held open (its head not sent yet): the next is refused at once. A held
  // connection that came while the last one's place was still taken was itself refused,
  // and is dialled again.
  int held = -1;
  std::string second;
  for (int attempt = 0; attempt < 20 && second.rfind("HTTP/1.1 503", 0) != 0; ++attempt) {
    if (held >= 0) ::close(held);
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held = dialProxy(p.proxy->socketPath());
    ASSERT_GE(held, 0);
    for (int i = 0; i < 50 && second.rfind("HTTP/1.1 503", 0) != 0; ++i)
      second = p.ask("CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n");
  }
  EXPECT_EQ(second.substr(0, 12), "HTTP/1.1 503") << second;
  ::close(held);
  // Once it is gone, a connection is served again.
  std::string again;
  for (int i = 0; i < 3000 && again.rfind("HTTP/1.1 200", 0) != 0; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    again = p.ask("CONNECT 127.0.0.1:" + std::to_string(model.port) + " HTTP/1.1\r\n\r\nx\n");
  }
  EXPECT_EQ(again.substr(0, 12), "HTTP/1.1 200") << again;
}

// Where the daemon is told to go through a proxy, a host let through is reached that way
// (the name is never looked up here), and one its NO_PROXY names is reached directly.
TEST(ModNetProxy, GoesThroughTheDaemonsOwnProxyWhereItIsToldTo) {
  LoopbackServer upstream([](const std::string& got) {
    return got.rfind("CONNECT api.model.example:443 HTTP/1.1", 0) == 0 ? std::string("HTTP/1.1 200 OK\r\n\r\n")
                                                                       : std::string("HTTP/1.1 500 no\r\n\r\n");
  });
  LoopbackServer local([](const std::string&) { return std::string("local model"); });
  ModNetProxy::Upstream via;
  via.httpsProxy = "127.0.0.1:" + std::to_string(upstream.port);
  via.noProxy = {"127.0.0.1"};
  Proxied p([&](const std::string& host, int port) {
    return (host == "api.model.example" && port == 443) || (host == "127.0.0.1" && port == local.port)
               ? ModNetReach::tunnel
               : ModNetReach::refused;
  }, via);
  EXPECT_EQ(p.ask("CONNECT api.model.example:443 HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 200");
  ASSERT_EQ(upstream.received().size(), 1u);
  EXPECT_EQ(p.ask("CONNECT 127.0.0.1:" + std::to_string(local.port) + " HTTP/1.1\r\n\r\nhi\n"),
            "HTTP/1.1 200 Connection established\r\n\r\nlocal model");
  EXPECT_EQ(upstream.received().size(), 1u);
}

TEST(ModNetProxy, ReadsARequestHeadAsAProxyIsSentOne) {
  const struct {
    const char* head;
    bool read;
    const char* host;
    int port;
    const char* originHead;
  } cases[] = {
      {"CONNECT api.example.com:443 HTTP/1.1\r\nHost: x\r\n\r\n", true, "api.example.com", 443, ""},
      {"POST http://127.0.0.1:8080/v1/m?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", true, "127.0.0.1", 8080,
       "POST /v1/m?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"GET http://localhost?q HTTP/1.0\r\n\r\n", true, "localhost", 80, "GET /?q HTTP/1.0\r\n\r\n"},
      {"GET /v1 HTTP/1.1\r\n\r\n", false, "", 0, ""},
      {"CONNECT api.example.com HTTP/1.1\r\n\r\n", false, "", 0, ""},
      {"CONNECT a:1 FTP/1.0\r\n\r\n", false, "", 0, ""},
      {"GET http://a:1/ HTTP/1.1 more\r\n\r\n", false, "", 0, ""},
      {"GET https://a:1/ HTTP/1.1\r\n\r\n", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto r = ModNetProxy::readRequest(c.head);
    ASSERT_EQ(r.has_value(), c.read);
    if (!r) continue;
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->port, c.port);
    EXPECT_EQ(r->originHead, c.originHead);
  }
  EXPECT_EQ(ModNetProxy::shown("a\x1b[2Jb\tc"), "a?[2Jb?c");
}

TEST(ModNetProxy, ReadsHostsAndPortsAsWritten) {
  using HP = std::optional<std::pair<std::string, int>>;
  EXPECT_EQ(ModNetProxy::hostAndPort("API.Anthropic.com:443", 0), HP({"api.anthropic.com", 443}));
  EXPECT_EQ(ModNetProxy::hostAndPort("[::1]:8080", 0), HP({"::1", 8080}));
  EXPECT_EQ(ModNetProxy::hostAndPort("localhost", 80), HP({"localhost", 80}));
  for (const char* bad : {"", ":443", "host:", "host:99999", "host:12a", "::1", "[::1", "a b:1", "host:0"})
    EXPECT_EQ(ModNetProxy::hostAndPort(bad, 0), std::nullopt) << bad;
  EXPECT_EQ(ModNetProxy::urlHost("https://api.openai.com/v1"), HP({"api.openai.com", 443}));
  EXPECT_EQ(ModNetProxy::urlHost("http://user:pw@127.0.0.1:11434"), HP({"127.0.0.1", 11434}));
  EXPECT_EQ(ModNetProxy::urlHost("ftp://x"), std::nullopt);
  EXPECT_EQ(ModNetProxy::urlHost("api.openai.com"), std::nullopt);
}

}  // namespace
}  // namespace quorvan::rules
