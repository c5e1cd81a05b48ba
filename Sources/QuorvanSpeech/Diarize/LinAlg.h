// LinAlg: the double-precision routines the clustering shares, over OpenBLAS and
// LAPACKE (the tools run OpenBLAS on one thread for determinism). Results are
// row-major arrays of doubles; an n×n result holds (i, j) at i·n + j.
#pragma once

#include <vector>

#include "QuorvanSpeech/Diarize/Matrix.h"

namespace quorvan::speech::LinAlg {

struct Eigen {
  std::vector<double> vals;  // ascending
  std::vector<double> vecs;  // vector j is the block [j·n, (j+1)·n)
};

// Each row divided by its Euclidean norm (a zero row stays zero).
std::vector<double> l2normalizedDouble(const Matrix& m);
// S = A·Aᵀ of the normalised rows: cosine similarities, one BLAS product.
std::vector<double> cosineSimMatrix(const Matrix& m);
// Every eigenpair of a symmetric n×n matrix (dsyevd). Throws Error on a solver failure.
Eigen symEig(std::vector<double> a, int n);
// Only the `count` smallest eigenpairs (dsyevr with an index range): the clustering
// needs at most 16 of them, and the full decomposition of a long meeting's matrix
// would not finish in time. `a` is overwritten. Throws Error on a solver failure.
Eigen symEigSmallest(std::vector<double>& a, int n, int count);
// Pins OpenBLAS to one thread and ends the pool of threads it started as it loaded.
// Call it before the first product.
void singleThreaded();

}  // namespace quorvan::speech::LinAlg
