// A loopback HTTP peer for one connection, for tests of HTTP clients: it reads the
// request (its head and a body of the length the head gives), keeps it, sends the
// canned bytes and closes. Header-only, so a test program that links nothing of ours
// can use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace quorvan::testing {

// A TCP socket bound to a free loopback port and listening (never accepting unless
// asked); `port` receives the port.
inline int listeningLoopbackSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 1);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A port nothing listens on: bound for a moment, then closed.
inline int closedLoopbackPort() {
  int port = 0;
  ::close(listeningLoopbackSocket(port));
  return port;
}

class CannedLoopbackServer {
 public:
  explicit CannedLoopbackServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = listeningLoopbackSocket(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedLoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  CannedLoopbackServer(const CannedLoopbackServer&) = delete;
  CannedLoopbackServer& operator=(const CannedLoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // What the client sent (complete once the exchange returned).
  const std::string& request() const { return request_; }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
      const auto head = request_.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::size_t body = 0;
        const auto at = request_.find("Content-Length: ");
        if (at != std::string::npos && at < head) body = std::stoul(request_.substr(at + 16));
        if (request_.size() >= head + 4 + body) break;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  std::string answer_;
  std::string request_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvan::testing
