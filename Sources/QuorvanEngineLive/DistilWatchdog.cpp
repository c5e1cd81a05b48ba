#include "QuorvanEngineLive/DistilWatchdog.h"

#include <algorithm>
#include <cmath>

#include "QuorvanEngine/Trace.h"

namespace quorvan::live {

std::string DistilWatchdog::duration(std::int64_t n, double every) {
  double raw = every * static_cast<double>(std::max<std::int64_t>(n - 1, 0));
  std::int64_t s = std::isfinite(raw) ? static_cast<std::int64_t>(std::trunc(raw)) : 0;
  if (s <= 119) return std::to_string(s) + "s";
  return "~" + std::to_string(s / 60) + "m";
}

std::string DistilWatchdog::failed(const std::string& error, double every) {
  consecutive += 1;
  if (consecutive > 9) {
    return "DISTIL STUCK — " + std::to_string(consecutive) + " consecutive passes have failed over " +
           duration(consecutive, every) + "; " +
           "NOTHING has been distilled since, and this will not clear on its own: " + error;
  }
  return "pass FAILED (" + std::to_string(consecutive) + " in a row): " + error;
}

std::optional<std::string> DistilWatchdog::succeeded() {
  if (consecutive < 1) return std::nullopt;
  std::string line = "pass RECOVERED after " + std::to_string(consecutive) + " consecutive failures";
  consecutive = 0;
  return line;
}

std::optional<std::string> DistilWatchdog::stallReason(double every) const {
  if (consecutive < 10) return std::nullopt;
  return "distil has failed " + std::to_string(consecutive) + " consecutive passes over " +
         duration(consecutive, every) + " — nothing is being distilled";
}

void DistilWatchdog::passFailed(const std::string& error, double every,
                                const std::function<void(const std::string&)>& log) {
  std::string line = failed(error, every);
  if (log) {
    log(line);
  } else {
    engine::Trace::log("distil", [&] { return line; });
  }
}

void DistilOwedHealth::set(std::optional<std::string> s) {
  std::lock_guard lock(lock_);
  stall_ = std::move(s);
}

std::optional<std::string> DistilOwedHealth::stall() const {
  std::lock_guard lock(lock_);
  return stall_;
}

}  // namespace quorvan::live
