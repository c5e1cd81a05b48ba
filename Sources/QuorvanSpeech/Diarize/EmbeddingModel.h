// EmbeddingModel: the seam of the speaker-embedding model. It reads a batch of 16
// windows, each 150 frames of D filterbank values (row-major, a short window padded
// with zero frames at its end, unused slots all zero) and answers 16 rows of 192
// floats, row i for slot i. The built-in backend is LogMelStatsEmbedding; another
// backend only has to keep this shape. Used from one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvan::speech {

class EmbeddingModel {
 public:
  static constexpr std::size_t batch = 16;
  static constexpr std::size_t frames = 150;
  static constexpr std::size_t dim = 192;

  virtual ~EmbeddingModel() = default;
  // `levels`: batch × featureDim, each slot's average log spectrum (the mean its
  // frames were normalised by; zeros where unknown).
  virtual std::vector<float> predict(const std::vector<float>& input, const std::vector<float>& levels,
                                     std::size_t featureDim) = 0;
};

}  // namespace quorvan::speech
