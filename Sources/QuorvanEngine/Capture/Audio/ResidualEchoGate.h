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
//    the far end (double talk over a canceller that works), and within the last
//    aboveEchoFrames the microphone was louder than the echo could make it at the
//    echo's own delay (the far end there, when the canceller tells the delay, else the
//    loudest of the tail, times that path's gain, nearEchoFactor up). The user's voice
//    fills the far end's pauses between words; an echo never does. Without that second
//    condition a canceller that loses a drifting echo path, leaving 4-10 dB of it for a
//    moment, reads as double talk, since what it has been leaving is far less.
// The echo path's gains are learnt only from frames the canceller took mostly as echo,
// away from near speech, as the upper edge of their ratios (rising a bounded step a
// frame, forgotten slowly): while the canceller cannot follow the path they hold what
// it last showed, and the user's voice cannot drag them up. What the canceller leaves is
// learnt from the frames neither witness calls near. All start at 0 dB: a canceller
// just built (a device switch) is trusted with nothing until it has shown what it leaves.
// Once near speech has lasted nearRunFrames, the gate stays open for nearHoldFrames
// after it, so the quiet troughs between the user's syllables are kept, while a lone
// frame opens nothing.
// A frame neither witness calls near but whose cleaned sound is still nearFactor louder
// than what the canceller has been leaving is in doubt: the user talking over the far
// end (the witnesses want the user to dominate, and a person talking over someone
// rarely does), or the canceller losing the path for a moment. Muting it lost most of
// the user's words in double talk; it is passed at doubtGain, and for doubtHoldFrames
// after, instead, and what echo comes through with it is the far end's own words, which
// the transcript's echo check (EchoWordCheck) takes out of the user's lines. Every other
// frame of a far-end stretch, what the canceller leaves and no more, is muted.
// farOnly answers whether a frame is the far end alone (the reference active and no
// near speech): the frames the echo reduction is measured over.
// A value; one owner (the frame processor).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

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
  static constexpr double couplingRise = 1.1;      // a frame at most: 0.4 dB, a syllable's peak is met
  static constexpr double residueRise = 1.02;      // a frame at most: about 9 dB a second
  static constexpr double residueForget = 0.99;    // a frame: 40 dB in about 9 s of far-end sound
  static constexpr int nearRunFrames = 3;
  static constexpr int aboveEchoFrames = 30;     // 0.3 s: a syllable and the trough after it
  static constexpr double nearEchoFactor = 1.41;  // 1.5 dB above the echo at its delay
  static constexpr int echoSpreadFrames = 3;     // the echo's delay wanders by this much either way
  static constexpr int nearHoldFrames = 20;      // 0.2 s
  static constexpr double doubtGain = 0.5;       // -6 dB
  static constexpr int doubtHoldFrames = 10;     // 0.1 s

  struct Verdict {
    bool mute = false;
    bool farOnly = false;
    double gain = 1;  // what the cleaned frame is scaled by (0 when muted)
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // One 10 ms frame: the sums of squares of the reference, the raw microphone and the
  // cleaned microphone frame (160 samples each), and whether the reference is active.
  Verdict judge(bool referenceActive, double referenceEnergy, double rawEnergy, double cleanedEnergy);

  // Where the echo the next judged frame holds comes from: that many frames before the
  // newest reference frame handed to judge (the processor's lookahead plus the echo's
  // delay); nullopt when the delay is not known, and the whole tail is looked at.
  void setEchoFramesBack(std::optional<int> frames) { echoBack_ = frames; }

  // The gain of frames in doubt; 0 mutes them as every other frame (the gate before the
  // transcript's echo check, for comparisons).
  void setDoubtGain(double gain) { doubtGain_ = gain; }

  double coupling() const { return coupling_; }
  double nearCoupling() const { return nearCoupling_; }
  double residue() const { return residue_; }
  std::uint64_t mutedFrames() const { return muted_; }
  std::uint64_t doubtedFrames() const { return doubted_; }

 private:
  std::array<double, echoTailFrames> recentFar_{};  // reference energies, a ring
  std::size_t at_ = 0;
  int sinceFar_ = echoTailFrames;  // frames since the reference was last active
  double coupling_ = initialCoupling;
  double residue_ = initialCoupling;  // what the canceller leaves, relative to the far end
  double nearCoupling_ = initialCoupling;  // the echo path's gain from the far end at the echo's delay
  std::optional<int> echoBack_;
  int sinceAboveEcho_ = aboveEchoFrames;  // frames since the microphone was louder than the echo could make it
  int nearRun_ = 0;   // consecutive frames of near speech
  int nearHold_ = 0;  // frames the gate stays open after near speech
  int doubtHold_ = 0;  // frames passed in doubt after a doubtful one
  double doubtGain_ = doubtGain;
  std::uint64_t muted_ = 0;
  std::uint64_t doubted_ = 0;
};

inline ResidualEchoGate::Verdict ResidualEchoGate::judge(bool referenceActive, double referenceEnergy,
                                                          double rawEnergy, double cleanedEnergy) {
  constexpr double floorEnergy = nearFloorRms * nearFloorRms * MeetingAEC::frameSamples;
  recentFar_[at_] = referenceActive ? referenceEnergy : 0;
  at_ = (at_ + 1) % recentFar_.size();
  sinceFar_ = referenceActive ? 0 : std::min(sinceFar_ + 1, echoTailFrames);
  const bool echoPossible = sinceFar_ < echoTailFrames;
  const double loudestFar = *std::max_element(recentFar_.begin(), recentFar_.end());
  // The far end at the echo's own delay, when known: its pauses between words are the
  // microphone's too, unless the user speaks into them.
  double echoFar = loudestFar;
  if (echoBack_) {
    echoFar = 0;
    for (int k = std::max(0, *echoBack_ - echoSpreadFrames); k <= std::min(echoTailFrames - 1, *echoBack_ + echoSpreadFrames); ++k)
      echoFar = std::max(echoFar, recentFar_[(at_ + recentFar_.size() - 1 - std::size_t(k)) % recentFar_.size()]);
  }
  const bool cleanedMostly = cleanedEnergy * removedRatio <= rawEnergy;
  const bool aboveEcho = rawEnergy > nearFactor * coupling_ * loudestFar && !cleanedMostly;
  const bool rawAboveNearEcho = rawEnergy > floorEnergy && rawEnergy > nearEchoFactor * nearCoupling_ * echoFar;
  sinceAboveEcho_ = rawAboveNearEcho ? 0 : std::min(sinceAboveEcho_ + 1, aboveEchoFrames);
  const bool aboveResidue = cleanedEnergy > nearFactor * residue_ * loudestFar && sinceAboveEcho_ < aboveEchoFrames;
  const bool nearSpeech = cleanedEnergy > floorEnergy && (aboveEcho || aboveResidue);
  // The gains, from frames that are the far end alone. The echo path's are learnt only
  // where the canceller shows the frame to be echo (the user's voice it would keep):
  // while it cannot follow the path, the gain it last showed holds.
  const auto learn = [&](double& gain, double far) {
    if (far > 0 && rawEnergy <= nearFactor * gain * far)
      gain = std::max(gain * couplingForget, std::min(rawEnergy / far, gain * couplingRise));
  };
  if (echoPossible && cleanedMostly && sinceAboveEcho_ >= aboveEchoFrames) {
    learn(coupling_, loudestFar);
    learn(nearCoupling_, echoFar);
  }
  if (echoPossible && loudestFar > 0 && !aboveEcho && !aboveResidue) {
    residue_ = std::max(residue_ * residueForget, std::min(cleanedEnergy / loudestFar, residue_ * residueRise));
  }
  nearRun_ = nearSpeech ? nearRun_ + 1 : 0;
  if (nearRun_ >= nearRunFrames) {
    nearHold_ = nearHoldFrames;
  } else if (nearHold_ > 0 && !nearSpeech) {
    --nearHold_;
  }
  Verdict v;
  v.farOnly = referenceActive && !nearSpeech && nearHold_ == 0;
  const bool held = echoPossible && !nearSpeech && nearHold_ == 0;
  const bool doubtful = held && cleanedEnergy > floorEnergy && cleanedEnergy > nearFactor * residue_ * loudestFar;
  if (doubtful) {
    doubtHold_ = doubtHoldFrames;
  } else if (doubtHold_ > 0) {
    --doubtHold_;
  }
  if (!held) return v;
  if ((doubtful || doubtHold_ > 0) && doubtGain_ > 0) {
    v.gain = doubtGain_;
    ++doubted_;
    return v;
  }
  v.mute = true;
  v.gain = 0;
  ++muted_;
  return v;
}

}  // namespace quorvan::engine
