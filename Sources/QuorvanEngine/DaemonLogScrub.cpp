#include "QuorvanEngine/DaemonLogScrub.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::engine::DaemonLogScrub {

int64_t run(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.substr(0, devLogPrefix.size()) == devLogPrefix) return 0;

  auto bytes = PrivateFiles::read(path);
  if (!bytes || bytes->find(traceStem) == std::string::npos) return 0;

  std::string kept;
  kept.reserve(bytes->size());
  int64_t removed = 0;
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    if (line.substr(0, keptStem.size()) == keptStem) {
      kept.append(line);
      kept.push_back('\n');
    } else {
      ++removed;
    }
  }
  if (removed == 0) return 0;

  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return 0;
  }
  const char* p = kept.data();
  std::size_t left = kept.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  ::close(fd);
  return removed;
}

}  // namespace quorvan::engine::DaemonLogScrub
