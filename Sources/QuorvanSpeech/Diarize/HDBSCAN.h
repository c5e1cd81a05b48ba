// HDBSCAN: density-based labels for a small dense point set (embeddings laid out by
// UMAP, the density front of CommonClustering). Mutual-reachability distances, a minimum spanning
// tree, the single-linkage hierarchy, the tree condensed under a minimum cluster size,
// clusters selected by excess of mass. Dense and in memory: n×n doubles.
// Labels run 0, 1, ... in ascending cluster id; −1 is noise. Deterministic.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "QuorvanSpeech/Diarize/Matrix.h"

namespace quorvan::speech::HDBSCAN {

struct Params {
  std::int64_t minSamples = 20;      // which neighbour distance is a point's core distance
  std::int64_t minClusterSize = 10;  // smallest child that counts as a cluster
};

// One merge of the single-linkage hierarchy; row i creates node n + i.
struct SLRow {
  std::int64_t left = 0;
  std::int64_t right = 0;
  double dist = 0;
  std::int64_t size = 0;
  friend bool operator==(const SLRow&, const SLRow&) = default;
};

// One row of the condensed tree: the root cluster is n, later clusters n+1, n+2, ...
struct CRow {
  std::int64_t parent = 0;
  std::int64_t child = 0;  // a point (below n) or a cluster id
  double lambda = 0;       // 1 / the distance at which the child left
  std::int64_t size = 0;
  friend bool operator==(const CRow&, const CRow&) = default;
};

struct Edge {
  std::int64_t from = 0;
  std::int64_t to = 0;
  double weight = 0;
  friend bool operator==(const Edge&, const Edge&) = default;
};

std::vector<std::int64_t> fitPredict(const Matrix& points, const Params& params = {});

// The steps, exposed for testing.
std::vector<double> pairwiseEuclidean(const Matrix& points);
// Dense Prim's from point 0 over n·n weights; edges sorted by weight (stable).
std::vector<Edge> primMST(const std::vector<double>& weights, std::int64_t n);
std::vector<SLRow> singleLinkage(const std::vector<Edge>& sortedEdges, std::int64_t n);
// Level order from `start` (included); nodes at n and above expand to left, right.
std::vector<std::int64_t> bfsHierarchy(const std::vector<SLRow>& rows, std::int64_t start, std::int64_t n);
std::vector<CRow> condenseTree(const std::vector<SLRow>& rows, std::int64_t n, std::int64_t minSize);
std::vector<std::int64_t> extractEOM(const std::vector<CRow>& tree, std::int64_t n);

}  // namespace quorvan::speech::HDBSCAN
