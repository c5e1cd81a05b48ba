// A mod run's proxy over real sockets: a client on its Unix socket asks for hosts on
// loopback; what the allow-list names passes (a CONNECT tunnel, a plain-HTTP request in
// absolute form, a tunnel through the daemon's own proxy), every other is refused and
// logged; heads too long, too many connections at once and unreadable requests are
// refused too. Every connection made here is to a loopback address.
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
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanRules/Runtime/ModNetProxy.h"

namespace quorvan::rules {
namespace {

// A TCP server on 127.0.0.1 that answers each connection through `reply` with what it
// received (up to the first blank line, or the first chunk), until destroyed.
struct LoopbackServer {
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex lock;  // guards seen
  std::vector<std::string> seen;
  explicit LoopbackServer(std::function<std::string(const std::string&)> reply) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port = ntohs(addr.sin_port);
    thread = std::thread([this, reply] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        std::string got;
        char buf[4096];
        pollfd q{c, POLLIN, 0};
        while (got.find("\n") == std::string::npos && ::poll(&q, 1, 2000) == 1) {
          const auto n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        {
          std::lock_guard<std::mutex> hold(lock);
          seen.push_back(got);
        }
        const auto out = reply(got);
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~LoopbackServer() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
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
        [this](const std::string& line) {
          std::lock_guard<std::mutex> hold(lock);
          lines.push_back(line);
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
};

TEST(ModNetProxy, LetsThroughOnlyTheHostsItIsToldAndRefusesAndLogsEveryOther) {
  LoopbackServer model([](const std::string& got) { return "model saw: " + got.substr(0, got.find('\r')); });
  LoopbackServer other([](const std::string&) { return std::string("other answered"); });
  ASSERT_GT(model.port, 0);
  ASSERT_GT(other.port, 0);
  const std::string modelAt = "127.0.0.1:" + std::to_string(model.port);
  Proxied p([&](const std::string& host, int port) { return host == "127.0.0.1" && port == model.port; });
  ASSERT_TRUE(p.proxy->trouble().empty()) << p.proxy->trouble();
  struct Case {
    std::string request;
    std::string answerBegins;  // what the client reads first
    std::string logSays;       // empty: nothing logged
  };
  const std::string otherAt = "127.0.0.1:" + std::to_string(other.port);
  const Case cases[] = {
      // Let through: a tunnel to the model's host, and a plain-HTTP request to it, sent on
      // in origin form.
      {"CONNECT " + modelAt + " HTTP/1.1\r\nHost: " + modelAt + "\r\n\r\nhello\n",
       "HTTP/1.1 200 Connection established\r\n\r\nmodel saw: hello", ""},
      {"POST http://" + modelAt + "/v1/messages HTTP/1.1\r\nHost: " + modelAt + "\r\n\r\n",
       "model saw: POST /v1/messages HTTP/1.1", ""},
      // Refused before anything is dialled: another port on loopback, another host, a
      // name that would need looking up, a request in origin form, an HTTPS URL.
      {"CONNECT " + otherAt + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403", "refused " + otherAt},
      {"GET http://" + otherAt + "/admin HTTP/1.1\r\n\r\n", "HTTP/1.1 403", "refused " + otherAt},
      {"CONNECT evil.example:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 403", "refused evil.example:443"},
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
    const auto logged = p.log().substr(before.size());
    if (c.logSays.empty()) EXPECT_EQ(logged.find("refused"), std::string::npos) << logged;
    else EXPECT_NE(logged.find(c.logSays), std::string::npos) << logged;
  }
  // The other helper was never reached.
  EXPECT_TRUE(other.received().empty());
  EXPECT_EQ(model.received().size(), 2u);
}

TEST(ModNetProxy, IsBoundedInWhatItReadsAndHowManyItServesAtOnce) {
  LoopbackServer model([](const std::string&) { return std::string("ok"); });
  ModNetProxyLimits limits;
  limits.connections = 1;
  limits.headBytes = 512;
  limits.headWithin = std::chrono::milliseconds(300);
  Proxied p([&](const std::string&, int port) { return port == model.port; }, {}, limits);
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
    return (host == "api.model.example" && port == 443) || (host == "127.0.0.1" && port == local.port);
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
