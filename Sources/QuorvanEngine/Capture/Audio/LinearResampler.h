// LinearResampler: converts one stream from the capture device's rate to 16 kHz by
// linear interpolation (no low-pass filter). An output position waits for the source
// sample after it, so at 16 kHz the stream passes through unchanged, one sample late.
// A value; one owner at a time.
#pragma once

#include <vector>

namespace quorvan::engine {

class LinearResampler {
 public:
  // fromRate must be greater than 0 (a precondition callers keep).
  explicit LinearResampler(double fromRate);

  double sourceStep() const { return step_; }
  std::vector<float> process(const std::vector<float>& input);

 private:
  double step_;
  std::vector<float> buf_;
  double cursor_ = 0;
};

}  // namespace quorvan::engine
