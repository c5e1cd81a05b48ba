#include "QuorvanEngine/Capture/Audio/LinearResampler.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace quorvan::engine {

LinearResampler::LinearResampler(double fromRate) : step_(fromRate / 16000) { assert(fromRate > 0); }

std::vector<float> LinearResampler::process(const std::vector<float>& input) {
  std::vector<float> out;
  process(input.data(), input.size(), out);
  return out;
}

void LinearResampler::process(const float* input, std::size_t count, std::vector<float>& out) {
  if (count > 0) buf_.insert(buf_.end(), input, input + count);
  const std::size_t size = buf_.size();
  double pos = cursor_;
  auto i = static_cast<std::size_t>(pos);
  if (i + 1 < size) {
    // Room for the positions before the last source sample, written in place (grown
    // should the estimate fall short); the same sum per position as ever.
    const std::size_t at = out.size();
    std::size_t room = static_cast<std::size_t>(double(size - i) / step_) + 2;
    out.resize(at + room);
    float* o = out.data() + at;
    const float* b = buf_.data();
    std::size_t made = 0;
    if (step_ == 1 && pos == static_cast<double>(i)) {
      // At the canceller's own rate every position falls on a sample (frac 0): the same
      // sum, (1 - 0) * x + 0 * next, without the position's arithmetic.
      made = size - 1 - i;
      if (made > room) room = made, out.resize(at + room), o = out.data() + at;
      for (std::size_t k = 0; k < made; ++k)
        o[k] = static_cast<float>(double(b[i + k]) + 0.0 * double(b[i + k + 1]));
      pos += static_cast<double>(made);
      i = static_cast<std::size_t>(pos);
    }
    while (i + 1 < size) {
      if (made == room) {
        room *= 2;
        out.resize(at + room);
        o = out.data() + at;
      }
      const double frac = pos - static_cast<double>(i);
      o[made++] = static_cast<float>((1 - frac) * double(b[i]) + frac * double(b[i + 1]));
      pos += step_;
      i = static_cast<std::size_t>(pos);
    }
    out.resize(at + made);
  }
  cursor_ = pos;
  const std::size_t drop = std::min(buf_.size(), i);
  if (drop > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(drop));
    cursor_ -= static_cast<double>(drop);
  }
}

}  // namespace quorvan::engine
