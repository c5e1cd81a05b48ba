#include "QuorvanSpeech/Diarize/SpectralCluster.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "QuorvanSpeech/Diarize/KMeans.h"
#include "QuorvanSpeech/Diarize/LinAlg.h"

namespace quorvan::speech {

void SpectralCluster::pPruning(std::vector<double>& a, std::size_t n) const {
  const auto cut = std::min<std::int64_t>(std::int64_t(n) - minPnum,
                                          static_cast<std::int64_t>((1.0 - pval) * double(n)));
  if (cut <= 0) return;
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    double* row = &a[i * n];
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only the cut smallest are needed, in a stable order: the rest are left as they are.
    std::stable_sort(order.begin(), order.end(), [row](std::size_t x, std::size_t y) { return row[x] < row[y]; });
    for (std::int64_t c = 0; c < cut; ++c) row[order[std::size_t(c)]] = 0.0;
  }
}

std::vector<std::int64_t> SpectralCluster::operator()(const Matrix& embeddings) const {
  const auto n = static_cast<std::size_t>(embeddings.rows);
  if (n == 0) return {};
  std::vector<double> a = LinAlg::cosineSimMatrix(embeddings);
  pPruning(a, n);
  // Symmetrise and build the Laplacian in place: L = D − W.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double w = (a[i * n + j] + a[j * n + i]) * 0.5;
      a[i * n + j] = a[j * n + i] = w;
    }
  for (std::size_t i = 0; i < n; ++i) {
    a[i * n + i] = 0;
    double deg = 0;
    for (std::size_t j = 0; j < n; ++j) deg += std::fabs(a[i * n + j]);
    for (std::size_t j = 0; j < n; ++j) a[i * n + j] = -a[i * n + j];
    a[i * n + i] = deg;
  }
  const auto end = std::min<std::int64_t>(std::int64_t(n), maxNumSpks + 1);
  const auto eig = LinAlg::symEigSmallest(a, int(n), int(std::max<std::int64_t>(end, minNumSpks)));
  std::int64_t k = minNumSpks;
  double widest = -1;
  for (std::int64_t i = minNumSpks; i < end; ++i) {
    const double gap = eig.vals[std::size_t(i)] - eig.vals[std::size_t(i - 1)];
    if (gap > widest) {
      widest = gap;
      k = i;
    }
  }
  if (minNumSpks >= end) k = minNumSpks;
  k = std::min<std::int64_t>(k, std::int64_t(n));
  std::vector<double> points(n * std::size_t(k));
  for (std::size_t i = 0; i < n; ++i)
    for (std::int64_t j = 0; j < k; ++j) points[i * std::size_t(k) + std::size_t(j)] = eig.vecs[std::size_t(j) * n + i];
  return KMeans::fit(points, n, std::size_t(k), std::size_t(k), 10, 300, 0);
}

}  // namespace quorvan::speech
