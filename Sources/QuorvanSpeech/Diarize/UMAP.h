// UMAP: lays speaker embeddings out in at most a few dozen dimensions before HDBSCAN
// labels them (the density front of CommonClustering). Dense and single-threaded: a cosine
// k-nearest-neighbour graph, per-point smoothing of the neighbour distances, the fuzzy
// union of the memberships, a spectral (or random) start and stochastic gradient
// descent with negative sampling. Distances are always cosine distances and the curve
// is the one for a minimum distance of 0. Every random choice comes from seeded
// SplitMix64 streams, so the same points, parameters and seed give the same layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanSpeech/Diarize/Matrix.h"

namespace quorvan::speech::UMAP {

struct Params {
  std::int64_t nNeighbors = 40;
  std::int64_t nComponents = 60;
  double minDist = 0.0;            // carried only: the curve constants are fixed
  std::string metric = "cosine";   // carried only: the distance is always cosine
  std::int64_t nEpochs = 0;        // 0 or less: 500 up to 10000 points, 200 above
  bool initSpectral = true;
};

// The layout (n rows, nComponents columns). Fewer points than nNeighbors: the
// neighbour lists hold every point (k is lowered to n).
Matrix fitTransform(const Matrix& points, const Params& params, std::uint64_t seed, bool verbose = false);

// Per point (rho, sigma) from its ascending neighbour distances.
std::pair<std::vector<double>, std::vector<double>> smoothKNN(const std::vector<std::vector<double>>& dists,
                                                              std::int64_t k, std::int64_t nIter);
// The spectral start (n·dim, row-major) from the symmetric membership graph, or
// nothing when dim + 2 ≥ n.
std::optional<std::vector<double>> spectralInit(const std::vector<double>& graph, std::int64_t n, std::int64_t dim);

// The epoch count `nEpochs` resolves to for n points.
std::int64_t epochsFor(const Params& params, std::int64_t n);

}  // namespace quorvan::speech::UMAP
