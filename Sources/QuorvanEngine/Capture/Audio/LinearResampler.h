// LinearResampler: converts one stream from the capture device's rate to 16 kHz by
// linear interpolation (no low-pass filter). An output position waits for the source
// sample after it, so at 16 kHz the stream passes through unchanged, one sample late.
// A value; one owner at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvan::engine {

class LinearResampler {
 public:
  // fromRate must be greater than 0 (a precondition callers keep).
  explicit LinearResampler(double fromRate);

  double sourceStep() const { return step_; }
  std::vector<float> process(const std::vector<float>& input);
  // The same, appended to `out`: what process answers for these samples, with nothing
  // made in between (the frame processor's queue takes it straight).
  void process(const float* input, std::size_t count, std::vector<float>& out);

 private:
  double step_;
  std::vector<float> buf_;
  double cursor_ = 0;
};

}  // namespace quorvan::engine
