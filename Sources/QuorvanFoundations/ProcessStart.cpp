#include "QuorvanFoundations/ProcessStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace quorvan::engine {

std::optional<std::uint64_t> startTicksOfStatLine(std::string_view line) {
  auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // Fields 3 onwards follow the name; the start is field 22.
  int field = 2;
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    std::size_t end = rest.find(' ', at);
    if (end == std::string_view::npos) end = rest.size();
    if (end == at) break;
    if (++field == 22) {
      std::uint64_t ticks = 0;
      auto word = rest.substr(at, end - at);
      auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), ticks);
      if (ec != std::errc() || ptr != word.data() + word.size()) return std::nullopt;
      return ticks;
    }
    at = end;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> processStartTicks(pid_t pid, const std::string& procRoot) {
  if (pid <= 0) return std::nullopt;
  const std::string path = procRoot + "/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  std::size_t have = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have == sizeof buffer) break;
  }
  ::close(fd);
  std::string_view line(buffer, have);
  if (auto newline = line.find('\n'); newline != std::string_view::npos) line = line.substr(0, newline);
  return startTicksOfStatLine(line);
}

}  // namespace quorvan::engine
