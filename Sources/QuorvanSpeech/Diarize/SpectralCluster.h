// SpectralCluster: labels speaker embeddings by spectral clustering: cosine
// similarities, each row pruned to its largest entries, symmetrised, the graph
// Laplacian, the speaker count from the widest gap among its smallest eigenvalues,
// and k-means (seed 0) on the leading eigenvectors. Only the eigenpairs it uses are
// computed (at most maxNumSpks + 1 of them), and the n×n work happens in one array
// in place, so a long meeting stays within memory and time. Deterministic.
#pragma once

#include <cstdint>
#include <vector>

#include "QuorvanSpeech/Diarize/Matrix.h"

namespace quorvan::speech {

struct SpectralCluster {
  std::int64_t minNumSpks = 1;
  std::int64_t maxNumSpks = 15;
  std::int64_t minPnum = 6;
  double pval = 0.012;

  std::vector<std::int64_t> operator()(const Matrix& embeddings) const;
  void pPruning(std::vector<double>& a, std::size_t n) const;
};

}  // namespace quorvan::speech
