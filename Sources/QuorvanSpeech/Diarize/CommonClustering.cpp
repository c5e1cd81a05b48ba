#include "QuorvanSpeech/Diarize/CommonClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace quorvan::speech {

namespace {

using Centroids = std::map<std::int64_t, std::vector<double>>;

Centroids centroids(const std::vector<std::int64_t>& labels, const Matrix& x) {
  Centroids sums;
  std::map<std::int64_t, std::int64_t> counts;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto& c = sums[labels[i]];
    c.resize(std::size_t(x.cols), 0.0);
    const auto row = x.row(std::int64_t(i));
    for (std::size_t q = 0; q < row.size(); ++q) c[q] += double(row[q]);
    ++counts[labels[i]];
  }
  for (auto& [label, c] : sums)
    for (auto& v : c) v /= double(std::max<std::int64_t>(counts[label], 1));
  return sums;
}

template <class A, class B>
double cosine(const A& a, const B& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * double(b[i]);
    na += double(a[i]) * double(a[i]);
    nb += double(b[i]) * double(b[i]);
  }
  if (na == 0 || nb == 0) return 0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

}  // namespace

std::vector<std::int64_t> CommonClustering::filterMinor(std::vector<std::int64_t> labels, const Matrix& x,
                                                        std::int64_t minSize) {
  std::map<std::int64_t, std::int64_t> counts;
  for (auto l : labels) ++counts[l];
  std::vector<std::int64_t> major;
  bool anyMinor = false;
  for (const auto& [l, c] : counts) {
    if (c >= minSize) major.push_back(l);
    else anyMinor = true;
  }
  if (!anyMinor) return labels;
  if (major.empty()) return std::vector<std::int64_t>(labels.size(), 0);
  const auto cents = centroids(labels, x);
  const auto before = labels;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (counts[before[i]] >= minSize) continue;
    double best = -std::numeric_limits<double>::max();
    std::int64_t to = major.front();
    for (auto l : major) {
      const double s = cosine(x.row(std::int64_t(i)), cents.at(l));
      if (s > best) {
        best = s;
        to = l;
      }
    }
    labels[i] = to;
  }
  return labels;
}

std::vector<std::int64_t> CommonClustering::mergeByCos(std::vector<std::int64_t> labels, const Matrix& x,
                                                       double threshold) {
  for (;;) {
    const auto cents = centroids(labels, x);
    if (cents.size() < 2) return labels;
    std::vector<std::int64_t> ids;
    for (const auto& [l, c] : cents) ids.push_back(l);
    double best = -std::numeric_limits<double>::max();
    std::size_t ba = 0, bb = 1;
    for (std::size_t a = 0; a < ids.size(); ++a)
      for (std::size_t b = a + 1; b < ids.size(); ++b) {
        const double s = cosine(cents.at(ids[a]), cents.at(ids[b]));
        if (s > best) {
          best = s;
          ba = a;
          bb = b;
        }
      }
    if (best < threshold) return labels;
    for (auto& l : labels)
      if (l == ids[bb]) l = ids[ba];
  }
}

std::vector<std::int64_t> CommonClustering::nearestCentroid(const Matrix& all, const Matrix& labelled,
                                                            const std::vector<std::int64_t>& labels) {
  const auto cents = centroids(labels, labelled);
  std::vector<std::int64_t> out(std::size_t(all.rows), 0);
  for (std::int64_t i = 0; i < all.rows; ++i) {
    double best = -std::numeric_limits<double>::max();
    for (const auto& [l, c] : cents) {
      const double s = cosine(all.row(i), c);
      if (s > best) {
        best = s;
        out[std::size_t(i)] = l;
      }
    }
  }
  return out;
}

std::vector<std::int64_t> CommonClustering::direct(const Matrix& x, const std::vector<std::int64_t>& stretches,
                                                   std::uint64_t seed, bool verbose) const {
  std::vector<std::int64_t> labels;
  if (kind == Kind::voiceSplit) {
    labels = voiceSplit(x, stretches);
  } else if (kind == Kind::umapHdbscan) {
    auto layoutParams = umap;
    layoutParams.nComponents = std::min(x.rows - 2, umap.nComponents);
    labels = HDBSCAN::fitPredict(UMAP::fitTransform(x, layoutParams, seed, verbose), hdbscan);
  } else {
    labels = spectral(x);
  }
  labels = filterMinor(std::move(labels), x, minClusterSize);
  if (!merCos) return labels;
  return mergeByCos(std::move(labels), x, *merCos);
}

std::vector<std::int64_t> CommonClustering::operator()(const Matrix& x, const std::vector<std::int64_t>& stretches,
                                                       std::uint64_t seed, bool verbose) const {
  const std::int64_t n = x.rows;
  if (n < clusterLine) return std::vector<std::int64_t>(std::size_t(std::max<std::int64_t>(n, 0)), 0);
  if (!stretches.empty() && std::int64_t(stretches.size()) != n)
    throw InvalidArgument("one stretch id per embedding row is needed");
  if (maxWindows <= 0 || n <= maxWindows) return direct(x, stretches, seed, verbose);
  // Two stages: cluster an evenly strided sample, then place every row.
  std::vector<std::int64_t> picked;
  for (std::int64_t i = 0; i < maxWindows; ++i) picked.push_back(i * n / maxWindows);
  std::vector<float> data;
  data.reserve(std::size_t(maxWindows * x.cols));
  for (auto i : picked) {
    const auto row = x.row(i);
    data.insert(data.end(), row.begin(), row.end());
  }
  const Matrix sample(maxWindows, x.cols, std::move(data));
  std::vector<std::int64_t> sampleStretches;
  for (auto i : picked)
    if (!stretches.empty()) sampleStretches.push_back(stretches[std::size_t(i)]);
  const auto sampleLabels = direct(sample, sampleStretches, seed, verbose);
  auto labels = nearestCentroid(x, sample, sampleLabels);
  for (std::size_t p = 0; p < picked.size(); ++p) labels[std::size_t(picked[p])] = sampleLabels[p];
  return labels;
}

}  // namespace quorvan::speech
