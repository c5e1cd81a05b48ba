// DistilWatchdog: counts distillation passes that failed in a row and words the trace
// lines and the stall message the daemon shows. Touched only on the runner's capture
// queue; not thread-safe on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quorvan::live {

class DistilWatchdog {
 public:
  std::int64_t consecutive = 0;

  std::string failed(const std::string& error, double every);
  std::optional<std::string> succeeded();
  std::optional<std::string> stallReason(double every) const;
  static std::string duration(std::int64_t n, double every);
  // `failed`, handed to `log` (by default the "distil" trace channel).
  void passFailed(const std::string& error, double every, const std::function<void(const std::string&)>& log = {});
};

// The stall message published to the daemon: written on the capture queue, read from
// the daemon's thread.
class DistilOwedHealth {
 public:
  void set(std::optional<std::string> s);
  std::optional<std::string> stall() const;

 private:
  mutable std::mutex lock_;  // guards stall_
  std::optional<std::string> stall_;
};

}  // namespace quorvan::live
