#include "QuorvanLocalModels/internal/LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quorvan::localmodels::http {

namespace {

using LoopbackClock = std::chrono::steady_clock;

struct LoopbackSocket {
  int fd = -1;
  ~LoopbackSocket() {
    if (fd >= 0) ::close(fd);
  }
};

std::string loopbackLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Waits for `events` on the socket in tenths of a second, hearing the cancel token
// between them. An error text when the deadline passed or the call was cancelled.
std::optional<std::string> loopbackWait(int fd, short events, LoopbackClock::time_point deadline, const CancelToken* cancel) {
  for (;;) {
    if (cancel && cancel->cancelled()) return "cancelled";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LoopbackClock::now()).count();
    if (left <= 0) return "the model host did not answer in time";
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (n > 0) return std::nullopt;
    if (n < 0 && errno != EINTR) return std::string("poll failed: ") + std::strerror(errno);
  }
}

// What is known of the answer once its head has arrived.
struct LoopbackHead {
  long status = -1;
  std::size_t bodyAt = 0;
  bool chunked = false;
  std::optional<std::size_t> length;
};

enum class LoopbackParse { incomplete, done, malformed };

// The head, once the buffer holds all of it.
LoopbackParse loopbackParseHead(const std::string& buffer, LoopbackHead& head) {
  const auto end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return buffer.size() > (64u << 10) ? LoopbackParse::malformed : LoopbackParse::incomplete;
  const auto lineEnd = buffer.find("\r\n");
  const std::string statusLine = buffer.substr(0, lineEnd);
  // "HTTP/1.1 200 OK"
  if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12 || statusLine[8] != ' ') return LoopbackParse::malformed;
  const std::string code = statusLine.substr(9, 3);
  if (code.find_first_not_of("0123456789") != std::string::npos) return LoopbackParse::malformed;
  head.status = std::stol(code);
  for (std::size_t at = lineEnd + 2; at < end;) {
    const auto next = buffer.find("\r\n", at);
    const std::string line = buffer.substr(at, next - at);
    at = next + 2;
    const auto colon = line.find(':');
    if (colon == std::string::npos) return LoopbackParse::malformed;
    const std::string name = loopbackLower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "content-length") {
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return LoopbackParse::malformed;
      head.length = static_cast<std::size_t>(std::stoull(value));
    } else if (name == "transfer-encoding") {
      head.chunked = loopbackLower(value).find("chunked") != std::string::npos;
    }
  }
  head.bodyAt = end + 4;
  return LoopbackParse::done;
}

// A chunked body, once the buffer holds all of it up to the last chunk.
LoopbackParse loopbackDechunk(const std::string& buffer, std::size_t at, std::string& body) {
  body.clear();
  for (;;) {
    const auto lineEnd = buffer.find("\r\n", at);
    if (lineEnd == std::string::npos) return LoopbackParse::incomplete;
    std::string size = buffer.substr(at, lineEnd - at);
    size = size.substr(0, size.find(';'));  // chunk extensions are ignored
    size.erase(size.find_last_not_of(" \t") + 1);
    if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return LoopbackParse::malformed;
    const std::size_t n = std::stoull(size, nullptr, 16);
    at = lineEnd + 2;
    if (n == 0) return LoopbackParse::done;  // trailers, if any, are not needed
    if (buffer.size() < at + n + 2) return LoopbackParse::incomplete;
    if (buffer.compare(at + n, 2, "\r\n") != 0) return LoopbackParse::malformed;
    body.append(buffer, at, n);
    at += n + 2;
  }
}

}  // namespace

std::optional<LoopbackTarget> loopbackTarget(const std::string& url) {
  const std::string prefix = "http://127.0.0.1";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rest = url.substr(prefix.size());
  LoopbackTarget target;
  if (!rest.empty() && rest[0] == ':') {
    const auto slash = rest.find('/');
    const std::string port = rest.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    target.port = std::stoi(port);
    if (target.port < 1 || target.port > 65535) return std::nullopt;
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  if (rest.empty()) return target;
  if (rest[0] != '/' || rest.find_first_of(" \r\n#") != std::string::npos) return std::nullopt;
  target.path = rest;
  return target;
}

Reply loopbackExchange(const std::string& method, const LoopbackTarget& target, const std::optional<std::string>& json,
                       double seconds, std::size_t maxBody, const CancelToken* cancel) {
  Reply reply;
  const auto deadline = LoopbackClock::now() + std::chrono::duration_cast<LoopbackClock::duration>(
                                                   std::chrono::duration<double>(std::max(0.0, seconds)));
  const std::string where = "127.0.0.1:" + std::to_string(target.port);
  LoopbackSocket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) {
    reply.error = std::string("no socket: ") + std::strerror(errno);
    return reply;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(target.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      reply.error = "could not connect to " + where + ": " + std::strerror(errno);
      return reply;
    }
    if (auto failed = loopbackWait(s.fd, POLLOUT, deadline, cancel)) {
      reply.error = *failed;
      return reply;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      reply.error = "could not connect to " + where + ": " + std::strerror(error);
      return reply;
    }
  }

  std::string request = method + " " + target.path + " HTTP/1.1\r\nHost: " + where +
                        "\r\nAccept: */*\r\nConnection: close\r\n";
  if (json) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json->size()) + "\r\n";
  request += "\r\n";
  if (json) request += *json;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      reply.error = "could not send to " + where + ": " + std::strerror(errno);
      return reply;
    }
    if (auto failed = loopbackWait(s.fd, POLLOUT, deadline, cancel)) {
      reply.error = *failed;
      return reply;
    }
  }

  std::string buffer;
  std::optional<LoopbackHead> head;
  const std::size_t bodyCap = maxBody;
  char chunk[16384];
  for (bool closed = false;;) {
    if (!head) {
      LoopbackHead h;
      const auto parsed = loopbackParseHead(buffer, h);
      if (parsed == LoopbackParse::malformed) {
        reply.error = "the model host's answer was not HTTP";
        return reply;
      }
      if (parsed == LoopbackParse::done) head = h;
    }
    if (head) {
      // The body so far against its cap (a chunked body's framing counts too: it only
      // ever adds a few bytes a chunk).
      const std::size_t bodyBytes = buffer.size() - head->bodyAt;
      if (bodyBytes > bodyCap + (head->chunked ? bodyCap / 8 + 64 : 0) || (head->length && *head->length > bodyCap)) {
        reply.error = "the model host's answer was larger than " + std::to_string(bodyCap) + " bytes";
        return reply;
      }
      // A chunked body is complete only where the buffer ends in a blank line (after the
      // last chunk and any trailers), or once the host closed: decode it then only.
      const bool mayBeWhole = closed || (buffer.size() >= 4 && buffer.compare(buffer.size() - 4, 4, "\r\n\r\n") == 0);
      if (head->chunked && mayBeWhole) {
        const auto parsed = loopbackDechunk(buffer, head->bodyAt, reply.body);
        if (parsed == LoopbackParse::malformed) {
          reply.body.clear();
          reply.error = "the model host's answer had a broken chunk";
          return reply;
        }
        if (parsed == LoopbackParse::done) {
          if (reply.body.size() > bodyCap) {
            reply.body.clear();
            reply.error = "the model host's answer was larger than " + std::to_string(bodyCap) + " bytes";
            return reply;
          }
          break;
        }
        reply.body.clear();
      } else if (head->chunked) {
      } else if (head->length && bodyBytes >= *head->length) {
        reply.body = buffer.substr(head->bodyAt, *head->length);
        break;
      } else if (!head->length && closed) {
        reply.body = buffer.substr(head->bodyAt);
        break;
      }
    }
    if (closed) {
      reply.error = "the model host closed the connection before its answer was complete";
      return reply;
    }
    if (auto failed = loopbackWait(s.fd, POLLIN, deadline, cancel)) {
      reply.error = *failed;
      return reply;
    }
    const ssize_t n = ::recv(s.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      closed = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      reply.error = "could not read from " + where + ": " + std::strerror(errno);
      return reply;
    }
  }
  reply.answered = true;
  reply.status = head->status;
  return reply;
}

}  // namespace quorvan::localmodels::http
