#include "QuorvanHook/Telemetry/Telemetry.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvan::hook {

std::int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

void writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

std::string userHome(const Environment& env) {
  if (auto it = env.find("HOME"); it != env.end()) return it->second;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

}  // namespace

namespace Stderr {
void line(std::string_view message) {
  std::string text = "quorvan-hook: ";
  text += message;
  text += '\n';
  writeAll(2, text);
}
}  // namespace Stderr

std::optional<std::string> StageClock::segment(std::int64_t totalMilliseconds) const {
  if (entries_.empty()) return std::nullopt;
  std::string out;
  std::int64_t sum = 0;
  for (const auto& [stage, ms] : entries_) {
    if (!out.empty()) out += ' ';
    out += stage + " " + std::to_string(ms);
    sum += ms;
  }
  out += " residual " + std::to_string(totalMilliseconds - sum);
  return out;
}

namespace TelemetryLine {

std::string path(const Environment& environment) {
  if (auto it = environment.find("QUORVAN_HOOK_LOG"); it != environment.end()) return it->second;
  // The user's logs folder on this platform: <XDG state home>/Quorvan.
  std::string state;
  if (auto it = environment.find("XDG_STATE_HOME"); it != environment.end() && !it->second.empty() &&
                                                     it->second.front() == '/')
    state = it->second;
  else
    state = userHome(environment) + "/.local/state";
  return state + "/Quorvan/quorvan-hook.log";
}

std::string timestamp(std::int64_t unixNanos) {
  const time_t seconds = static_cast<time_t>(unixNanos / 1'000'000'000);
  const int millis = static_cast<int>((unixNanos % 1'000'000'000) / 1'000'000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return buf;
}

std::string build(std::int64_t unixNanos, std::int64_t totalMilliseconds, const std::vector<std::string>& fields,
                  const StageClock& stages) {
  std::string line = timestamp(unixNanos) + " " + std::to_string(totalMilliseconds) + "ms ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ' ';
    line += fields[i];
  }
  if (auto seg = stages.segment(totalMilliseconds)) line += " | " + *seg;
  line += '\n';
  return line;
}

void append(std::string_view line, const std::string& path) {
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  writeAll(fd, line);
  ::close(fd);
}

}  // namespace TelemetryLine
}  // namespace quorvan::hook
