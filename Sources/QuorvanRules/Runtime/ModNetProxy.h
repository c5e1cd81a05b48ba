// ModNetProxy: a mod run's one way to the network. A run's sandbox has a network
// namespace of its own (no interface but its own loopback, no abstract socket of the
// computer's); a forwarder inside it listens on the sandbox's loopback, where the
// agent's proxy variables point, and hands each connection to this proxy through a Unix
// socket bound in. The proxy, outside, judges every request it is sent:
//   - a tunnel (CONNECT) goes on only to an allowed host's TLS port, where what passes
//     is encrypted end to end and cannot be judged further;
//   - a model server spoken to in plain HTTP (one on this computer, mostly) is reached
//     by judged requests only, whether they come in absolute form or inside a CONNECT:
//     one request per connection (sent on with "Connection: close", the answer marked so
//     too, every byte after the request's end refused), and only the inference calls an
//     agent makes (chat, generate, embed, the model list), as the table of calls per API
//     says; its pull, push, delete, copy and create are refused;
//   - every other host, port, call or byte is refused and logged, the host named.
// Where the daemon itself is told to go through a proxy (HTTPS_PROXY, HTTP_PROXY,
// NO_PROXY in its environment), the connections it lets through go that way as tunnels
// only: a judged plain-HTTP request is sent inside a tunnel the daemon's proxy opens, so
// that proxy never relays bytes of the run's own.
//
// Bounded: a few dozen connections at once (one more is refused with 503), a request
// head of at most 16 KiB read within a few seconds, a body of at most 32 MiB, an
// upstream connect within a few seconds, a connection idle for minutes closed. One
// accept thread and one thread per connection, all owned and joined by the object. Safe
// from any thread; its callbacks are called from its own threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::rules {

// How much a proxy takes on at once, and how long it waits.
struct ModNetProxyLimits {
  std::size_t connections = 32;
  std::size_t headBytes = 16 * 1024;
  std::chrono::milliseconds headWithin{10000};
  std::chrono::milliseconds connectWithin{10000};
  std::chrono::milliseconds idle{300000};
  std::size_t bodyBytes = 32u << 20;
  // How long the proxy waits, once its answer is sent, for a client to close its end:
  // what it sends in that time is refused and logged (a second request on a connection
  // it was told is closed).
  std::chrono::milliseconds linger{2000};
};

// How far a run's agent may reach a host and port: not at all; by a tunnel (an API host
// on its TLS port); or by judged requests only (a model server in plain HTTP).
enum class ModNetReach { refused, tunnel, requests };

// One call of a model server's API a run's agent may make: the API it belongs to, its
// method and its path (the query is not judged).
struct ModModelCall {
  const char* api;
  const char* method;
  const char* path;
};

class ModNetProxy {
 public:
  using Limits = ModNetProxyLimits;
  // A proxy to go through, as the daemon's environment names it.
  struct Upstream {
    std::string httpsProxy;  // host:port for CONNECT; empty: direct
    std::string httpProxy;   // host:port for plain-HTTP requests; empty: direct
    std::vector<std::string> noProxy;  // hosts (or ".suffix"es) reached directly all the same
    // From HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy and NO_PROXY/no_proxy.
    static Upstream fromEnvironment();
  };
  // How far the run's agent may reach this host and port (host as asked: lower-cased, an
  // IPv6 address without its brackets).
  using Allowed = std::function<ModNetReach(const std::string& host, int port)>;
  // One line for the daemon's log: the host it is about (empty when none could be read)
  // and whether it says a refusal.
  using Log = std::function<void(const std::string& host, bool refusal, const std::string& line)>;

  // Listens on the Unix socket at `socketPath` (made anew, mode 0600). `trouble` says why
  // it could not.
  ModNetProxy(std::string socketPath, Allowed allowed, Log log, Upstream upstream = {}, Limits limits = {});
  ~ModNetProxy();
  ModNetProxy(const ModNetProxy&) = delete;
  ModNetProxy& operator=(const ModNetProxy&) = delete;

  const std::string& socketPath() const { return path_; }
  // Why the proxy does not listen; empty while it does.
  const std::string& trouble() const { return trouble_; }

  // A request head as a run's agent sends it: a tunnel (CONNECT host:port) or a plain-HTTP
  // request in absolute form, with the head to send the server itself (origin form);
  // none when it is neither.
  struct Request {
    bool tunnel = false;
    std::string host;
    int port = 0;
    std::string originHead;  // plain HTTP only
    std::string method;
    std::string target;  // plain HTTP: the origin form (path and query)
  };
  static std::optional<Request> readRequest(const std::string& head);

  // The calls a model server spoken to in plain HTTP is asked, per API; every other is
  // refused.
  static const std::vector<ModModelCall>& modelCalls();
  // Whether `method` on `target` (origin form; its query is not judged) is one of them.
  static bool modelCall(const std::string& method, const std::string& target);
  // Text from a run, as a log line shows it: control characters as "?".
  static std::string shown(const std::string& text);

  // "host:port" (or "[v6]:port") split, the port `fallback` when none is written; none
  // when it cannot be read.
  static std::optional<std::pair<std::string, int>> hostAndPort(const std::string& text, int fallback);
  // The host and port of a URL ("https://api.example.com/v1" → api.example.com, 443).
  static std::optional<std::pair<std::string, int>> urlHost(const std::string& url);

 private:
  void acceptLoop();
  void serve(int client);
  // One judged plain-HTTP request to a model server: `head` in origin form, `rest` what
  // came after it.
  void serveRequest(int client, const std::string& host, int port, const std::string& head, std::string rest);
  // A connection to host:port, directly or as a tunnel through the daemon's own proxy;
  // -1 (the client answered and the trouble logged) when none was made.
  int open(int client, const std::string& host, int port, const std::string& via);
  void say(const std::string& host, bool refusal, const std::string& line) const;

  std::string path_;
  Allowed allowed_;
  Log log_;
  Upstream upstream_;
  Limits limits_;
  std::string trouble_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::mutex lock_;  // guards workers_ and clients_
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    int client = -1;
  };
  std::list<Worker> workers_;
  std::thread acceptor_;
};

}  // namespace quorvan::rules
