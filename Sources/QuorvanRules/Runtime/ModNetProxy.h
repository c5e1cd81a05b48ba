// ModNetProxy: a mod run's one way to the network. A run's sandbox has a network
// namespace of its own (no interface but its own loopback, no abstract socket of the
// computer's); a forwarder inside it listens on the sandbox's loopback, where the
// agent's proxy variables point, and hands each connection to this proxy through a Unix
// socket bound in. The proxy, outside, speaks HTTP CONNECT (and plain-HTTP requests in
// absolute form, for a model server on this computer), lets through only the hosts the
// `allowed` check names for the run's agent, and refuses every other, logging the host
// it refused. Where the daemon itself is told to go through a proxy (HTTPS_PROXY,
// HTTP_PROXY, NO_PROXY in its environment), the connections it lets through go that way
// too.
//
// Bounded: a few dozen connections at once (one more is refused with 503), a request
// head of at most 16 KiB read within a few seconds, an upstream connect within a few
// seconds, a tunnel idle for minutes closed. One accept thread and one thread per
// connection, all owned and joined by the object. Safe from any thread; its callbacks
// are called from its own threads.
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
  // Whether the run's agent may reach this host and port (host as asked: lower-cased, an
  // IPv6 address without its brackets).
  using Allowed = std::function<bool(const std::string& host, int port)>;
  using Log = std::function<void(const std::string& line)>;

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
  };
  static std::optional<Request> readRequest(const std::string& head);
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
