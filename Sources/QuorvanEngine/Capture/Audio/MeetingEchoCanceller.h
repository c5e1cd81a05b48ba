// MeetingEchoCanceller: the seam to the echo canceller that cleans the far end out of
// the microphone, one 10 ms frame at a time. `process` is called with exactly 160
// reference and 160 microphone samples (16 kHz mono, nominal range -1...1) and returns
// the cleaned microphone frame, one value per microphone sample. Implementations keep
// adaptive state between calls, so frames must arrive in time order; one caller at a
// time. The live canceller sits in the platform layer; PassThroughEchoCanceller serves
// mic-only recording and every case where the live one cannot be made.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvan::engine {

class MeetingEchoCanceller {
 public:
  virtual ~MeetingEchoCanceller() = default;
  virtual std::vector<float> process(const std::vector<float>& reference, const std::vector<float>& mic) = 0;
  // The same frame, cleaned into `cleaned` (kept by the caller between frames), with
  // both sides' 16-bit versions beside it (as MeetingAECProcessor::toInt16 makes them)
  // for a canceller that works on 16-bit samples, so no frame is converted twice. The
  // result is what process answers; by default it is process's.
  virtual void processInto(const std::vector<float>& reference, const std::vector<float>& mic,
                           const std::vector<std::int16_t>& reference16, const std::vector<std::int16_t>& mic16,
                           std::vector<float>& cleaned) {
    (void)reference16, (void)mic16;
    cleaned = process(reference, mic);
  }
  // How long after the far end its echo reaches the microphone, as the signals have
  // shown it so far; nullopt while they have not.
  virtual std::optional<int> echoDelayMs() const { return std::nullopt; }
};

// Cleans nothing: answers the microphone unchanged. Stateless.
class PassThroughEchoCanceller final : public MeetingEchoCanceller {
 public:
  std::vector<float> process(const std::vector<float>&, const std::vector<float>& mic) override { return mic; }
};

}  // namespace quorvan::engine
