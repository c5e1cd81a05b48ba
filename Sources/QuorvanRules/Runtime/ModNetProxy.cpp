#include "QuorvanRules/Runtime/ModNetProxy.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "QuorvanFoundations/Text.h"

namespace quorvan::rules {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
bool sendAll(int fd, const std::string& s) { return sendAll(fd, s.data(), s.size()); }

void answer(int fd, const char* status) {
  sendAll(fd, std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Reads a request or response head (up to and with its blank line) within the bound;
// what came after it stays in `rest`. None when it did not come whole in time.
enum class Head { whole, tooLong, late, closed };
Head readHead(int fd, std::size_t cap, Clock::time_point deadline, std::string& head, std::string& rest,
              std::string got = {}) {
  char buf[4096];
  while (true) {
    const auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (end + 4 > cap) return Head::tooLong;
      head = got.substr(0, end + 4);
      rest = got.substr(end + 4);
      return Head::whole;
    }
    if (got.size() >= cap) return Head::tooLong;
    pollfd p{fd, POLLIN, 0};
    const int left = msLeft(deadline);
    if (left == 0) return Head::late;
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Head::late;
    if (r < 0) return Head::closed;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Head::closed;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// A TCP connection to host:port within the bound; -1 with `why` when none was made.
int dial(const std::string& host, int port, Clock::time_point deadline, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0) {
    why = std::string("the name could not be looked up: ") + ::gai_strerror(e);
    return -1;
  }
  int out = -1;
  for (auto* ai = found; ai && out < 0; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = std::strerror(errno);
      ::close(fd);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, msLeft(deadline)) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      why = err ? std::strerror(err) : "no answer in time";
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out = fd;
  }
  ::freeaddrinfo(found);
  return out;
}

// Copies both ways until either side ends, or neither says anything for `idle`.
void relay(int a, int b, std::chrono::milliseconds idle, const std::atomic<bool>& stopping) {
  char buf[65536];
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stopping) {
    const int r = ::poll(p, 2, static_cast<int>(idle.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !sendAll(p[1 - i].fd, buf, static_cast<std::size_t>(n))) return;
    }
  }
}

// A head's header lines (after its first line), each as name (lower-cased) and value
// (trimmed); none when a line is not a header.
std::optional<std::vector<std::pair<std::string, std::string>>> headerLines(const std::string& head) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = head.find("\r\n");
  if (at == std::string::npos) return std::nullopt;
  at += 2;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    // A lone line feed or carriage return, or another control character: a head that
    // another server could split into more lines than this one reads.
    for (const char c : line)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
    const auto colon = line.find(':');
    // No folded line, no blank before the colon: a head two servers could read apart.
    if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t' || line[colon - 1] == ' ' ||
        line[colon - 1] == '\t')
      return std::nullopt;
    out.emplace_back(text::lower(line.substr(0, colon)),
                     std::string(text::trimmed(std::string_view(line).substr(colon + 1), text::Trim::spacesAndTabs)));
  }
  return out;
}

// Headers that say how a connection is kept or framed: the proxy sets its own.
bool hopByHop(const std::string& name) {
  for (const char* n : {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "transfer-encoding",
                        "content-length", "expect", "te", "trailer", "upgrade"})
    if (name == n) return true;
  return false;
}

// Where a chunked body ends, fed as it comes: how many of the bytes fed belong to it;
// its data, as one, added to `data` where one is given.
struct ChunkedEnd {
  enum class At { size, data, dataEnd, trailer } at = At::size;
  std::string line;
  std::uint64_t left = 0;
  bool done = false, bad = false;
  std::string* data = nullptr;
  std::size_t feed(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !done && !bad) {
      switch (at) {
        case At::size: {
          const char c = p[i++];
          if (c != '\n') {
            line += c;
            bad = line.size() > 1024;
            break;
          }
          std::string size = line.substr(0, line.find_first_of(";\r"));
          line.clear();
          if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            bad = true;
            break;
          }
          left = std::stoull(size, nullptr, 16);
          at = left == 0 ? At::trailer : At::data;
          break;
        }
        case At::data: {
          const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, n - i));
          if (data) data->append(p + i, take);
          i += take;
          left -= take;
          if (left == 0) {
            at = At::dataEnd;
            left = 2;
          }
          break;
        }
        case At::dataEnd:
          ++i;
          if (--left == 0) at = At::size;
          break;
        case At::trailer: {
          const char c = p[i++];
          if (c != '\n') {
            line += c;
            bad = line.size() > 16384;
            break;
          }
          done = line.empty() || line == "\r";
          line.clear();
          break;
        }
      }
    }
    return i;
  }
};

bool noProxyFor(const std::vector<std::string>& list, const std::string& host) {
  for (const auto& entry : list) {
    if (entry == "*" || entry == host) return true;
    const std::string suffix = entry[0] == '.' ? entry : "." + entry;
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::pair<std::string, int>> ModNetProxy::hostAndPort(const std::string& text, int fallback) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      port = text.substr(close + 2);
    }
  } else {
    const auto colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') != colon) return std::nullopt;  // a bare IPv6 address
    host = colon == std::string::npos ? text : text.substr(0, colon);
    if (colon != std::string::npos) port = text.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (const char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_'))
      return std::nullopt;
  int number = fallback;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    number = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
  }
  if (number <= 0 || number > 65535) return std::nullopt;
  return std::make_pair(text::lower(host), number);
}

std::optional<std::pair<std::string, int>> ModNetProxy::urlHost(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  const std::string kind = text::lower(url.substr(0, scheme));
  const int fallback = kind == "https" ? 443 : kind == "http" ? 80 : 0;
  if (fallback == 0) return std::nullopt;
  std::string authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  return hostAndPort(authority, fallback);
}

std::optional<ModNetProxy::Request> ModNetProxy::readRequest(const std::string& head) {
  const auto lineEnd = head.find("\r\n");
  if (lineEnd == std::string::npos) return std::nullopt;
  const std::string line = head.substr(0, lineEnd);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return std::nullopt;
  const std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                    version = line.substr(sp2 + 1);
  if (method.empty() || version.rfind("HTTP/1.", 0) != 0) return std::nullopt;
  Request out;
  out.tunnel = method == "CONNECT";
  std::optional<std::pair<std::string, int>> where;
  if (out.tunnel) {
    where = hostAndPort(target, 0);
  } else if (text::lower(target.substr(0, 7)) == "http://") {
    where = urlHost(target);
    // Sent on to the server itself in origin form: the path and query, never the host.
    const auto pathAt = target.find_first_of("/?#", 7);
    std::string origin = pathAt == std::string::npos ? "/" : target.substr(pathAt);
    if (origin[0] != '/') origin = "/" + origin;
    out.originHead = method + " " + origin + " " + version + head.substr(lineEnd);
    out.target = origin;
  }
  out.method = method;
  if (!where) return std::nullopt;
  out.host = where->first;
  out.port = where->second;
  return out;
}

std::string ModNetProxy::shown(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

ModNetProxy::Upstream ModNetProxy::Upstream::fromEnvironment() {
  auto env = [](const char* upper, const char* lower) {
    const char* v = std::getenv(upper);
    if (!v || !*v) v = std::getenv(lower);
    return std::string(v ? v : "");
  };
  auto proxyHost = [](const std::string& url) -> std::string {
    const auto at = urlHost(url.find("://") == std::string::npos ? "http://" + url : url);
    return at ? (at->first.find(':') != std::string::npos ? "[" + at->first + "]" : at->first) + ":" +
                    std::to_string(at->second)
              : "";
  };
  Upstream u;
  if (const auto v = env("HTTPS_PROXY", "https_proxy"); !v.empty()) u.httpsProxy = proxyHost(v);
  if (const auto v = env("HTTP_PROXY", "http_proxy"); !v.empty()) u.httpProxy = proxyHost(v);
  const std::string list = env("NO_PROXY", "no_proxy");
  for (std::size_t from = 0; from <= list.size();) {
    auto to = list.find(',', from);
    if (to == std::string::npos) to = list.size();
    const std::string entry = text::lower(text::trimmed(std::string_view(list).substr(from, to - from)));
    if (!entry.empty()) u.noProxy.push_back(entry);
    from = to + 1;
  }
  return u;
}

ModNetProxy::ModNetProxy(std::string socketPath, Allowed allowed, Log log, Upstream upstream, Limits limits)
    : path_(std::move(socketPath)),
      allowed_(std::move(allowed)),
      log_(std::move(log)),
      upstream_(std::move(upstream)),
      limits_(limits) {
  sockaddr_un addr{};
  if (path_.empty() || path_.size() >= sizeof addr.sun_path) {
    trouble_ = "its socket's path is too long for a Unix socket (" + path_ + ")";
    return;
  }
  ::unlink(path_.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size());
  const mode_t mask = ::umask(0177);
  const bool bound = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(listener_, 64) == 0;
  ::umask(mask);
  if (!bound || ::pipe2(wake_, O_CLOEXEC) != 0) {
    trouble_ = "its socket could not be made at " + path_ + ": " + std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ModNetProxy::~ModNetProxy() {
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] const auto n = ::write(wake_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& w : workers_)
      if (w.client >= 0) ::shutdown(w.client, SHUT_RDWR);
  }
  for (auto& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  for (const int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void ModNetProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    if (workers_.size() >= limits_.connections) {
      answer(client, "503 Too many connections at once");
      ::close(client);
      say("", false, "refused a connection: " + std::to_string(limits_.connections) + " are open already");
      continue;
    }
    auto& w = workers_.emplace_back();
    w.client = client;
    w.thread = std::thread([this, &w, client] {
      serve(client);
      {
        std::lock_guard<std::mutex> inner(lock_);
        w.client = -1;
      }
      ::close(client);
      w.done = true;
    });
  }
}

void ModNetProxy::say(const std::string& host, bool refusal, const std::string& line) const {
  if (log_) log_(host, refusal, line);
}

const std::vector<ModModelCall>& ModNetProxy::modelCalls() {
  // The calls the agents routed to a model server make, and nothing that changes which
  // models it holds or makes it fetch from, or send to, another host. The version and a
  // model's details are read-only; an agent's local mode asks for them before it chats.
  static const std::vector<ModModelCall> calls{
      {"ollama", "POST", "/api/chat"},
      {"ollama", "POST", "/api/generate"},
      {"ollama", "POST", "/api/embed"},
      {"ollama", "POST", "/api/embeddings"},
      {"ollama", "GET", "/api/tags"},
      {"ollama", "GET", "/api/version"},
      {"ollama", "POST", "/api/show"},
      {"openai", "POST", "/v1/chat/completions"},
      {"openai", "POST", "/v1/completions"},
      {"openai", "POST", "/v1/responses"},
      {"openai", "POST", "/v1/embeddings"},
      {"openai", "GET", "/v1/models"},
      {"anthropic", "POST", "/v1/messages"},
      {"anthropic", "POST", "/v1/messages/count_tokens"},
  };
  return calls;
}

bool ModNetProxy::modelCall(const std::string& method, const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  for (const auto& c : modelCalls())
    if (method == c.method && path == c.path) return true;
  return false;
}

int ModNetProxy::open(int client, const std::string& host, int port, const std::string& via) {
  const std::string named = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  const bool chained = !via.empty() && !noProxyFor(upstream_.noProxy, host);
  const auto connectBy = Clock::now() + limits_.connectWithin;
  std::string why;
  int server = -1;
  if (chained) {
    if (const auto proxy = hostAndPort(via, 80)) server = dial(proxy->first, proxy->second, connectBy, why);
    else why = "the proxy " + via + " could not be read";
  } else {
    server = dial(host, port, connectBy, why);
  }
  if (server < 0) {
    answer(client, "502 Bad Gateway");
    say(host, false, "could not reach " + named + (chained ? " through " + via : "") + ": " + why);
    return -1;
  }
  if (chained) {
    // The daemon's proxy is asked for a tunnel, and nothing else: no byte of the run's
    // goes to it before it has opened one.
    std::string upHead, upRest;
    const bool ready = sendAll(server, "CONNECT " + named + " HTTP/1.1\r\nHost: " + named + "\r\n\r\n") &&
                       readHead(server, limits_.headBytes, connectBy, upHead, upRest) == Head::whole &&
                       (upHead.rfind("HTTP/1.1 200", 0) == 0 || upHead.rfind("HTTP/1.0 200", 0) == 0) &&
                       upRest.empty();
    if (!ready) {
      ::close(server);
      answer(client, "502 Bad Gateway");
      say(host, false, "the proxy " + via + " did not open a tunnel to " + named);
      return -1;
    }
  }
  return server;
}

void ModNetProxy::serve(int client) {
  std::string head, rest;
  const auto headBy = Clock::now() + limits_.headWithin;
  switch (readHead(client, limits_.headBytes, headBy, head, rest)) {
    case Head::whole: break;
    case Head::tooLong: answer(client, "431 Request Header Fields Too Large"); return;
    case Head::late: answer(client, "408 Request Timeout"); return;
    case Head::closed: return;
  }
  const auto request = readRequest(head);
  if (!request) {
    answer(client, "400 Bad Request");
    say("", true, "refused a request it could not read: " + shown(head.substr(0, std::min<std::size_t>(head.find("\r\n"), 200))));
    return;
  }
  const std::string& host = request->host;
  const int port = request->port;
  const std::string named = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  const ModNetReach reach = allowed_ ? allowed_(host, port) : ModNetReach::refused;
  if (reach == ModNetReach::refused) {
    answer(client, "403 Forbidden");
    say(host, true, "refused " + named + ": not a host this run's agent needs for its model");
    return;
  }
  if (request->tunnel && reach == ModNetReach::tunnel) {
    const int server = open(client, host, port, upstream_.httpsProxy);
    if (server < 0) return;
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && (rest.empty() || sendAll(server, rest)))
      relay(client, server, limits_.idle, stopping_);
    ::close(server);
    return;
  }
  if (!request->tunnel && reach == ModNetReach::tunnel) {
    answer(client, "403 Forbidden");
    say(host, true, "refused plain HTTP to " + named + ": this run's agent reaches it only by a TLS tunnel");
    return;
  }
  if (request->tunnel) {
    // A tunnel to a model server spoken to in plain HTTP: opened, and the one request
    // sent inside it judged as any other.
    if (!sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    std::string inner, innerRest;
    switch (readHead(client, limits_.headBytes, Clock::now() + limits_.headWithin, inner, innerRest, rest)) {
      case Head::whole: break;
      case Head::tooLong: answer(client, "431 Request Header Fields Too Large"); return;
      case Head::late: answer(client, "408 Request Timeout"); return;
      case Head::closed: return;
    }
    serveRequest(client, host, port, inner, std::move(innerRest));
    return;
  }
  serveRequest(client, host, port, request->originHead, std::move(rest));
}

void ModNetProxy::serveRequest(int client, const std::string& host, int port, const std::string& head,
                               std::string rest) {
  const std::string named = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  // The request line, in origin form.
  const auto lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  const auto headers = headerLines(head);
  const bool plain = std::none_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (!plain || sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos || line[sp1 + 1] != '/' ||
      line.compare(sp2 + 1, 7, "HTTP/1.") != 0 || !headers) {
    answer(client, "400 Bad Request");
    say(host, true, "refused a request to " + named + " it could not read: " + shown(line.substr(0, 200)));
    return;
  }
  const std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (!modelCall(method, target)) {
    answer(client, "403 Forbidden");
    say(host, true, "refused " + shown(method) + " " + shown(target.substr(0, 200)) + " on " + named +
                        ": not a call this run's agent makes to its model");
    return;
  }
  // The body's length, read one way only: a request two servers could frame apart is
  // refused.
  std::optional<std::size_t> length;
  bool chunked = false, expectContinue = false, bad = false;
  for (const auto& [name, value] : *headers) {
    if (name == "content-length") {
      if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) bad = true;
      else if (const std::size_t n = std::stoull(value); length && *length != n) bad = true;
      else length = n;
    } else if (name == "transfer-encoding") {
      if (text::lower(value) != "chunked" || chunked) bad = true;
      chunked = true;
    } else if (name == "expect") {
      expectContinue = text::lower(value) == "100-continue";
    }
  }
  if (bad || (chunked && length)) {
    answer(client, "400 Bad Request");
    say(host, true, "refused " + method + " " + shown(target.substr(0, 200)) + " on " + named +
                        ": its body's length cannot be read one way only");
    return;
  }
  if (length && *length > limits_.bodyBytes) {
    answer(client, "413 Content Too Large");
    say(host, true, "refused " + method + " " + shown(target.substr(0, 200)) + " on " + named + ": a body of " +
                        std::to_string(*length) + " bytes");
    return;
  }
  if (expectContinue && !sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n")) return;
  // The whole body, then anything past it refused. A chunked body is bounded as it comes
  // in, by what it holds and by the bytes that frame it (a run sending chunks of one byte,
  // or trailer lines without end, keeps no more here than a body of the bound).
  std::string body;
  std::size_t framed = 0;
  ChunkedEnd sent;
  sent.data = &body;
  char buf[65536];
  while (true) {
    if (!chunked && rest.size() >= length.value_or(0)) {
      body = std::move(rest);
      rest = body.substr(length.value_or(0));
      body.resize(length.value_or(0));
      break;
    }
    if (chunked) {
      const std::size_t used = sent.feed(rest.data(), rest.size());
      framed += used;
      rest.erase(0, used);
      if (sent.bad || body.size() > limits_.bodyBytes || framed > limits_.bodyBytes) {
        answer(client, sent.bad ? "400 Bad Request" : "413 Content Too Large");
        say(host, true, "refused " + method + " " + shown(target.substr(0, 200)) + " on " + named +
                            (sent.bad ? ": its chunked body cannot be read"
                                      : ": a chunked body past " + std::to_string(limits_.bodyBytes) + " bytes"));
        return;
      }
      if (sent.done) break;
    }
    pollfd p{client, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(limits_.idle.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.append(buf, static_cast<std::size_t>(n));
  }
  if (!rest.empty())
    say(host, true, "refused " + std::to_string(rest.size()) + " bytes sent after a request's end to " + named +
                        " (a second request on one connection)");

  // Sent on: the request line, its own headers, the host it was judged for (never a Host
  // of the run's, which a server behind one address could read as another site), its
  // length and "Connection: close".
  std::string out = line + "\r\n";
  for (const auto& [name, value] : *headers)
    if (!hopByHop(name) && name != "host") out += name + ": " + value + "\r\n";
  out += "Host: " + named + "\r\n";
  if (length || chunked) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  const std::string via = upstream_.httpProxy.empty() ? upstream_.httpsProxy : upstream_.httpProxy;
  const int server = open(client, host, port, via);
  if (server < 0) return;
  std::string answerHead, answerRest;
  bool ok = sendAll(server, out) && sendAll(server, body);
  // The answer's head, marked as closing the connection (a model may think for minutes
  // before its first byte).
  for (int informational = 0; ok && informational < 4; ++informational) {
    ok = readHead(server, limits_.headBytes, Clock::now() + limits_.idle, answerHead, answerRest, answerRest) ==
             Head::whole &&
         answerHead.size() >= 12 && answerHead.rfind("HTTP/1.", 0) == 0;
    if (!ok || answerHead.compare(9, 1, "1") != 0) break;
  }
  const auto answerHeaders = ok ? headerLines(answerHead) : std::nullopt;
  if (!answerHeaders) {
    ::close(server);
    answer(client, "502 Bad Gateway");
    say(host, false, "could not read the answer of " + named + " to " + method + " " + shown(target.substr(0, 200)));
    return;
  }
  std::string back = answerHead.substr(0, answerHead.find("\r\n") + 2);
  for (const auto& [name, value] : *answerHeaders)
    if (name != "connection" && name != "keep-alive") back += name + ": " + value + "\r\n";
  back += "Connection: close\r\n\r\n";
  // The answer's body, as its head frames it (its length, its chunks, or until the
  // server ends it): a server that keeps the connection all the same is not waited on.
  const int status = std::atoi(answerHead.substr(9, 3).c_str());
  std::optional<std::uint64_t> bodyLeft;
  std::optional<ChunkedEnd> chunks;
  for (const auto& [name, value] : *answerHeaders) {
    if (name == "transfer-encoding" && text::lower(value).find("chunked") != std::string::npos) chunks.emplace();
    else if (name == "content-length" && !value.empty() && value.size() <= 15 &&
             value.find_first_not_of("0123456789") == std::string::npos)
      bodyLeft = std::stoull(value);
  }
  if (chunks) bodyLeft.reset();
  if (method == "HEAD" || status == 204 || status == 304) {
    chunks.reset();
    bodyLeft = 0;
  }
  bool whole = false;
  // Sends what of `n` bytes belongs to the answer; `whole` once it has all been sent.
  auto sendBody = [&](const char* data, std::size_t n) {
    std::size_t take = n;
    if (chunks) {
      take = chunks->feed(data, n);
      whole = chunks->done || chunks->bad;
    } else if (bodyLeft) {
      take = static_cast<std::size_t>(std::min<std::uint64_t>(*bodyLeft, n));
      *bodyLeft -= take;
      whole = *bodyLeft == 0;
    }
    return take == 0 || sendAll(client, data, take);
  };
  ok = sendAll(client, back) && sendBody(answerRest.data(), answerRest.size());
  if (bodyLeft && *bodyLeft == 0) whole = true;
  // What the client sends meanwhile, or once the answer is whole, is refused.
  bool refusedMore = false;
  auto refuseMore = [&](std::size_t n) {
    if (!refusedMore)
      say(host, true, "refused " + std::to_string(n) + " bytes sent after a request's end to " + named +
                          " (a second request on one connection)");
    refusedMore = true;
  };
  pollfd p[2] = {{server, POLLIN, 0}, {client, POLLIN, 0}};
  while (ok && !whole && !stopping_) {
    const int r = ::poll(p, 2, static_cast<int>(limits_.idle.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;  // the client is gone (or done): so is the answer it would read
      refuseMore(static_cast<std::size_t>(n));
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ok = sendBody(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(server);
  // The answer is whole: the client is told so, and what it still sends is refused.
  ::shutdown(client, SHUT_WR);
  const auto lingerUntil = Clock::now() + limits_.linger;
  while (!stopping_) {
    pollfd q{client, POLLIN, 0};
    const int left = msLeft(lingerUntil);
    if (left == 0) break;
    const int r = ::poll(&q, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    refuseMore(static_cast<std::size_t>(n));
  }
}

}  // namespace quorvan::rules
