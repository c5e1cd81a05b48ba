#include "QuorvanSpeech/Diarize/VoiceSplit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "QuorvanSpeech/Diarize/KMeans.h"
#include "QuorvanSpeech/Diarize/LinAlg.h"

namespace quorvan::speech {

namespace {

struct Group {
  std::vector<std::int64_t> rows;  // ascending
  int depth = 0;
  bool second = false;  // looked at again, on its own axes, for a voice that speaks little
};

}  // namespace

std::vector<double> VoiceSplit::standardised(const Matrix& x, std::int64_t components,
                                             const std::vector<std::int64_t>& stretches) {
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
  if (stretches.size() == n) {
    // Each dimension weighed by how much more it moves between stretches than within
    // them (its whole spread, 1 here, over the share left within its stretches).
    for (std::size_t j = 0; j < d; ++j) {
      double within = 0;
      for (std::size_t i = 0; i < n;) {
        std::size_t end = i;
        double sum = 0;
        while (end < n && stretches[end] == stretches[i]) sum += z[(end++) * d + j];
        const double mean = sum / double(end - i);
        for (std::size_t q = i; q < end; ++q) within += (z[q * d + j] - mean) * (z[q * d + j] - mean);
        i = end;
      }
      within /= double(n);
      const double w = within * maxStretchWeight * maxStretchWeight > 1 ? std::sqrt(1.0 / within) : maxStretchWeight;
      for (std::size_t i = 0; i < n; ++i) z[i * d + j] *= w;
    }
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
  bool secondLook = false;
  while (true) {
    if (open.empty()) {
      if (secondLook) break;
      // Every group the split left, looked at again on its own axes.
      secondLook = true;
      std::map<std::int64_t, Group> groups;
      for (std::size_t i = 0; i < n; ++i) groups[labels[i]].rows.push_back(std::int64_t(i));
      for (auto& [label, g] : groups) {
        g.second = true;
        open.push_back(std::move(g));
      }
      continue;
    }
    Group g = std::move(open.back());
    open.pop_back();
    const std::size_t size = g.rows.size();
    const std::int64_t side = g.second ? minShortSide : minSide;
    if (g.second ? next >= (std::int64_t{1} << maxDepth) : g.depth >= maxDepth) continue;
    if (std::int64_t(size) < 2 * side) continue;
    std::vector<double> pts;
    std::vector<std::int64_t> stretch;
    std::vector<float> own;
    for (auto r : g.rows) {
      if (g.second) {
        const auto row = x.row(r);
        own.insert(own.end(), row.begin(), row.end());
      } else {
        pts.insert(pts.end(), z.begin() + std::ptrdiff_t(std::size_t(r) * m), z.begin() + std::ptrdiff_t(std::size_t(r + 1) * m));
      }
      stretch.push_back(stretches.empty() ? r : stretches[std::size_t(r)]);
    }
    if (g.second) pts = standardised(Matrix(std::int64_t(size), x.cols, std::move(own)), components, stretch);
    // 2-means, and each cluster of k-means against the rest (k up to 3, or up to
    // subClusters on the second look, where the voice sought is small).
    std::vector<std::vector<std::int64_t>> candidates = {KMeans::fit(pts, size, m, 2, 10, 300, 0)};
    for (std::int64_t k = 3; k <= (g.second ? subClusters : 3); ++k) {
      const auto many = KMeans::fit(pts, size, m, k, 10, 300, 0);
      for (std::int64_t c = 0; c < k; ++c) {
        std::vector<std::int64_t> one(size);
        for (std::size_t i = 0; i < size; ++i) one[i] = many[i] == c ? 1 : 0;
        candidates.push_back(std::move(one));
      }
    }
    double best = 0;
    const std::vector<std::int64_t>* chosen = nullptr;
    for (const auto& c : candidates) {
      const auto ones = std::count(c.begin(), c.end(), std::int64_t{1});
      const auto smaller = std::min<std::int64_t>(ones, std::int64_t(size) - ones);
      if (smaller < side) continue;
      const double crossed = crossing(stretch, c);
      if (g.second ? crossed > 0 : crossed > maxCrossing) continue;
      // How far past its bar a split lies; the bar rises for a side under minSubSide.
      const double s = separation(pts, std::int64_t(m), c) / (g.second ? subBar(smaller) : minSeparation);
      if (s >= 1 && s > best) {
        best = s;
        chosen = &c;
      }
    }
    if (!chosen) continue;
    Group a{{}, g.depth + 1, g.second}, b{{}, g.depth + 1, g.second};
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
  return loneWindowsVoted(x, stretchesEvened(labels, stretches), stretches);
}

double VoiceSplit::subBar(std::int64_t side) const {
  if (side >= minSubSide) return minSubSeparation;
  const double ratio = double(minSubSide) / double(std::max<std::int64_t>(side, 1));
  return minSubSeparation * ratio * ratio;
}

std::vector<std::int64_t> VoiceSplit::loneWindowsVoted(const Matrix& x, const std::vector<std::int64_t>& labels,
                                                       const std::vector<std::int64_t>& stretches) {
  const auto n = std::size_t(x.rows), d = std::size_t(x.cols);
  if (stretches.size() != n || n < 2) return labels;
  std::vector<double> norm(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) norm[i] += double(x.data[i * d + j]) * double(x.data[i * d + j]);
    norm[i] = std::sqrt(norm[i]);
  }
  auto out = labels;
  std::vector<std::pair<double, std::size_t>> near;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t run = 1;
    for (std::size_t j = i; j > 0 && stretches[j - 1] == stretches[i]; --j) ++run;
    for (std::size_t j = i + 1; j < n && stretches[j] == stretches[i]; ++j) ++run;
    if (run > loneRun) continue;
    near.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (stretches[j] == stretches[i]) continue;
      double dot = 0;
      for (std::size_t q = 0; q < d; ++q) dot += double(x.data[i * d + q]) * double(x.data[j * d + q]);
      near.push_back({norm[i] > 0 && norm[j] > 0 ? dot / (norm[i] * norm[j]) : 0.0, j});
    }
    const std::size_t k = std::min<std::size_t>(voters, near.size());
    std::partial_sort(near.begin(), near.begin() + std::ptrdiff_t(k), near.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    std::map<std::int64_t, int> votes;
    for (std::size_t v = 0; v < k; ++v) ++votes[labels[near[v].second]];
    int most = 0;
    for (const auto& [label, count] : votes)
      if (count > most) {
        most = count;
        out[i] = label;
      }
  }
  return out;
}

std::vector<std::int64_t> VoiceSplit::stretchesEvened(const std::vector<std::int64_t>& labels,
                                                      const std::vector<std::int64_t>& stretches) {
  if (stretches.size() != labels.size()) return labels;
  auto out = labels;
  const auto n = std::ptrdiff_t(labels.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    std::int64_t other = 0;
    int mates = 0;
    bool agree = true;
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - 2); j <= std::min(n - 1, i + 2); ++j) {
      if (j == i || stretches[std::size_t(j)] != stretches[std::size_t(i)]) continue;
      if (mates++ == 0) other = labels[std::size_t(j)];
      agree = agree && labels[std::size_t(j)] == other && other != labels[std::size_t(i)];
    }
    if (mates >= 2 && agree) out[std::size_t(i)] = other;
  }
  return out;
}

}  // namespace quorvan::speech
