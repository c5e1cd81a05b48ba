// CpuLedger: a diagnostic companion of the CPU meter. Counts calls and elapsed
// (monotonic) time per free-form label and, once per interval, writes one trace line
// with the process's average CPU use, its open file descriptors and the busiest labels:
//   quorvan [cpu] 3.2% avg over 60s · fd 41 | capture 30x/1.2s · ocr 12x/0.8s
// Process-wide state under its own lock (shared with nothing else), held only for map
// updates; any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvan::engine::CpuLedger {

void record(std::string_view label, uint64_t elapsedNs);

// Runs `body`, adding its elapsed time and one call to `label` whether it returns or throws.
template <class F>
decltype(auto) measure(std::string_view label, F&& body);

// Writes the report line when at least `every` seconds passed since the window began
// (the first call only starts the window). The window is reset even when tracing is off.
void reportIfDue(double every);

uint64_t monotonicNs();
double processCpuSeconds();
// Open descriptors of this process, counted into a buffer sized by the soft open-file
// limit (at least 64, at most 65536; 256 when the limit cannot be read).
int openFileCount();

// Tests: replace the monotonic clock and the CPU-seconds reading (absent restores the
// real ones) and forget all state.
void setClocksForTesting(std::function<uint64_t()> monotonic, std::function<double()> cpuSeconds);
void resetForTesting();

namespace detail {
struct WallTimer {
  std::string_view label;
  uint64_t begin = monotonicNs();
  ~WallTimer() {
    uint64_t end = monotonicNs();
    record(label, end > begin ? end - begin : 0);
  }
};
}  // namespace detail

template <class F>
decltype(auto) measure(std::string_view label, F&& body) {
  detail::WallTimer timer{label};
  return std::forward<F>(body)();
}

}  // namespace quorvan::engine::CpuLedger
