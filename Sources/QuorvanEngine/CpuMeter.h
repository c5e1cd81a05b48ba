// CpuMeter: attributes the daemon's CPU time to named lanes (capture, text
// recognition, slices, distillation, transcription helpers, and the rest as overhead)
// and checkpoints the milliseconds of each lane per window into the store.
//
// `measure` reads the calling thread's CPU time around a block; helper processes'
// time is added with `recordHelperNs`; `checkpoint` (every Config::Cpu::tickSeconds
// and once at shutdown) writes one row per lane plus "overhead" = the process's CPU
// time not metered by capture, ocr, slices or distil. A failed store write keeps the
// window's time for the next checkpoint; time accrued while the write runs is kept for
// the next window. Process-wide state under one lock held only for map updates; any
// thread may call any function.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

#include "QuorvanEngine/Data/StoreRows.h"

namespace quorvan::engine {

class DataStore;

namespace CpuMeter {

namespace Lane {
inline constexpr std::string_view capture = "capture";
inline constexpr std::string_view ocr = "ocr";
inline constexpr std::string_view slices = "slices";
inline constexpr std::string_view distil = "distil";
inline constexpr std::string_view transcription = "transcription";
inline constexpr std::string_view overhead = "overhead";
}  // namespace Lane

// Receives a window start (whole seconds since 1970) and its rows; may throw.
using TickWriter = std::function<void(int64_t tickStart, const std::vector<CpuLaneMs>& lanes)>;

void start();

// Adds nanoseconds to a lane; 0 adds nothing (no entry is created).
void recordHelperNs(uint64_t ns, std::string_view lane);

// Runs `body`, adding the calling thread's CPU time to `lane` whether it returns or throws.
template <class F>
decltype(auto) measure(std::string_view lane, F&& body);

// CPU nanoseconds (user + system) of a helper process that has not been reaped yet,
// from /proc/<pid>/stat; 0 when nothing can be read. A caller that reaps its child
// with wait4 should prefer rusageNs of the rusage it gets.
uint64_t helperCpuNs(pid_t pid);
uint64_t rusageNs(const rusage& usage);

// Writes the window's rows through `store.appendCpuTicks`.
void checkpoint(DataStore& store, double now, int tickSeconds);
void checkpoint(const TickWriter& write, double now, int tickSeconds);

uint64_t processCpuNs();  // user + system time of the whole process; 0 on failure
uint64_t threadCpuNs();   // CPU time of the calling thread; 0 on failure

// Tests: replace the process-time reading (absent restores the real one) and forget
// all state.
void setProcessClockForTesting(std::function<uint64_t()> clock);
void resetForTesting();

// ---- implementation of the template ----
namespace detail {
struct ThreadTimer {
  std::string_view lane;
  uint64_t begin = threadCpuNs();
  ~ThreadTimer() {
    uint64_t end = threadCpuNs();
    if (end > begin) recordHelperNs(end - begin, lane);
  }
};
}  // namespace detail

template <class F>
decltype(auto) measure(std::string_view lane, F&& body) {
  detail::ThreadTimer timer{lane};
  return std::forward<F>(body)();
}

}  // namespace CpuMeter

}  // namespace quorvan::engine
