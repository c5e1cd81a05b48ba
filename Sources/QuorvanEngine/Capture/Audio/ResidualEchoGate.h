// ResidualEchoGate: decides, frame by frame, whether the cleaned microphone holds the
// user or only what the canceller left of the far end. A canceller takes most of the
// echo out, and what is left (around -55 dBFS when it works well, far more on an echo
// path it cannot follow or before it has learnt one) is still speech to a recogniser,
// which would file the far end's words under the user's name. So while the far end is
// speaking, or its echo may still be arriving (echoTailFrames after it stopped), a
// cleaned frame is kept only when it is louder than nearFloorRms and holds near-end
// speech by either of two witnesses, each measured against the loudest far-end frame
// of the last echoTailFrames:
//  - the microphone itself is nearFactor louder than the far end's echo could make it
//    (the echo path's gain times that frame), and the canceller did not take most of it
//    as echo: the user speaking up over whatever the canceller does;
//  - the cleaned frame is nearFactor louder than what the canceller has been leaving of
//    the far end: the user's voice over a canceller that works (double talk).
// Both gains are learnt from the frames that are the far end alone, as the upper edge
// of their ratios, rising and forgotten at a bounded pace (the user's voice can never
// drag them up fast), and start at 0 dB: a canceller just built (a device switch) is
// trusted with nothing until it has shown what it leaves.
// Once near speech has lasted nearRunFrames, the gate stays open for nearHoldFrames
// after it, so the quiet troughs between the user's syllables are kept, while a lone
// frame opens nothing. Every other frame of a far-end stretch is muted.
// farOnly answers whether a frame is the far end alone (the reference active and no
// near speech): the frames the echo reduction is measured over.
// A value; one owner (the frame processor).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "QuorvanEngine/Capture/Audio/MeetingAEC.h"

namespace quorvan::engine {

class ResidualEchoGate {
 public:
  static constexpr double nearFloorRms = 0.003;  // about -50 dBFS
  static constexpr double removedRatio = 32;     // 15 dB
  static constexpr int echoTailFrames = 50;      // 0.5 s: the longest echo delay plus its tail
  static constexpr double nearFactor = 2;        // 3 dB above the loudest echo
  static constexpr double initialCoupling = 1;   // 0 dB until the echo path shows its own
  static constexpr double couplingForget = 0.998;  // a frame: halves in about 3.5 s of far-end sound
  static constexpr double couplingRise = 1.02;     // a frame at most: about 9 dB a second
  static constexpr double residueForget = 0.99;    // a frame: 40 dB in about 9 s of far-end sound
  static constexpr int nearRunFrames = 3;
  static constexpr int nearHoldFrames = 20;      // 0.2 s

  struct Verdict {
    bool mute = false;
    bool farOnly = false;
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // One 10 ms frame: the sums of squares of the reference, the raw microphone and the
  // cleaned microphone frame (160 samples each), and whether the reference is active.
  Verdict judge(bool referenceActive, double referenceEnergy, double rawEnergy, double cleanedEnergy);

  double coupling() const { return coupling_; }
  double residue() const { return residue_; }
  std::uint64_t mutedFrames() const { return muted_; }

 private:
  std::array<double, echoTailFrames> recentFar_{};  // reference energies, a ring
  std::size_t at_ = 0;
  int sinceFar_ = echoTailFrames;  // frames since the reference was last active
  double coupling_ = initialCoupling;
  double residue_ = initialCoupling;  // what the canceller leaves, relative to the far end
  int nearRun_ = 0;   // consecutive frames of near speech
  int nearHold_ = 0;  // frames the gate stays open after near speech
  std::uint64_t muted_ = 0;
};

inline ResidualEchoGate::Verdict ResidualEchoGate::judge(bool referenceActive, double referenceEnergy,
                                                          double rawEnergy, double cleanedEnergy) {
  constexpr double floorEnergy = nearFloorRms * nearFloorRms * MeetingAEC::frameSamples;
  recentFar_[at_] = referenceActive ? referenceEnergy : 0;
  at_ = (at_ + 1) % recentFar_.size();
  sinceFar_ = referenceActive ? 0 : std::min(sinceFar_ + 1, echoTailFrames);
  const bool echoPossible = sinceFar_ < echoTailFrames;
  const double loudestFar = *std::max_element(recentFar_.begin(), recentFar_.end());
  const bool cleanedMostly = cleanedEnergy * removedRatio <= rawEnergy;
  const bool aboveEcho = rawEnergy > nearFactor * coupling_ * loudestFar && !cleanedMostly;
  const bool aboveResidue = cleanedEnergy > nearFactor * residue_ * loudestFar;
  const bool nearSpeech = cleanedEnergy > floorEnergy && (aboveEcho || aboveResidue);
  // Both gains, from frames that are the far end alone.
  if (echoPossible && loudestFar > 0 && !aboveEcho && !aboveResidue) {
    coupling_ = std::max(coupling_ * couplingForget, std::min(rawEnergy / loudestFar, coupling_ * couplingRise));
    residue_ = std::max(residue_ * residueForget, std::min(cleanedEnergy / loudestFar, residue_ * couplingRise));
  }
  nearRun_ = nearSpeech ? nearRun_ + 1 : 0;
  if (nearRun_ >= nearRunFrames) {
    nearHold_ = nearHoldFrames;
  } else if (nearHold_ > 0 && !nearSpeech) {
    --nearHold_;
  }
  Verdict v;
  v.farOnly = referenceActive && !nearSpeech && nearHold_ == 0;
  v.mute = echoPossible && !nearSpeech && nearHold_ == 0;
  if (v.mute) ++muted_;
  return v;
}

}  // namespace quorvan::engine
