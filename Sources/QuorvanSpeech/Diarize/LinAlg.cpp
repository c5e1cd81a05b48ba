#include "QuorvanSpeech/Diarize/LinAlg.h"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>

// OpenBLAS's own: ends its pool of threads (as it does before a fork). Not part of its
// documented interface, so it is taken only where the library exports it; an OpenBLAS
// built without it leaves its threads as they are.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

namespace quorvan::speech::LinAlg {

std::vector<double> l2normalizedDouble(const Matrix& m) {
  std::vector<double> out(static_cast<std::size_t>(m.rows * m.cols));
  for (std::int64_t i = 0; i < m.rows; ++i) {
    double ss = 0;
    for (std::int64_t j = 0; j < m.cols; ++j) ss += double(m.data[std::size_t(i * m.cols + j)]) * m.data[std::size_t(i * m.cols + j)];
    const double norm = ss > 0 ? std::sqrt(ss) : 1.0;
    for (std::int64_t j = 0; j < m.cols; ++j)
      out[std::size_t(i * m.cols + j)] = double(m.data[std::size_t(i * m.cols + j)]) / norm;
  }
  return out;
}

std::vector<double> cosineSimMatrix(const Matrix& m) {
  if (m.rows > std::numeric_limits<int>::max() || m.cols > std::numeric_limits<int>::max())
    throw InvalidArgument("matrix too large for the BLAS interface");
  const int n = int(m.rows), d = int(m.cols);
  if (n == 0) return {};
  const auto a = l2normalizedDouble(m);
  std::vector<double> s(std::size_t(n) * n);
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, d, 1.0, a.data(), d, a.data(), d, 0.0, s.data(), n);
  return s;
}

Eigen symEig(std::vector<double> a, int n) {
  Eigen e;
  e.vals.assign(std::size_t(n), 0.0);
  if (n == 0) return e;
  // Column-major "U" of a symmetric matrix is its row-major lower triangle: same matrix.
  const int info = LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'U', n, a.data(), n, e.vals.data());
  if (info != 0) throw Error("symmetric eigen-solver failed with status " + std::to_string(info));
  e.vecs = std::move(a);  // column j (column-major) = consecutive block j
  return e;
}

Eigen symEigSmallest(std::vector<double>& a, int n, int count) {
  Eigen e;
  count = std::clamp(count, 0, n);
  if (count == 0) return e;
  std::vector<double> w(static_cast<std::size_t>(n));
  e.vecs.assign(std::size_t(n) * std::size_t(count), 0.0);
  std::vector<lapack_int> support(2 * std::size_t(count));
  lapack_int found = 0;
  const int info = LAPACKE_dsyevr(LAPACK_COL_MAJOR, 'V', 'I', 'U', n, a.data(), n, 0.0, 0.0, 1, count, 0.0, &found,
                                  w.data(), e.vecs.data(), n, support.data());
  if (info != 0 || found != count)
    throw Error("symmetric eigen-solver failed with status " + std::to_string(info));
  e.vals.assign(w.begin(), w.begin() + count);
  return e;
}

// OpenBLAS starts a thread per core as the library loads, before main, and each spins
// on the processor until it has waited a while for work. Lowering the count alone
// leaves those threads spinning; with one thread every product runs on the caller's
// thread, so the pool is ended too (a later call that wanted more threads would start
// it again).
void singleThreaded() {
  openblas_set_num_threads(1);
  if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();
}

}  // namespace quorvan::speech::LinAlg
