#include "Platforms/Linux/MeetingAudioLinux/ChunkPairer.h"

#include <algorithm>

namespace quorvan::platform {

void ChunkPairer::Queue::push(const float* samples, std::size_t n) {
  if (begin_ > 0 && begin_ >= buf_.size() - begin_) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
  buf_.insert(buf_.end(), samples, samples + n);
}

void ChunkPairer::Queue::drop(std::size_t n) {
  begin_ += std::min(n, size());
  if (begin_ == buf_.size()) buf_.clear(), begin_ = 0;
}

void ChunkPairer::pushFar(std::uint32_t stream, const float* samples, std::size_t n) {
  auto it = far_.find(stream);
  if (it == far_.end()) return;
  auto& q = it->second.q;
  q.push(samples, n);
  if (q.size() > maxBacklog_) {
    const std::size_t excess = q.size() - maxBacklog_;
    q.drop(excess);
    dropped_ += excess;
  }
}

const ChunkPairer::Chunk& ChunkPairer::pushMic(const float* samples, std::size_t n) {
  mic_.push(samples, n);
  std::size_t ready = mic_.size();
  for (const auto& [id, f] : far_) ready = std::min(ready, f.q.size());
  if (mic_.size() > maxWait_) ready = std::max(ready, mic_.size() - maxWait_);
  Chunk& c = chunk_;
  c.mic.clear();
  c.reference.clear();
  if (ready == 0) return c;
  c.mic.assign(mic_.data(), mic_.data() + ready);
  mic_.drop(ready);
  c.reference.resize(ready);  // zeros: it was cleared above
  float* reference = c.reference.data();
  windowFill_ += ready;
  const bool windowDone = windowFill_ >= window_;
  for (auto& [id, f] : far_) {
    auto& q = f.q;
    const std::size_t take = std::min(ready, q.size());
    const float* far = q.data();
    for (std::size_t i = 0; i < take; ++i) reference[i] += far[i];
    q.drop(take);
    padded_ += ready - take;
    f.lowest = std::min(f.lowest, q.size());
    if (windowDone) {
      if (f.lowest != SIZE_MAX && f.lowest > target_ && q.size() > target_) {
        const std::size_t cut = std::min(f.lowest, q.size()) - target_;
        q.drop(cut);
        dropped_ += cut;
      }
      f.lowest = SIZE_MAX;
    }
  }
  if (windowDone) windowFill_ = 0;
  // Within full scale, as std::clamp has it (a NaN stays).
  for (std::size_t i = 0; i < ready; ++i) {
    const float x = reference[i];
    reference[i] = x < -1.0f ? -1.0f : 1.0f < x ? 1.0f : x;
  }
  return c;
}

std::size_t ChunkPairer::backlogSamples() const {
  std::size_t most = 0;
  for (const auto& [id, f] : far_) most = std::max(most, f.q.size());
  return most;
}

}  // namespace quorvan::platform
