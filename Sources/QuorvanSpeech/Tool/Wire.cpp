#include "QuorvanSpeech/Tool/Wire.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quorvan::speech::Wire {

namespace {
std::atomic<int> claimed{-1};
}

void claim() {
  if (claimed.load() >= 0) return;
  const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;
  if (::dup2(2, 1) < 0) {
    ::close(fd);
    return;
  }
  claimed.store(fd);
}

int handle() {
  const int fd = claimed.load();
  return fd >= 0 ? fd : 1;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send(std::string_view bytes) {
  const int fd = handle();
  writeAll(fd, bytes);
  writeAll(fd, "\n");
}

}  // namespace quorvan::speech::Wire
