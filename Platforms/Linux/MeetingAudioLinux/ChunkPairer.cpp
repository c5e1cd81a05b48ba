#include "Platforms/Linux/MeetingAudioLinux/ChunkPairer.h"

#include <algorithm>

namespace quorvan::platform {

void ChunkPairer::pushFar(std::uint32_t stream, const float* samples, std::size_t n) {
  auto it = far_.find(stream);
  if (it == far_.end()) return;
  auto& q = it->second.q;
  q.insert(q.end(), samples, samples + n);
  if (q.size() > maxBacklog_) {
    const std::size_t excess = q.size() - maxBacklog_;
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped_ += excess;
  }
}

ChunkPairer::Chunk ChunkPairer::pushMic(const float* samples, std::size_t n) {
  mic_.insert(mic_.end(), samples, samples + n);
  std::size_t ready = mic_.size();
  for (const auto& [id, f] : far_) ready = std::min(ready, f.q.size());
  if (mic_.size() > maxWait_) ready = std::max(ready, mic_.size() - maxWait_);
  Chunk c;
  if (ready == 0) return c;
  c.mic.assign(mic_.begin(), mic_.begin() + static_cast<std::ptrdiff_t>(ready));
  mic_.erase(mic_.begin(), mic_.begin() + static_cast<std::ptrdiff_t>(ready));
  c.reference.assign(ready, 0.0f);
  windowFill_ += ready;
  const bool windowDone = windowFill_ >= window_;
  for (auto& [id, f] : far_) {
    auto& q = f.q;
    const std::size_t take = std::min(ready, q.size());
    for (std::size_t i = 0; i < take; ++i) c.reference[i] += q[i];
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(take));
    padded_ += ready - take;
    f.lowest = std::min(f.lowest, q.size());
    if (windowDone) {
      if (f.lowest != SIZE_MAX && f.lowest > target_ && q.size() > target_) {
        const std::size_t cut = std::min(f.lowest, q.size()) - target_;
        q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(cut));
        dropped_ += cut;
      }
      f.lowest = SIZE_MAX;
    }
  }
  if (windowDone) windowFill_ = 0;
  for (float& x : c.reference) x = std::clamp(x, -1.0f, 1.0f);
  return c;
}

std::size_t ChunkPairer::backlogSamples() const {
  std::size_t most = 0;
  for (const auto& [id, f] : far_) most = std::max(most, f.q.size());
  return most;
}

}  // namespace quorvan::platform
