// Percentiles of timed samples, and the repetition setup that reports p50 and p95
// of a benchmark that times one call per repetition.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace quorvan::bench {

// The nearest-rank percentile, `p` in 0...1; 0 for no samples.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline void withPercentiles(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Repetitions(60)
      ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
      ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace quorvan::bench
