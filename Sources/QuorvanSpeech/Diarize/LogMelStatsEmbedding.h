// LogMelStatsEmbedding: the built-in EmbeddingModel, a fixed (untrained) speaker
// embedding from a window's average spectrum (each band and 16 broad bands against
// the spectrum's mean level: where a voice's resonances lie and how its spectrum
// tilts) and pooled statistics of its log-mel frames (how fast each band moves from
// frame to frame, and how much the broad bands' contrast varies). Zero (padding)
// frames are left out. Each block is centred on its own smooth course over the bands,
// so that voices with different spectral shapes and dynamics point in different
// directions (cosine similarity is what the clustering compares). Deterministic and
// per window: a window's embedding does not depend on the rest of its batch.
#pragma once

#include "QuorvanSpeech/Diarize/EmbeddingModel.h"

namespace quorvan::speech {

class LogMelStatsEmbedding final : public EmbeddingModel {
 public:
  std::vector<float> predict(const std::vector<float>& input, const std::vector<float>& levels,
                             std::size_t featureDim) override;
  // One window's 192 values from its frames (frames × featureDim) and its average log
  // spectrum (featureDim values).
  static std::vector<float> embed(const float* frames, std::size_t count, const float* spectrum, std::size_t featureDim);
};

}  // namespace quorvan::speech
