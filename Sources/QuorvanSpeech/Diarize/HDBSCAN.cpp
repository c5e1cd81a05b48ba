#include "QuorvanSpeech/Diarize/HDBSCAN.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace quorvan::speech::HDBSCAN {

namespace {

constexpr double largest = std::numeric_limits<double>::max();

void emitPoints(const std::vector<SLRow>& rows, std::int64_t from, std::int64_t n, std::int64_t parent, double lambda,
                std::vector<bool>& ignore, std::vector<CRow>& out) {
  for (auto s : bfsHierarchy(rows, from, n)) {
    if (s < n) out.push_back({parent, s, lambda, 1});
    ignore[std::size_t(s)] = true;
  }
}

}  // namespace

std::vector<double> pairwiseEuclidean(const Matrix& points) {
  const std::int64_t n = points.rows, d = points.cols;
  if (n == 0) return {};
  if (n > std::numeric_limits<int>::max() || d > std::numeric_limits<int>::max())
    throw InvalidArgument("matrix too large for the BLAS interface");
  std::vector<double> x(points.data.begin(), points.data.end());
  std::vector<double> g(std::size_t(n) * std::size_t(n));
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(n), int(n), int(d), 1.0, x.data(), int(d), x.data(), int(d),
              0.0, g.data(), int(n));
  std::vector<double> diag(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) diag[std::size_t(i)] = g[std::size_t(i * n + i)];
  for (std::int64_t i = 0; i < n; ++i)
    for (std::int64_t j = 0; j < n; ++j) {
      auto& v = g[std::size_t(i * n + j)];
      v = std::sqrt(std::max(0.0, diag[std::size_t(i)] + diag[std::size_t(j)] - 2.0 * v));
    }
  return g;
}

std::vector<Edge> primMST(const std::vector<double>& w, std::int64_t n) {
  std::vector<double> best(std::size_t(n), largest);
  std::vector<std::int64_t> parent(std::size_t(n), -1);
  std::vector<bool> inTree(std::size_t(n), false);
  std::vector<Edge> edges;
  if (n == 0) return edges;
  best[0] = 0;
  for (std::int64_t round = 0; round < n; ++round) {
    std::int64_t u = -1;
    double low = largest;
    for (std::int64_t v = 0; v < n; ++v)
      if (!inTree[std::size_t(v)] && best[std::size_t(v)] < low) {
        low = best[std::size_t(v)];
        u = v;
      }
    if (u < 0) break;
    inTree[std::size_t(u)] = true;
    if (parent[std::size_t(u)] != -1) edges.push_back({parent[std::size_t(u)], u, best[std::size_t(u)]});
    const double* row = &w[std::size_t(u * n)];
    for (std::int64_t v = 0; v < n; ++v)
      if (!inTree[std::size_t(v)] && row[v] < best[std::size_t(v)]) {
        best[std::size_t(v)] = row[v];
        parent[std::size_t(v)] = u;
      }
  }
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.weight < b.weight; });
  return edges;
}

std::vector<SLRow> singleLinkage(const std::vector<Edge>& edges, std::int64_t n) {
  const std::size_t nodes = n > 0 ? std::size_t(2 * n - 1) : 0;
  std::vector<std::int64_t> owner(nodes, -1), count(nodes, 1);
  auto find = [&](std::int64_t x) {
    std::int64_t root = x;
    while (owner[std::size_t(root)] != -1) root = owner[std::size_t(root)];
    while (owner[std::size_t(x)] != -1) {
      const auto next = owner[std::size_t(x)];
      owner[std::size_t(x)] = root;
      x = next;
    }
    return root;
  };
  std::vector<SLRow> rows;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto ra = find(edges[i].from), rb = find(edges[i].to);
    const auto node = std::size_t(n) + i;
    const auto size = count[std::size_t(ra)] + count[std::size_t(rb)];
    rows.push_back({ra, rb, edges[i].weight, size});
    owner[std::size_t(ra)] = owner[std::size_t(rb)] = std::int64_t(node);
    count[node] = size;
  }
  return rows;
}

std::vector<std::int64_t> bfsHierarchy(const std::vector<SLRow>& rows, std::int64_t start, std::int64_t n) {
  std::vector<std::int64_t> out{start};
  for (std::size_t at = 0; at < out.size(); ++at) {
    const auto x = out[at];
    if (x < n) continue;
    const auto& r = rows.at(std::size_t(x - n));
    out.push_back(r.left);
    out.push_back(r.right);
  }
  return out;
}

std::vector<CRow> condenseTree(const std::vector<SLRow>& rows, std::int64_t n, std::int64_t m) {
  std::vector<CRow> out;
  if (n < 2 || rows.empty()) return out;
  const std::int64_t root = 2 * n - 2;
  std::vector<std::int64_t> relabel(std::size_t(2 * n), 0);
  std::vector<bool> ignore(std::size_t(2 * n), false);
  relabel[std::size_t(root)] = n;
  std::int64_t next = n + 1;
  auto sizeOf = [&](std::int64_t node) { return node >= n ? rows[std::size_t(node - n)].size : std::int64_t{1}; };
  for (auto node : bfsHierarchy(rows, root, n)) {
    if (node < n || ignore[std::size_t(node)]) continue;
    const auto& r = rows[std::size_t(node - n)];
    const double lambda = r.dist > 0 ? 1.0 / r.dist : largest;
    const auto leftCount = sizeOf(r.left), rightCount = sizeOf(r.right);
    const auto here = relabel[std::size_t(node)];
    if (leftCount >= m && rightCount >= m) {
      relabel[std::size_t(r.left)] = next;
      out.push_back({here, next, lambda, leftCount});
      relabel[std::size_t(r.right)] = next + 1;
      out.push_back({here, next + 1, lambda, rightCount});
      next += 2;
    } else if (leftCount >= m) {
      relabel[std::size_t(r.left)] = here;
      emitPoints(rows, r.right, n, here, lambda, ignore, out);
    } else if (rightCount >= m) {
      relabel[std::size_t(r.right)] = here;
      emitPoints(rows, r.left, n, here, lambda, ignore, out);
    } else {
      emitPoints(rows, r.left, n, here, lambda, ignore, out);
      emitPoints(rows, r.right, n, here, lambda, ignore, out);
    }
  }
  return out;
}

std::vector<std::int64_t> extractEOM(const std::vector<CRow>& tree, std::int64_t n) {
  std::vector<std::int64_t> labels(std::size_t(std::max<std::int64_t>(n, 0)), -1);
  if (tree.empty()) return labels;
  std::int64_t maxParent = n;
  for (const auto& r : tree) maxParent = std::max(maxParent, r.parent);
  std::vector<double> birth(std::size_t(maxParent + 1), std::nan(""));
  for (const auto& r : tree)
    if (r.child > n && r.child <= maxParent) birth[std::size_t(r.child)] = r.lambda;
  birth[std::size_t(n)] = 0;
  std::map<std::int64_t, double> stability;
  std::map<std::int64_t, std::int64_t> parentOf;
  std::map<std::int64_t, std::vector<std::int64_t>> children;
  std::set<std::int64_t> clusters;
  for (const auto& r : tree) {
    stability[r.parent] = 0;
    clusters.insert(r.parent);
  }
  for (const auto& r : tree) {
    const double b = r.parent <= maxParent && !std::isnan(birth[std::size_t(r.parent)]) ? birth[std::size_t(r.parent)] : 0.0;
    stability[r.parent] += (r.lambda - b) * double(r.size);
    if (r.child > n) {
      children[r.parent].push_back(r.child);
      parentOf[r.child] = r.parent;
      clusters.insert(r.child);
      stability.try_emplace(r.child, 0.0);
    }
  }
  std::map<std::int64_t, bool> isCluster;
  for (auto c : clusters) isCluster[c] = true;
  auto descendants = [&](std::int64_t c) {
    std::vector<std::int64_t> out, stack;
    if (auto it = children.find(c); it != children.end()) stack = it->second;
    while (!stack.empty()) {
      const auto d = stack.back();
      stack.pop_back();
      out.push_back(d);
      if (auto it = children.find(d); it != children.end()) stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
    return out;
  };
  for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
    const auto c = *it;
    const auto kids = children.find(c);
    if (kids == children.end()) continue;
    double subtree = 0;
    for (auto k : kids->second) subtree += stability[k];
    if (stability[c] < subtree) {
      isCluster[c] = false;
      stability[c] = subtree;
    } else {
      for (auto d : descendants(c)) isCluster[d] = false;
    }
  }
  isCluster[n] = false;
  std::map<std::int64_t, std::int64_t> position;
  for (auto c : clusters)
    if (c != n && isCluster[c]) position.emplace(c, std::int64_t(position.size()));
  for (const auto& r : tree) {
    if (r.child >= n) continue;
    std::int64_t at = r.parent;
    for (;;) {
      if (auto p = position.find(at); p != position.end()) {
        labels[std::size_t(r.child)] = p->second;
        break;
      }
      const auto up = parentOf.find(at);
      if (up == parentOf.end()) break;
      at = up->second;
    }
  }
  return labels;
}

std::vector<std::int64_t> fitPredict(const Matrix& points, const Params& params) {
  const std::int64_t n = points.rows;
  if (n <= 0) return {};
  auto mr = pairwiseEuclidean(points);
  std::vector<double> core(static_cast<std::size_t>(n));
  const auto at = std::size_t(std::min(n - 1, std::max<std::int64_t>(params.minSamples, 0)));
  std::vector<double> row(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::copy_n(mr.begin() + i * n, n, row.begin());
    std::nth_element(row.begin(), row.begin() + std::ptrdiff_t(at), row.end());
    core[std::size_t(i)] = row[at];
  }
  for (std::int64_t i = 0; i < n; ++i)
    for (std::int64_t j = 0; j < n; ++j) {
      auto& v = mr[std::size_t(i * n + j)];
      v = std::max({core[std::size_t(i)], core[std::size_t(j)], v});
    }
  const auto edges = primMST(mr, n);
  mr = {};
  const auto hierarchy = singleLinkage(edges, n);
  return extractEOM(condenseTree(hierarchy, n, params.minClusterSize), n);
}

}  // namespace quorvan::speech::HDBSCAN
