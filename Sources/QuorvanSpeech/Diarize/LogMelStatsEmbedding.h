// LogMelStatsEmbedding: the built-in EmbeddingModel, a fixed (untrained) speaker
// embedding from pooled statistics of a window's log-mel frames: how much each band
// varies over time, how fast it moves from frame to frame, and where broad bands lie
// against the whole spectrum on average and how much that varies. Zero (padding)
// frames are left out. Each vector is log-compressed and centred on its own mean, so
// that voices with different spectral shapes and dynamics point in different
// directions (cosine similarity is what the clustering compares). Deterministic and
// per window: a window's embedding does not depend on the rest of its batch.
#pragma once

#include "QuorvanSpeech/Diarize/EmbeddingModel.h"

namespace quorvan::speech {

class LogMelStatsEmbedding final : public EmbeddingModel {
 public:
  std::vector<float> predict(const std::vector<float>& input, std::size_t featureDim) override;
  // One window's 192 values from its frames (frames × featureDim).
  static std::vector<float> embed(const float* frames, std::size_t count, std::size_t featureDim);
};

}  // namespace quorvan::speech
