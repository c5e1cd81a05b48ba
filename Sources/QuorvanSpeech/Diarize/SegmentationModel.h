// SegmentationModel: the seam of the speech segmentation model. It reads 10 s of
// 16 kHz audio (160000 floats in [-1, 1), a short last piece zero-padded) and scores
// each of its frames (one every 0.016875 s) over the seven powerset classes: 0 no
// speaker, 1-3 one of three local speakers, 4-6 two of them. VadProcessor keeps only
// "speech or not". The built-in backend is WebRtcVadSegmentation; another backend
// only has to keep this shape. Implementations are used from one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvan::speech {

class SegmentationModel {
 public:
  static constexpr std::size_t inputSamples = 160000;
  static constexpr std::size_t classes = 7;
  static constexpr double frameSeconds = 0.016875;

  virtual ~SegmentationModel() = default;
  // frames() × classes scores, row-major.
  virtual std::vector<float> predict(const float* audio) = 0;
  virtual std::size_t frames() const = 0;
};

}  // namespace quorvan::speech
