// ChunkPairer: pairs the microphone with the far end into equal chunks. The sound
// server gives the two sides no shared clock: the microphone arrives as one record
// stream and the far end as one monitor stream per playing stream of the meeting app,
// each at its own pace. The microphone is the clock: every microphone block comes out
// at once with as many far-end samples beside it, the sum of every far-end stream's
// oldest samples. A far-end stream that is short (late, paused, just attached) gives
// zeros for what it lacks, so the near end is never held back; a stream that runs ahead
// keeps at most maxBacklog samples and loses its oldest beyond that, so the reference
// never drifts more than that behind the microphone. backlogSamples() is how far the
// reference now trails (the largest backlog of a stream), for the canceller's delay.
// Not synchronised: the capture's sound-server thread is its one caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace quorvan::platform {

class ChunkPairer final {
 public:
  struct Chunk {
    std::vector<float> mic;
    std::vector<float> reference;
  };

  explicit ChunkPairer(std::size_t maxBacklog) : maxBacklog_(maxBacklog) {}

  void addFar(std::uint32_t stream) { far_[stream]; }
  // A stream that is gone: what it still holds is dropped.
  void removeFar(std::uint32_t stream) { far_.erase(stream); }
  bool hasFar(std::uint32_t stream) const { return far_.count(stream) != 0; }
  std::size_t farStreams() const { return far_.size(); }

  // Samples of a stream never added (or removed meanwhile) are dropped.
  void pushFar(std::uint32_t stream, const float* samples, std::size_t n);
  Chunk pushMic(const float* samples, std::size_t n);

  std::size_t backlogSamples() const;
  // Far-end samples lost to the cap and zeros given for late ones, since construction.
  std::uint64_t droppedFar() const { return dropped_; }
  std::uint64_t paddedFar() const { return padded_; }

 private:
  const std::size_t maxBacklog_;
  std::map<std::uint32_t, std::deque<float>> far_;
  std::uint64_t dropped_ = 0;
  std::uint64_t padded_ = 0;
};

}  // namespace quorvan::platform
