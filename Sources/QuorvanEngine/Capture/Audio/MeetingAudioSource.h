// MeetingAudioSource: the recorder's seam to a meeting audio capture. A start answers
// the sample rate of both lists and then delivers (microphone, far end) chunks, mono
// 32-bit floats of equal length, one at a time and in order, on the capture's own
// thread until stop(). In mic-only mode the far end is all zeros. A start throws when
// no capture can be built; the owner stops before it starts again and never calls
// start and stop concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvan::engine {

class MeetingAudioSource {
 public:
  using OnChunk = std::function<void(const std::vector<float>& mic, const std::vector<float>& reference)>;

  virtual ~MeetingAudioSource() = default;
  virtual double start(const std::vector<std::int32_t>& pids, OnChunk onChunk) = 0;
  virtual double startMicOnly(OnChunk onChunk) = 0;
  virtual void stop() = 0;
};

}  // namespace quorvan::engine
