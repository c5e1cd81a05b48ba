#include "QuorvanSpeech/Diarize/VoiceSplit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "QuorvanSpeech/Diarize/KMeans.h"
#include "QuorvanSpeech/Diarize/LinAlg.h"

namespace quorvan::speech {

namespace {

struct Group {
  std::vector<std::int64_t> rows;  // ascending
  int depth = 0;
};

}  // namespace

std::vector<double> VoiceSplit::standardised(const Matrix& x, std::int64_t components) {
  const auto n = std::size_t(x.rows), d = std::size_t(x.cols);
  if (n == 0 || d == 0) return {};
  std::vector<double> z(n * d);
  for (std::size_t j = 0; j < d; ++j) {
    double mean = 0;
    for (std::size_t i = 0; i < n; ++i) mean += double(x.data[i * d + j]);
    mean /= double(n);
    double var = 0;
    for (std::size_t i = 0; i < n; ++i) var += (double(x.data[i * d + j]) - mean) * (double(x.data[i * d + j]) - mean);
    const double sd = std::sqrt(var / double(n));
    for (std::size_t i = 0; i < n; ++i) z[i * d + j] = sd > 1e-12 ? (double(x.data[i * d + j]) - mean) / sd : 0.0;
  }
  const auto m = std::size_t(std::clamp<std::int64_t>(components, 1, std::int64_t(d)));
  std::vector<double> cov(d * d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double* r = &z[i * d];
    for (std::size_t a = 0; a < d; ++a)
      for (std::size_t b = a; b < d; ++b) cov[a * d + b] += r[a] * r[b];
  }
  for (std::size_t a = 0; a < d; ++a)
    for (std::size_t b = a; b < d; ++b) cov[b * d + a] = cov[a * d + b] /= double(n);
  const auto eig = LinAlg::symEig(std::move(cov), int(d));  // ascending: the leading axes are last
  std::vector<double> out(n * m);
  for (std::size_t k = 0; k < m; ++k) {
    const double* axis = &eig.vecs[(d - 1 - k) * d];
    for (std::size_t i = 0; i < n; ++i) {
      double p = 0;
      for (std::size_t j = 0; j < d; ++j) p += z[i * d + j] * axis[j];
      out[i * m + k] = p;
    }
  }
  return out;
}

double VoiceSplit::separation(const std::vector<double>& points, std::int64_t dim, const std::vector<std::int64_t>& side) {
  const auto d = std::size_t(dim);
  std::vector<double> centre[2] = {std::vector<double>(d, 0.0), std::vector<double>(d, 0.0)};
  double count[2] = {0, 0};
  for (std::size_t i = 0; i < side.size(); ++i) {
    const auto s = std::size_t(side[i] != 0);
    for (std::size_t j = 0; j < d; ++j) centre[s][j] += points[i * d + j];
    ++count[s];
  }
  if (count[0] == 0 || count[1] == 0) return 0;
  std::vector<double> w(d);
  for (std::size_t j = 0; j < d; ++j) w[j] = centre[0][j] / count[0] - centre[1][j] / count[1];
  double sum[2] = {0, 0}, squares[2] = {0, 0};
  for (std::size_t i = 0; i < side.size(); ++i) {
    double p = 0;
    for (std::size_t j = 0; j < d; ++j) p += points[i * d + j] * w[j];
    const auto s = std::size_t(side[i] != 0);
    sum[s] += p;
    squares[s] += p * p;
  }
  const double m0 = sum[0] / count[0], m1 = sum[1] / count[1];
  const double v0 = std::max(0.0, squares[0] / count[0] - m0 * m0), v1 = std::max(0.0, squares[1] / count[1] - m1 * m1);
  const double gap = std::fabs(m0 - m1);
  if (gap == 0) return 0;
  const double spread = std::sqrt((v0 + v1) / 2);
  return spread > 0 ? gap / spread : std::numeric_limits<double>::infinity();
}

double VoiceSplit::crossing(const std::vector<std::int64_t>& stretches, const std::vector<std::int64_t>& side) {
  std::size_t pairs = 0, crossed = 0;
  for (std::size_t i = 1; i < side.size() && i < stretches.size(); ++i) {
    if (stretches[i] != stretches[i - 1]) continue;
    ++pairs;
    crossed += side[i] != side[i - 1];
  }
  return pairs == 0 ? 0 : double(crossed) / double(pairs);
}

std::vector<std::int64_t> VoiceSplit::operator()(const Matrix& x, const std::vector<std::int64_t>& stretches) const {
  const auto n = std::size_t(x.rows);
  std::vector<std::int64_t> labels(n, 0);
  if (n == 0 || x.cols == 0) return labels;
  const auto z = standardised(x, components);
  const auto m = z.size() / n;
  std::int64_t next = 1;
  std::vector<Group> open;
  open.push_back({{}, 0});
  for (std::size_t i = 0; i < n; ++i) open.back().rows.push_back(std::int64_t(i));
  while (!open.empty()) {
    Group g = std::move(open.back());
    open.pop_back();
    const std::size_t size = g.rows.size();
    if (g.depth >= maxDepth || std::int64_t(size) < 2 * minSide) continue;
    std::vector<double> pts;
    pts.reserve(size * m);
    std::vector<std::int64_t> stretch;
    for (auto r : g.rows) {
      pts.insert(pts.end(), z.begin() + std::ptrdiff_t(std::size_t(r) * m), z.begin() + std::ptrdiff_t(std::size_t(r + 1) * m));
      stretch.push_back(stretches.empty() ? r : stretches[std::size_t(r)]);
    }
    std::vector<std::vector<std::int64_t>> candidates = {KMeans::fit(pts, size, m, 2, 10, 300, 0)};
    const auto three = KMeans::fit(pts, size, m, 3, 10, 300, 0);
    for (std::int64_t c = 0; c < 3; ++c) {
      std::vector<std::int64_t> one(size);
      for (std::size_t i = 0; i < size; ++i) one[i] = three[i] == c ? 1 : 0;
      candidates.push_back(std::move(one));
    }
    double best = -1;
    const std::vector<std::int64_t>* chosen = nullptr;
    for (const auto& c : candidates) {
      const auto ones = std::count(c.begin(), c.end(), std::int64_t{1});
      if (std::min<std::int64_t>(ones, std::int64_t(size) - ones) < minSide) continue;
      if (crossing(stretch, c) > maxCrossing) continue;
      const double s = separation(pts, std::int64_t(m), c);
      if (s > best) {
        best = s;
        chosen = &c;
      }
    }
    if (!chosen || best < minSeparation) continue;
    Group a{{}, g.depth + 1}, b{{}, g.depth + 1};
    const std::int64_t label = next++;
    for (std::size_t i = 0; i < size; ++i) {
      if ((*chosen)[i] != 0) {
        labels[std::size_t(g.rows[i])] = label;
        b.rows.push_back(g.rows[i]);
      } else {
        a.rows.push_back(g.rows[i]);
      }
    }
    open.push_back(std::move(b));
    open.push_back(std::move(a));
  }
  return labels;
}

}  // namespace quorvan::speech
