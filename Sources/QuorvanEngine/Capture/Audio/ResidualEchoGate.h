// ResidualEchoGate: decides, frame by frame, whether the cleaned microphone holds the
// user or only what the canceller left of the far end. A canceller takes 30-45 dB of
// echo out, and what is left (around -55 dBFS) is still speech to a recogniser, which
// would file the far end's words under the user's name. So while the far end is
// speaking, or its echo may still be arriving (echoTailFrames after it stopped), a
// cleaned frame is kept only when it holds near-end speech: it is louder than
// nearFloorRms and the canceller took less than removedRatio of its energy away (the
// user's own voice is not in the reference, so the canceller leaves it; double talk
// keeps it). Once near speech has lasted nearRunFrames, the gate stays open for
// nearHoldFrames after it, so the quiet troughs between the user's syllables are kept
// over a loud echo too, while a lone frame the canceller missed opens nothing. Every
// other frame of those stretches is muted.
// A canceller that has just been built has not learnt the echo path yet and leaves the
// echo nearly whole, which would pass as near speech: until it has shown, over
// convergedFrames loud far-end frames, that it takes the echo out, every frame in a
// far-end stretch is muted. When no echo reaches the microphone at all (headphones) it
// never can: after noEchoPathFrames loud far-end frames without one it is trusted.
// farOnly answers whether a frame is the far end alone (the reference active and no
// near speech): the frames the echo reduction is measured over.
// A value; one owner (the frame processor).
#pragma once

#include <cstdint>

#include "QuorvanEngine/Capture/Audio/MeetingAEC.h"

namespace quorvan::engine {

class ResidualEchoGate {
 public:
  static constexpr double nearFloorRms = 0.003;  // about -50 dBFS
  static constexpr double removedRatio = 32;     // 15 dB
  static constexpr int echoTailFrames = 50;      // 0.5 s: the longest echo delay plus its tail
  static constexpr int convergedFrames = 100;  // a second of cleaned far-end sound
  static constexpr int nearRunFrames = 3;
  static constexpr int nearHoldFrames = 20;      // 0.2 s
  static constexpr int noEchoPathFrames = 400;   // 4 s of far-end speech

  struct Verdict {
    bool mute = false;
    bool farOnly = false;
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // One 10 ms frame: whether the reference is active, and the sums of squares of the raw
  // and the cleaned microphone frame (160 samples each).
  Verdict judge(bool referenceActive, double rawEnergy, double cleanedEnergy);

  bool converged() const { return converged_; }
  std::uint64_t mutedFrames() const { return muted_; }

 private:
  int sinceFar_ = echoTailFrames;  // frames since the reference was last active
  int evidence_ = 0;               // loud far-end frames the canceller cleaned
  int farFrames_ = 0;              // far-end frames seen before converging
  int nearRun_ = 0;   // consecutive frames of near speech
  int nearHold_ = 0;  // frames the gate stays open after near speech
  bool converged_ = false;
  std::uint64_t muted_ = 0;
};

inline ResidualEchoGate::Verdict ResidualEchoGate::judge(bool referenceActive, double rawEnergy, double cleanedEnergy) {
  constexpr double n = MeetingAEC::frameSamples;
  constexpr double floorEnergy = nearFloorRms * nearFloorRms * n;
  sinceFar_ = referenceActive ? 0 : (sinceFar_ < echoTailFrames ? sinceFar_ + 1 : echoTailFrames);
  const bool echoPossible = sinceFar_ < echoTailFrames;
  const bool cleanedMostly = cleanedEnergy * removedRatio <= rawEnergy;
  const bool nearSpeech = cleanedEnergy > floorEnergy && !cleanedMostly;
  if (!converged_ && referenceActive) {
    if (cleanedMostly && rawEnergy > floorEnergy) ++evidence_;
    ++farFrames_;
    converged_ = evidence_ >= convergedFrames || farFrames_ >= noEchoPathFrames;
  }
  nearRun_ = nearSpeech ? nearRun_ + 1 : 0;
  if (nearRun_ >= nearRunFrames) {
    nearHold_ = nearHoldFrames;
  } else if (nearHold_ > 0 && !nearSpeech) {
    --nearHold_;
  }
  Verdict v;
  v.farOnly = referenceActive && !nearSpeech && nearHold_ == 0;
  v.mute = echoPossible && (!converged_ || (!nearSpeech && nearHold_ == 0));
  if (v.mute) ++muted_;
  return v;
}

}  // namespace quorvan::engine
