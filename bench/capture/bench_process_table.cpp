// The capture beat's read of the process table over this machine's /proc, as the
// meeting detector asks it: the whole walk every beat (readProcessTable, the baseline)
// beside the table kept between beats (ProcessTableWatch). Reads are spaced as beats
// would be, only shorter, so that the machine's own comings and goings move the table
// between them; each read's CPU (user and kernel) is taken from this thread's clock.
//   cpu_us_p50 / cpu_us_mean   a read's CPU time
//   core_percent_2s_beat       the mean as a share of one core at one read per 2-s beat
//   listed_percent             reads that listed /proc (the kept table only)
//   parsed_per_read            stat lines parsed per read
//   processes                  the table's size
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "Platforms/Linux/ProcessTableLinux/ProcessTable.h"

namespace {

using namespace quorvan::platform;

double threadCpuMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The names the meeting platforms judge by their paths (their apps and call helpers).
bool meetingName(const std::string& comm) {
  static const char* names[] = {"zoom", "ZoomLauncher", "aomhost", "firefox", "chrome", "chromium",
                                "slack", "Discord", "teams", "teams-for-linux", "brave"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return comm == n; });
}

template <class Read>
void spacedReads(benchmark::State& state, Read read) {
  std::vector<double> cpu;
  double processes = 0;
  for (auto _ : state) {
    const double before = threadCpuMicros();
    const auto table = read();
    cpu.push_back(threadCpuMicros() - before);
    processes = static_cast<double>(table.processes.size());
    benchmark::DoNotOptimize(table);
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    state.ResumeTiming();
  }
  std::vector<double> sorted = cpu;
  std::sort(sorted.begin(), sorted.end());
  const double mean = std::accumulate(cpu.begin(), cpu.end(), 0.0) / static_cast<double>(cpu.size());
  state.counters["cpu_us_p50"] = sorted[sorted.size() / 2];
  state.counters["cpu_us_mean"] = mean;
  state.counters["core_percent_2s_beat"] = 100.0 * mean / 2e6;
  state.counters["processes"] = processes;
}

void BM_ProcessTableWholeWalk(benchmark::State& state) {
  spacedReads(state, [] { return readProcessTable("/proc", meetingName); });
}
BENCHMARK(BM_ProcessTableWholeWalk)->Iterations(40)->Unit(benchmark::kMicrosecond);

void BM_ProcessTableWatch(benchmark::State& state) {
  ProcessTableWatch watch;
  watch.read(meetingName);  // the first read walks the whole table, as the first beat does
  int listed = 0, parsed = 0, reads = 0;
  spacedReads(state, [&] {
    auto table = watch.read(meetingName);
    listed += watch.lastWork().listed ? 1 : 0;
    parsed += watch.lastWork().parsed;
    ++reads;
    return table;
  });
  state.counters["listed_percent"] = 100.0 * listed / std::max(reads, 1);
  state.counters["parsed_per_read"] = static_cast<double>(parsed) / std::max(reads, 1);
}
BENCHMARK(BM_ProcessTableWatch)->Iterations(40)->Unit(benchmark::kMicrosecond);

}  // namespace
