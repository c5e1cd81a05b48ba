// ChunkPairer: pairs the microphone with the far end into equal chunks. The sound
// server gives the two sides no shared clock: the microphone arrives as one record
// stream and the far end as one monitor stream per playing stream of the meeting app,
// each in blocks at its own moments. Microphone samples are paired with the far end's
// samples in arrival order, the far end being the sum of every stream; a chunk comes
// out once every stream has audio for it, so the jitter of the deliveries never shifts
// one side against the other. A far end that is late, paused or silent holds the
// microphone back for at most maxWait samples; beyond that the microphone goes on with
// zeros in place of what the far end lacks, so the near end is never lost.
//
// A stream that runs ahead builds a backlog, and a backlog makes the reference trail
// the microphone: an echo that reaches the microphone before its reference can never be
// cancelled. A backlog that stays above `target` for a whole window (its smallest size
// over the window) is cut down to `target` by dropping its oldest samples, and none
// ever exceeds maxBacklog. A standing backlog comes from a microphone that came online
// late (an idle source holds its first chunk for a while) or from the two devices'
// clocks drifting apart. backlogSamples() and waitingSamples() say how far the
// reference now trails and how far the microphone is held back, for the canceller's
// delay. Every side waits in a flat queue and each chunk is made in buffers kept
// between calls: the capture pairs a block every few milliseconds, with nothing to
// allocate. Not synchronised: the capture's sound-server thread is its one caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <map>
#include <vector>

namespace quorvan::platform {

class ChunkPairer final {
 public:
  struct Chunk {
    std::vector<float> mic;
    std::vector<float> reference;
  };

  ChunkPairer(std::size_t maxBacklog, std::size_t target, std::size_t window, std::size_t maxWait)
      : maxBacklog_(maxBacklog), target_(target), window_(window), maxWait_(maxWait) {}

  void addFar(std::uint32_t stream) { far_[stream]; }
  // A stream that is gone: what it still holds is dropped.
  void removeFar(std::uint32_t stream) { far_.erase(stream); }
  bool hasFar(std::uint32_t stream) const { return far_.count(stream) != 0; }
  std::size_t farStreams() const { return far_.size(); }

  // Samples of a stream never added (or removed meanwhile) are dropped.
  void pushFar(std::uint32_t stream, const float* samples, std::size_t n);
  // The chunk that can be paired now; empty while the far end is awaited. It stays
  // valid until the next call.
  const Chunk& pushMic(const float* samples, std::size_t n);

  std::size_t backlogSamples() const;
  std::size_t waitingSamples() const { return mic_.size(); }
  // Far-end samples lost to the cap and zeros given for late ones, since construction.
  std::uint64_t droppedFar() const { return dropped_; }
  std::uint64_t paddedFar() const { return padded_; }

 private:
  // Samples in arrival order: [begin_, end) of a vector; what is taken from the front is
  // compacted away once it outweighs what is held, so a queue moves each sample a
  // bounded number of times.
  class Queue {
   public:
    std::size_t size() const { return buf_.size() - begin_; }
    const float* data() const { return buf_.data() + begin_; }
    void push(const float* samples, std::size_t n);
    void drop(std::size_t n);

   private:
    std::vector<float> buf_;
    std::size_t begin_ = 0;
  };
  struct Far {
    Queue q;
    std::size_t lowest = SIZE_MAX;  // the smallest backlog after a pull, this window
  };
  const std::size_t maxBacklog_;
  const std::size_t target_;
  const std::size_t window_;
  const std::size_t maxWait_;
  Queue mic_;
  std::size_t windowFill_ = 0;  // microphone samples paired in this window
  std::map<std::uint32_t, Far> far_;
  Chunk chunk_;
  std::uint64_t dropped_ = 0;
  std::uint64_t padded_ = 0;
};

}  // namespace quorvan::platform
