// Embeddings: one 192-dimensional speaker embedding per window, from the windows'
// filterbank features, through the EmbeddingModel in fixed batches of 16 windows of
// 150 frames (a longer window gives its middle 150 frames, a shorter one is padded
// with zero frames at its end), each beside its window's average spectrum (the
// filterbank's kept levels; zeros where the features carry none). The model is
// loaded from a descriptor file naming a built-in backend ({"backend":
// "logmel-stats", "dim": 192}). One run per object.
#pragma once

#include <memory>
#include <string>

#include "QuorvanSpeech/Diarize/EmbeddingModel.h"
#include "QuorvanSpeech/Diarize/Fbank.h"
#include "QuorvanSpeech/Diarize/Matrix.h"

namespace quorvan::speech {

class Embeddings {
 public:
  // Throws Error when the descriptor is missing, unreadable or names no backend we have.
  Embeddings(const std::string& modelPath, std::int64_t featureDim);
  Embeddings(std::unique_ptr<EmbeddingModel> model, std::int64_t featureDim)
      : model_(std::move(model)), featureDim_(featureDim) {}

  // n rows × 192; a 0 × 192 matrix without touching the model when there are no windows.
  Matrix run(const FbankResult& features);
  // Window i's 150 × D model input.
  static std::vector<float> prepared(const FbankResult& features, std::size_t i);

 private:
  std::unique_ptr<EmbeddingModel> model_;
  std::int64_t featureDim_;
};

}  // namespace quorvan::speech
