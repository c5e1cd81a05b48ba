#include "Platforms/Linux/MeetingAudioLinux/ChunkPairer.h"

#include <algorithm>

namespace quorvan::platform {

void ChunkPairer::pushFar(std::uint32_t stream, const float* samples, std::size_t n) {
  auto it = far_.find(stream);
  if (it == far_.end()) return;
  auto& q = it->second;
  q.insert(q.end(), samples, samples + n);
  if (q.size() > maxBacklog_) {
    const std::size_t excess = q.size() - maxBacklog_;
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped_ += excess;
  }
}

ChunkPairer::Chunk ChunkPairer::pushMic(const float* samples, std::size_t n) {
  Chunk c{std::vector<float>(samples, samples + n), std::vector<float>(n, 0.0f)};
  for (auto& [id, q] : far_) {
    const std::size_t take = std::min(n, q.size());
    for (std::size_t i = 0; i < take; ++i) c.reference[i] += q[i];
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(take));
    padded_ += n - take;
  }
  for (float& x : c.reference) x = std::clamp(x, -1.0f, 1.0f);
  return c;
}

std::size_t ChunkPairer::backlogSamples() const {
  std::size_t most = 0;
  for (const auto& [id, q] : far_) most = std::max(most, q.size());
  return most;
}

}  // namespace quorvan::platform
