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

namespace {

// The head of a small /proc file, up to `cap` bytes; nothing when it cannot be opened.
std::optional<std::string> readHead(const std::string& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string buffer(cap, '\0');
  std::size_t have = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data() + have, cap - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have == cap) break;
  }
  ::close(fd);
  buffer.resize(have);
  return buffer;
}

}  // namespace

std::optional<std::uint64_t> processStartTicks(pid_t pid, const std::string& procRoot) {
  if (pid <= 0) return std::nullopt;
  auto text = readHead(procRoot + "/" + std::to_string(pid) + "/stat", 1024);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  if (auto newline = line.find('\n'); newline != std::string_view::npos) line = line.substr(0, newline);
  return startTicksOfStatLine(line);
}

std::optional<std::int64_t> bootSecondsOfProcStat(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.substr(0, 6) == "btime ") {
      std::string_view digits = line.substr(6);
      std::int64_t seconds = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      if (ec != std::errc() || ptr == digits.data() || seconds < 0) return std::nullopt;
      return seconds;
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::int64_t> processStartEpochMicros(pid_t pid, const std::string& procRoot) {
  auto ticks = processStartTicks(pid, procRoot);
  if (!ticks) return std::nullopt;
  // /proc/stat lists every CPU before btime: a few kilobytes on large machines.
  auto procStat = readHead(procRoot + "/stat", 1 << 16);
  if (!procStat) return std::nullopt;
  auto boot = bootSecondsOfProcStat(*procStat);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!boot || hz <= 0) return std::nullopt;
  return *boot * 1000000LL + static_cast<std::int64_t>(*ticks * 1000000ULL / static_cast<std::uint64_t>(hz));
}

}  // namespace quorvan::engine
