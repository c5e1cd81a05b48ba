#include "QuorvanSpeech/Diarize/KMeans.h"

#include <cmath>
#include <limits>

#include "QuorvanSpeech/Diarize/SplitMix64.h"

namespace quorvan::speech::KMeans {

namespace {
double dist2(const double* a, const double* b, std::size_t d) {
  double s = 0;
  for (std::size_t i = 0; i < d; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}
}  // namespace

std::vector<std::int64_t> fit(const std::vector<double>& x, std::size_t n, std::size_t d, std::size_t k, int restarts,
                              int maxIter, std::uint64_t seed) {
  std::vector<std::int64_t> best(n, 0);
  if (k <= 1 || restarts <= 0 || n == 0) return best;
  SplitMix64 rng(seed + 0x1234);
  double bestInertia = std::numeric_limits<double>::max();
  std::vector<double> centres(k * d), D(n);
  std::vector<std::int64_t> labels(n);
  std::vector<std::size_t> counts(k);
  for (int r = 0; r < restarts; ++r) {
    const std::size_t c0 = static_cast<std::size_t>(std::floor(rng.uniform() * double(n))) % n;
    std::copy_n(&x[c0 * d], d, &centres[0]);
    for (std::size_t j = 0; j < n; ++j) D[j] = dist2(&x[j * d], &centres[0], d);
    for (std::size_t c = 1; c < k; ++c) {
      double total = 0;
      for (double v : D) total += v;
      const double target = rng.uniform() * total;
      std::size_t m = n - 1;
      double acc = 0;
      for (std::size_t j = 0; j < n; ++j) {
        acc += D[j];
        if (target <= acc) {
          m = j;
          break;
        }
      }
      std::copy_n(&x[m * d], d, &centres[c * d]);
      for (std::size_t j = 0; j < n; ++j) D[j] = std::min(D[j], dist2(&x[j * d], &centres[c * d], d));
    }
    std::fill(labels.begin(), labels.end(), 0);
    for (int it = 0; it < maxIter; ++it) {
      bool changed = false;
      for (std::size_t j = 0; j < n; ++j) {
        std::size_t arg = 0;
        double bestD = dist2(&x[j * d], &centres[0], d);
        for (std::size_t c = 1; c < k; ++c) {
          const double dd = dist2(&x[j * d], &centres[c * d], d);
          if (dd < bestD) {
            bestD = dd;
            arg = c;
          }
        }
        if (labels[j] != std::int64_t(arg)) changed = true;
        labels[j] = std::int64_t(arg);
      }
      std::vector<double> sums(k * d, 0.0);
      std::fill(counts.begin(), counts.end(), 0);
      for (std::size_t j = 0; j < n; ++j) {
        const auto c = std::size_t(labels[j]);
        ++counts[c];
        for (std::size_t q = 0; q < d; ++q) sums[c * d + q] += x[j * d + q];
      }
      for (std::size_t c = 0; c < k; ++c)
        if (counts[c])
          for (std::size_t q = 0; q < d; ++q) centres[c * d + q] = sums[c * d + q] / double(counts[c]);
      if (!changed) break;
    }
    double inertia = 0;
    for (std::size_t j = 0; j < n; ++j) inertia += dist2(&x[j * d], &centres[std::size_t(labels[j]) * d], d);
    if (inertia < bestInertia) {
      bestInertia = inertia;
      best = labels;
    }
  }
  return best;
}

}  // namespace quorvan::speech::KMeans
