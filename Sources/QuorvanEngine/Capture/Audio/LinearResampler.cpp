#include "QuorvanEngine/Capture/Audio/LinearResampler.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace quorvan::engine {

LinearResampler::LinearResampler(double fromRate) : step_(fromRate / 16000) { assert(fromRate > 0); }

std::vector<float> LinearResampler::process(const std::vector<float>& input) {
  buf_.insert(buf_.end(), input.begin(), input.end());
  std::vector<float> out;
  double pos = cursor_;
  auto i = static_cast<std::size_t>(pos);
  while (i + 1 < buf_.size()) {
    const double frac = pos - static_cast<double>(i);
    out.push_back(static_cast<float>((1 - frac) * double(buf_[i]) + frac * double(buf_[i + 1])));
    pos += step_;
    i = static_cast<std::size_t>(pos);
  }
  cursor_ = pos;
  const std::size_t drop = std::min(buf_.size(), i);
  if (drop > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(drop));
    cursor_ -= static_cast<double>(drop);
  }
  return out;
}

}  // namespace quorvan::engine
