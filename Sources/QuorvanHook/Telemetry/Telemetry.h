// What the hook reports besides its one reply: diagnostic lines on standard error and
// one telemetry line per served prompt run, appended to its log.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::hook {

using Environment = std::map<std::string, std::string>;

// Monotonic clock in nanoseconds.
std::int64_t monotonicNanos();

namespace Stderr {
// Writes "quorvan-hook: " + message + "\n" to standard error; failures are ignored.
void line(std::string_view message);
}  // namespace Stderr

class StageClock {
 public:
  // Times one stage around the given work.
  template <class F>
  auto time(std::string stage, F&& work) {
    const std::int64_t start = monotonicNanos();
    struct Record {
      StageClock* clock;
      std::string stage;
      std::int64_t start;
      ~Record() { clock->add(std::move(stage), (monotonicNanos() - start) / 1'000'000); }
    } record{this, std::move(stage), start};
    return work();
  }
  void add(std::string stage, std::int64_t milliseconds) { entries_.emplace_back(std::move(stage), milliseconds); }
  // "parse 1 rules 12 ... residual 3"; absent when no stage ran.
  std::optional<std::string> segment(std::int64_t totalMilliseconds) const;
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::int64_t>> entries_;
};

namespace TelemetryLine {
// QUORVAN_HOOK_LOG as given (empty turns the log off), else the user's logs folder.
std::string path(const Environment& environment);
// "yyyy-MM-ddTHH:mm:ss.SSS+00:00" in UTC, from Unix-epoch nanoseconds.
std::string timestamp(std::int64_t unixNanos);
std::string build(std::int64_t unixNanos, std::int64_t totalMilliseconds, const std::vector<std::string>& fields,
                  const StageClock& stages);
// Appends with one write in the usual case (O_APPEND, 0644); every failure is ignored.
void append(std::string_view line, const std::string& path);
}  // namespace TelemetryLine

}  // namespace quorvan::hook
