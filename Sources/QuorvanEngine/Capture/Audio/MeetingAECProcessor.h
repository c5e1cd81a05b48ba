// MeetingAECProcessor: turns the capture's device-rate microphone and far-end chunks
// into 16 kHz, 10 ms frames and cleans the far end's echo out of the microphone frame
// by frame through a MeetingEchoCanceller. Each frame comes back in three 16-bit
// versions (raw microphone, cleaned microphone, reference) for the "me",
// "mic-cleaned" and "them" streams. What the canceller leaves of the far end is muted
// in the cleaned frame, the user's voice over it kept where the gate's witnesses show
// the user speaking, and nothing gated where no echo path is there (ResidualEchoGate).
// It measures ERLE over the frames where the far end alone spoke, and passes the
// microphone through unchanged while the reference is dead.
// Not synchronised: the recorder drives one processor from its audio queue.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/Audio/ERLEAccumulator.h"
#include "QuorvanEngine/Capture/Audio/LinearResampler.h"
#include "QuorvanEngine/Capture/Audio/MeetingEchoCanceller.h"
#include "QuorvanEngine/Capture/Audio/ReferenceWatchdog.h"
#include "QuorvanEngine/Capture/Audio/ResidualEchoGate.h"

namespace quorvan::engine {

class MeetingAECProcessor final {
 public:
  struct Frame {
    std::vector<std::int16_t> micRaw;
    std::vector<std::int16_t> cleaned;
    std::vector<std::int16_t> reference;
    bool micHeld = false;  // the microphone was held back (muted) when this frame came in
    friend bool operator==(const Frame&, const Frame&) = default;
  };

  // nativeRate must be positive; both streams share it (one device, one clock). A frame
  // comes out lookaheadFrames after it came in, judged against that much more of the
  // far end (the recorder uses liveLookaheadFrames; 0 gives every frame at once).
  static constexpr int liveLookaheadFrames = 10;
  MeetingAECProcessor(double nativeRate, std::shared_ptr<MeetingEchoCanceller> canceller, double deadWindowSeconds,
                      int lookaheadFrames = 0);

  // One capture chunk of each stream at the native rate (lengths may differ); answers
  // the frames it completes, oldest first. onDegradeLog is called synchronously, at
  // most once per processor.
  std::vector<Frame> ingest(const std::vector<float>& mic, const std::vector<float>& reference,
                            const std::function<void(const std::string&)>& onDegradeLog);

  // Marks the frames that come in from now on as held back (the user muted).
  void setMicHeld(bool held) { micHeld_ = held; }

  // The frames still held for their lookahead, judged with what is known: the end of a
  // capture.
  std::vector<Frame> flush();

  // Forgets everything short of a whole frame (queues and resampler phase) so samples
  // from before a re-anchor never pair with samples after it; keeps watchdog and ERLE.
  void discardPartialFrameResidue();

  double erleDb() const { return erle_.erleDb(); }
  std::uint64_t erleActiveFrames() const { return erle_.activeFrames(); }
  std::uint64_t totalFrames() const { return erle_.totalFrames(); }
  ERLEAccumulator erleSnapshot() const { return erle_; }
  const ResidualEchoGate& gate() const { return gate_; }
  void setDoubtGain(double gain) { gate_.setDoubtGain(gain); }
  void setPassFaintEcho(bool pass) { gate_.setPassFaintEcho(pass); }

  // Clamps to -32767...32767; below -1 and NaN give -32767.
  static std::vector<std::int16_t> toInt16(const std::vector<float>& samples);
  // Inlined even in a debug build: the call path converts 48,000 samples a second.
  [[gnu::always_inline]] static inline std::int16_t sampleToInt16(float x) {
    // NaN fails every comparison, so it lands below -1; the cast truncates toward zero.
    return x >= -1 ? static_cast<std::int16_t>(double(x < 1.0f ? x : 1.0f) * 32767) : std::int16_t{-32767};
  }
  // toInt16 into `out`, answering the samples' sum of squares (ERLEAccumulator::energy)
  // from the same pass.
  static double toInt16(const std::vector<float>& samples, std::vector<std::int16_t>& out);

 private:
  struct Pending {
    Frame frame;
    double rawEnergy = 0;
    double cleanedEnergy = 0;
    bool passThrough = false;
  };
  void release(bool referenceActive, double referenceEnergy, std::vector<Frame>& out);

  const std::shared_ptr<MeetingEchoCanceller> canceller_;
  const double nativeRate_;
  const std::size_t lookahead_;
  LinearResampler micResampler_;
  LinearResampler refResampler_;
  std::vector<float> micQ_;
  std::vector<float> refQ_;
  ReferenceWatchdog watchdog_;
  ERLEAccumulator erle_;
  ResidualEchoGate gate_;
  std::vector<float> micFrame_, refFrame_, cleaned_;
  std::deque<Pending> pending_;  // frames waiting for their lookahead
  bool micHeld_ = false;
};

}  // namespace quorvan::engine
