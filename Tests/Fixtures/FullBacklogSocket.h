// A listening Unix socket that never accepts, with its backlog filled by connections
// that never finish: the next dialler finds no room, as with a daemon whose admission
// has stalled. `silent` instead accepts nothing but leaves room: a dialler connects and
// is never read.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace quorvan::testing {

class FullBacklogSocket {
 public:
  explicit FullBacklogSocket(std::string path, bool fill = true) : path_(std::move(path)) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = address();
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 0) != 0)
      return;
    if (!fill) return;
    for (int i = 0; i < 64; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        full_ = true;
        break;
      }
      fillers_.push_back(fd);
    }
  }
  ~FullBacklogSocket() {
    for (int fd : fillers_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    ::unlink(path_.c_str());
  }
  FullBacklogSocket(const FullBacklogSocket&) = delete;
  FullBacklogSocket& operator=(const FullBacklogSocket&) = delete;

  const std::string& path() const { return path_; }
  // The next connect finds no room (the kernel said so to a filler).
  bool full() const { return full_; }

 private:
  sockaddr_un address() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    return addr;
  }
  std::string path_;
  int listenFd_ = -1;
  std::vector<int> fillers_;
  bool full_ = false;
};

}  // namespace quorvan::testing
