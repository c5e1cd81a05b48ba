#include "QuorvanSpeech/Diarize/UMAP.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <numeric>

#include "QuorvanSpeech/Diarize/LinAlg.h"
#include "QuorvanSpeech/Diarize/SplitMix64.h"

namespace quorvan::speech::UMAP {

namespace {

constexpr double attractFactor = -3.0543739878013603;  // −2ab
constexpr double attractExponent = -0.2084298;         // b − 1
constexpr double curveA = 1.9293134;
constexpr double curveB = 0.7915701999126885;  // b rounded to single precision
constexpr double repelFactor = 1.583140399825377;  // 2b
constexpr double repelOffset = 0.001;
constexpr double clipAt = 4.0;
constexpr std::uint64_t negativeSalt = 0xABCDEF;
constexpr std::uint64_t noiseState = 0xC0FFEE;

double clip(double v) { return std::clamp(v, -clipAt, clipAt); }

struct GraphEdge {
  std::int64_t head = 0;
  std::int64_t tail = 0;
  double weight = 0;
};

}  // namespace

std::int64_t epochsFor(const Params& params, std::int64_t n) {
  if (params.nEpochs > 0) return params.nEpochs;
  return n <= 10000 ? 500 : 200;
}

std::pair<std::vector<double>, std::vector<double>> smoothKNN(const std::vector<std::vector<double>>& dists,
                                                              std::int64_t k, std::int64_t nIter) {
  const double target = std::log2(double(k));
  double total = 0;
  std::size_t count = 0;
  for (const auto& row : dists) {
    total += std::accumulate(row.begin(), row.end(), 0.0);
    count += row.size();
  }
  const double globalMean = count ? total / double(count) : 0.0;
  constexpr double none = std::numeric_limits<double>::max();
  std::vector<double> rho(dists.size(), 0.0), sigma(dists.size(), 1.0);
  for (std::size_t i = 0; i < dists.size(); ++i) {
    const auto& row = dists[i];
    for (double d : row)
      if (d > 0) {
        rho[i] = d;
        break;
      }
    double lo = 0, hi = none, mid = 1;
    for (std::int64_t it = 0; it < nIter; ++it) {
      double psum = 0;
      for (std::size_t j = 1; j < row.size(); ++j) {
        const double delta = row[j] - rho[i];
        psum += delta > 0 ? std::exp(-delta / mid) : 1.0;
      }
      if (std::fabs(psum - target) < 1e-5) break;
      if (psum > target) {
        hi = mid;
        mid = (lo + mid) / 2;
      } else {
        lo = mid;
        mid = hi == none ? 2 * mid : (mid + hi) / 2;
      }
    }
    sigma[i] = mid;
    double floor = 0;
    if (rho[i] > 0 && !row.empty())
      floor = 0.001 * std::accumulate(row.begin(), row.end(), 0.0) / double(row.size());
    else
      floor = 0.001 * globalMean;
    sigma[i] = std::max(sigma[i], floor);
  }
  return {std::move(rho), std::move(sigma)};
}

std::optional<std::vector<double>> spectralInit(const std::vector<double>& g, std::int64_t n, std::int64_t dim) {
  if (dim + 2 >= n) return std::nullopt;
  const auto un = std::size_t(n);
  std::vector<double> rootDeg(un);
  for (std::size_t i = 0; i < un; ++i) {
    double deg = 0;
    for (std::size_t j = 0; j < un; ++j) deg += g[i * un + j];
    rootDeg[i] = std::sqrt(deg > 0 ? deg : 1.0);
  }
  std::vector<double> l(un * un);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t j = 0; j < un; ++j) l[i * un + j] = -g[i * un + j] / (rootDeg[i] * rootDeg[j]) + (i == j ? 1.0 : 0.0);
  // Only the dim + 1 smallest eigenpairs are used: the full decomposition of a long
  // recording's graph would cost far more for the same layout.
  const auto eig = LinAlg::symEigSmallest(l, int(n), int(dim + 1));
  l = {};
  double top = 0;
  for (std::size_t c = 1; c <= std::size_t(dim); ++c)
    for (std::size_t j = 0; j < un; ++j) top = std::max(top, std::fabs(eig.vecs[c * un + j]));
  const double scale = 10.0 / std::max(1e-12, top);
  std::vector<double> y(un * std::size_t(dim));
  SplitMix64 noise(noiseState);
  for (std::size_t c = 0; c < std::size_t(dim); ++c)
    for (std::size_t j = 0; j < un; ++j)
      y[j * std::size_t(dim) + c] = scale * eig.vecs[(c + 1) * un + j] + (2 * noise.uniform() - 1) * 0.0001;
  return y;
}

Matrix fitTransform(const Matrix& points, const Params& params, std::uint64_t seed, bool verbose) {
  const std::int64_t n = points.rows;
  const std::int64_t dim = std::max<std::int64_t>(params.nComponents, 0);
  if (n <= 0) return Matrix(0, dim, std::vector<float>{});
  const auto un = std::size_t(n);
  const std::int64_t k = std::clamp<std::int64_t>(params.nNeighbors, 1, n);
  const std::int64_t epochs = epochsFor(params, n);

  // Neighbours by cosine similarity, stable so equal similarities keep index order.
  std::vector<std::vector<std::int64_t>> neighbours(un);
  std::vector<std::vector<double>> dists(un);
  {
    const auto s = LinAlg::cosineSimMatrix(points);
    std::vector<std::int64_t> order(un);
    for (std::size_t i = 0; i < un; ++i) {
      const double* row = &s[i * un];
      std::iota(order.begin(), order.end(), std::int64_t{0});
      // Only the first k are kept; ties go to the lower index, as a stable sort would.
      std::partial_sort(order.begin(), order.begin() + k, order.end(), [row](std::int64_t a, std::int64_t b) {
        return row[a] > row[b] || (row[a] == row[b] && a < b);
      });
      neighbours[i].assign(order.begin(), order.begin() + k);
      for (auto j : neighbours[i]) dists[i].push_back(std::max(0.0, 1.0 - row[j]));
    }
  }
  const auto [rho, sigma] = smoothKNN(dists, k, 64);

  // Directed memberships, then their fuzzy union in place.
  std::vector<double> g(un * un, 0.0);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t q = 0; q < neighbours[i].size(); ++q) {
      const auto j = std::size_t(neighbours[i][q]);
      if (j == i) continue;
      const double delta = dists[i][q] - rho[i];
      g[i * un + j] = delta <= 0 || sigma[i] == 0 ? 1.0 : std::exp(-delta / sigma[i]);
    }
  neighbours = {};
  dists = {};
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t j = i + 1; j < un; ++j) {
      const double a = g[i * un + j], b = g[j * un + i];
      g[i * un + j] = g[j * un + i] = a + b - a * b;
    }

  double top = 0;
  for (double v : g) top = std::max(top, v);
  std::vector<GraphEdge> edges;
  const double cut = top / double(epochs);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t j = 0; j < un; ++j)
      if (g[i * un + j] > cut) edges.push_back({std::int64_t(i), std::int64_t(j), g[i * un + j]});

  std::vector<double> y;
  if (params.initSpectral)
    if (auto spectral = spectralInit(g, n, dim)) y = std::move(*spectral);
  g = {};
  if (y.empty()) {
    SplitMix64 layout(seed);
    y.resize(un * std::size_t(dim));
    for (auto& v : y) v = 20 * layout.uniform() - 10;
  }

  double heaviest = 0;
  for (const auto& e : edges) heaviest = std::max(heaviest, e.weight);
  const auto ue = edges.size();
  std::vector<double> posPeriod(ue), negPeriod(ue), nextPos(ue), nextNeg(ue);
  for (std::size_t e = 0; e < ue; ++e) {
    const double samples = heaviest > 0 ? double(epochs) * (edges[e].weight / heaviest) : 0.0;
    posPeriod[e] = samples > 0 ? double(epochs) / samples : -1.0;
    negPeriod[e] = posPeriod[e] / 5.0;
    nextPos[e] = posPeriod[e];
    nextNeg[e] = negPeriod[e];
  }

  SplitMix64 negatives(seed ^ negativeSalt);
  const auto ud = std::size_t(dim);
  for (std::int64_t t = 0; t < epochs; ++t) {
    const double alpha = 1.0 - double(t) / double(epochs);
    const double now = double(t);
    for (std::size_t e = 0; e < ue; ++e) {
      if (nextPos[e] > now) continue;
      double* yh = &y[std::size_t(edges[e].head) * ud];
      double* yq = &y[std::size_t(edges[e].tail) * ud];
      double d2 = 0;
      for (std::size_t c = 0; c < ud; ++c) d2 += (yh[c] - yq[c]) * (yh[c] - yq[c]);
      const double pull =
          d2 > 0 ? attractFactor * std::pow(d2, attractExponent) / (curveA * std::pow(d2, curveB) + 1) : 0.0;
      for (std::size_t c = 0; c < ud; ++c) {
        const double step = clip(pull * (yh[c] - yq[c]));
        yh[c] += alpha * step;
        yq[c] -= alpha * step;
      }
      nextPos[e] += posPeriod[e];
      const auto count = std::int64_t((now - nextNeg[e]) / negPeriod[e]);
      for (std::int64_t s = 0; s < count; ++s) {
        const auto r = std::int64_t(negatives.below(std::uint64_t(n)));
        if (r == edges[e].head) continue;
        const double* yr = &y[std::size_t(r) * ud];
        double r2 = 0;
        for (std::size_t c = 0; c < ud; ++c) r2 += (yh[c] - yr[c]) * (yh[c] - yr[c]);
        const double push = r2 > 0 ? repelFactor / ((r2 + repelOffset) * (curveA * std::pow(r2, curveB) + 1)) : 0.0;
        for (std::size_t c = 0; c < ud; ++c) yh[c] += alpha * (push > 0 ? clip(push * (yh[c] - yr[c])) : clipAt);
      }
      nextNeg[e] += double(count) * negPeriod[e];
    }
    if (verbose && t % 50 == 0) std::cout << "  umap epoch " << t << "/" << epochs << "\n";
  }
  return Matrix(n, dim, std::vector<float>(y.begin(), y.end()));
}

}  // namespace quorvan::speech::UMAP
