#include "QuorvanEngine/CpuLedger.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <vector>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine::CpuLedger {

namespace {

struct Entry {
  uint64_t ns = 0;
  int64_t n = 0;
};

struct State {
  std::mutex lock;                                  // guards everything below
  std::map<std::string, Entry, std::less<>> lanes;  // measured since the last report
  uint64_t windowStartNs = 0;
  double lastCpuSeconds = -1;
};

State& state() {
  static State s;
  return s;
}

// Test hooks, apart from the state so that the clocks can be read under its lock.
std::atomic<bool> hooked{false};
std::mutex hookLock;                   // guards the two functions below
std::function<uint64_t()> monotonicHook;
std::function<double()> cpuSecondsHook;

std::string format(const char* fmt, auto... args) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1) : 0);
}

}  // namespace

uint64_t monotonicNs() {
  if (hooked.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(hookLock);
    if (monotonicHook) return monotonicHook();
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

double processCpuSeconds() {
  if (hooked.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(hookLock);
    if (cpuSecondsHook) return cpuSecondsHook();
  }
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int openFileCount() {
  int capacity = 256;
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0)
    capacity = static_cast<int>(std::clamp<rlim_t>(lim.rlim_cur, 64, 65536));
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 0;
  const int own = ::dirfd(d);
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (std::atoi(e->d_name) == own) continue;  // the listing's own descriptor
    if (++count >= capacity) break;
  }
  ::closedir(d);
  return count;
}

void record(std::string_view label, uint64_t elapsedNs) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.lanes.find(label);
  if (it == s.lanes.end()) it = s.lanes.emplace(std::string(label), Entry{}).first;
  it->second.ns += elapsedNs;
  it->second.n += 1;
}

void reportIfDue(double every) {
  State& s = state();
  std::map<std::string, Entry, std::less<>> taken;
  double elapsed = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    const uint64_t now = monotonicNs();
    if (s.windowStartNs == 0 || s.lastCpuSeconds < 0) {
      s.windowStartNs = now;
      s.lastCpuSeconds = processCpuSeconds();
      return;
    }
    elapsed = static_cast<double>(now - std::min(now, s.windowStartNs)) / 1e9;
    if (elapsed < every || elapsed <= 0) return;
    taken.swap(s.lanes);
    s.windowStartNs = now;
  }
  // Outside the lock: files, CPU time, formatting and the trace write.
  const double cpu = processCpuSeconds();
  double previous;
  {
    std::lock_guard<std::mutex> g(s.lock);
    previous = s.lastCpuSeconds;
    s.lastCpuSeconds = cpu;
  }
  const int fds = openFileCount();
  const double percent = std::max(0.0, (cpu - previous) / elapsed * 100.0);
  std::vector<std::pair<std::string, Entry>> sorted(taken.begin(), taken.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.ns > b.second.ns; });
  Trace::log("cpu", [&] {
    std::string line = format("%.1f%% avg over %.0fs \u00b7 fd %d | ", percent, elapsed, fds);
    if (sorted.empty()) return line + "all lanes idle";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) line += " \u00b7 ";
      line += sorted[i].first +
              format(" %lldx/%.1fs", static_cast<long long>(sorted[i].second.n), sorted[i].second.ns / 1e9);
    }
    return line;
  });
}

void setClocksForTesting(std::function<uint64_t()> monotonic, std::function<double()> cpuSeconds) {
  std::lock_guard<std::mutex> g(hookLock);
  monotonicHook = std::move(monotonic);
  cpuSecondsHook = std::move(cpuSeconds);
  hooked.store(monotonicHook || cpuSecondsHook, std::memory_order_release);
}

void resetForTesting() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.lanes.clear();
  s.windowStartNs = 0;
  s.lastCpuSeconds = -1;
}

}  // namespace quorvan::engine::CpuLedger
