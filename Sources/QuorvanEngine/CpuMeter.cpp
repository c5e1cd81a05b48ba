#include "QuorvanEngine/CpuMeter.h"

#include <cinttypes>
#include <cmath>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine::CpuMeter {

namespace {

struct State {
  std::mutex lock;                                    // guards everything below
  std::map<std::string, uint64_t, std::less<>> lanesNs;  // accrued since the last good checkpoint
  uint64_t lastProcNs = 0;
  bool anchored = false;
  std::function<uint64_t()> processClock;             // tests only
};

State& state() {
  static State s;
  return s;
}

uint64_t readProcess() {
  State& s = state();
  std::function<uint64_t()> clock;
  {
    std::lock_guard<std::mutex> g(s.lock);
    clock = s.processClock;
  }
  return clock ? clock() : processCpuNs();
}

int64_t roundedMs(uint64_t ns) { return static_cast<int64_t>((ns + 500000) / 1000000); }

}  // namespace

uint64_t rusageNs(const rusage& u) {
  auto part = [](const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_usec) * 1000ull;
  };
  return part(u.ru_utime) + part(u.ru_stime);
}

uint64_t processCpuNs() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return rusageNs(u);
}

uint64_t threadCpuNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t helperCpuNs(pid_t pid) {
  auto stat = PrivateFiles::read("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  // Fields after the command name (which may hold blanks and parentheses): state is
  // field 3, utime field 14 and stime field 15, in clock ticks.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(stat->c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return 0;
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return 0;
  return (utime + stime) * (1000000000ull / static_cast<uint64_t>(ticks));
}

void start() {
  uint64_t now = readProcess();
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.lanesNs.clear();
  s.lastProcNs = now;
  s.anchored = true;
}

void recordHelperNs(uint64_t ns, std::string_view lane) {
  if (ns == 0) return;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.lanesNs.find(lane);
  if (it == s.lanesNs.end())
    s.lanesNs.emplace(std::string(lane), ns);
  else
    it->second += ns;
}

void checkpoint(DataStore& store, double now, int tickSeconds) {
  checkpoint([&store](int64_t tickStart, const std::vector<CpuLaneMs>& lanes) { store.appendCpuTicks(tickStart, lanes); },
             now, tickSeconds);
}

void checkpoint(const TickWriter& write, double now, int tickSeconds) {
  const uint64_t reading = readProcess();
  State& s = state();
  std::map<std::string, uint64_t, std::less<>> copy;
  uint64_t lastProc = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.anchored) {
      s.anchored = true;
      s.lanesNs.clear();
      s.lastProcNs = reading;
      return;
    }
    copy = s.lanesNs;
    lastProc = s.lastProcNs;
  }

  auto lane = [&copy](std::string_view name) -> uint64_t {
    auto it = copy.find(name);
    return it == copy.end() ? 0 : it->second;
  };
  const uint64_t metered = lane(Lane::capture) + lane(Lane::ocr) + lane(Lane::slices) + lane(Lane::distil);
  const uint64_t total = reading > lastProc ? reading - lastProc : 0;
  uint64_t overhead = 0;
  if (total < metered) {
    Trace::log("cpu", [&] {
      return "metered lanes " + std::to_string(metered) + "ns exceed process total " + std::to_string(total) +
             "ns \u2014 clamped to 0 (metering bug?)";
    });
  } else {
    overhead = total - metered;
  }

  std::vector<CpuLaneMs> rows;
  for (const auto& [name, ns] : copy) {
    if (name == Lane::overhead) continue;
    int64_t ms = roundedMs(ns);
    if (ms >= 1) rows.push_back(CpuLaneMs{name, ms});
  }
  rows.push_back(CpuLaneMs{std::string(Lane::overhead), roundedMs(overhead)});

  const int64_t tick = tickSeconds > 0 ? tickSeconds : 1;
  const int64_t tickStart = static_cast<int64_t>(std::floor(now / static_cast<double>(tick))) * tick;

  try {
    write(tickStart, rows);
  } catch (const std::exception& e) {
    Trace::log("cpu", [&] {
      return std::string("checkpoint write failed \u2014 window retained for additive retry: ") + e.what();
    });
    return;
  } catch (...) {
    Trace::log("cpu", [] { return std::string("checkpoint write failed \u2014 window retained for additive retry: unknown error"); });
    return;
  }

  std::lock_guard<std::mutex> g(s.lock);
  for (const auto& [name, copied] : copy) {
    auto it = s.lanesNs.find(name);
    if (it == s.lanesNs.end()) continue;
    if (it->second > copied)
      it->second -= copied;
    else
      s.lanesNs.erase(it);
  }
  s.lastProcNs = reading;
}

void setProcessClockForTesting(std::function<uint64_t()> clock) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.processClock = std::move(clock);
}

void resetForTesting() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.lanesNs.clear();
  s.lastProcNs = 0;
  s.anchored = false;
}

}  // namespace quorvan::engine::CpuMeter
