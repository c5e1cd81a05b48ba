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
// None of that is needed when the echo is faint: an echo path 18 dB down leaves what
// the canceller cannot take 18 dB further down than one at 0 dB, far below a recogniser's
// reach, while the witnesses, which learn the path's gain slowly from 0 dB, still mute
// the user over the far end (on recorded calls at -18 dB they kept fewer of the user's
// words than the microphone with no cancelling). So the gate measures the echo's
// strength as the signals show it: per 0.1 s block, the microphone's energy over the far
// end's at the echo's delay (where the canceller has found it; untold, nothing is
// measured), the least of the delay's spread, so a delay a little off reads the echo
// stronger, never fainter; over the last 8 s of blocks, a tenth of the way up, where the
// user is silent and the block shows the echo alone (the user's voice only adds). The
// user's level is the microphone's where no echo can be, or where it is 3 dB above what
// that coupling makes the far end's echo, less the echo. While both the path's gain and
// the echo against the user's voice are faintEnter or less, every frame passes as the
// canceller cleaned it, and strong coupling (or a canceller not telling the delay) keeps
// the gate as above. A canceller just built, or a call just begun, is measured afresh.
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
  // The echo's strength, from the signals alone.
  static constexpr int couplingBlockFrames = 10;   // 0.1 s of the far end at the echo's delay
  static constexpr int couplingBlocks = 80;        // the last 8 s of it
  static constexpr int minCouplingBlocks = 5;      // 0.5 s before the echo's strength is told
  static constexpr double farBlockRms = 0.003;     // a block the far end speaks through: -50 dBFS
  static constexpr double levelRate = 0.005;       // the voices' levels follow about 2 s of speech
  static constexpr double nearAboveEcho = 2;       // a frame the user's voice fills: 3 dB above the echo
  static constexpr double faintEnter = 0.04;       // -14 dB: the echo faint
  static constexpr double faintLeave = 0.08;       // -11 dB: no longer (3 dB more, so it does not flicker)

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
  // Whether frames pass whole while the echo is faint; off, the gate treats a faint
  // echo as any other (the gate before it followed the echo's strength, for
  // comparisons).
  void setPassFaintEcho(bool pass) { passFaint_ = pass; }

  double coupling() const { return coupling_; }
  // The echo path's gain as the microphone shows it beside the far end at the echo's
  // delay (nullopt until it has shown it), the echo's level against the user's voice
  // (nullopt until both are known) and whether the echo is faint against it.
  std::optional<double> echoCoupling() const { return echoCoupling_; }
  std::optional<double> echoToNear() const;
  bool faintEcho() const { return faint_; }
  std::uint64_t faintFrames() const { return faintPassed_; }  // frames passed whole for a faint echo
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
  // The echo's strength: per block, the microphone's energy over the far end's at the
  // echo's delay (the least of the spread's, so a delay a little off reads the echo
  // stronger, never fainter), the last couplingBlocks of them.
  void measureCoupling(double rawEnergy);
  int blockAt_ = 0;
  std::optional<int> blockBack_;
  double blockRaw_ = 0;
  std::array<double, 2 * echoSpreadFrames + 1> blockFar_{};
  std::array<double, couplingBlocks> ratios_{};
  std::size_t ratioAt_ = 0, ratioCount_ = 0;
  std::optional<double> echoCoupling_;
  double farLevel_ = 0, nearLevel_ = 0;  // mean energies of the far end's and the user's speech frames
  std::uint64_t farFrames_ = 0, nearFrames_ = 0;
  bool faint_ = false;
  bool passFaint_ = true;
  std::uint64_t faintPassed_ = 0;
};

inline void ResidualEchoGate::measureCoupling(double rawEnergy) {
  const bool within = echoBack_ && *echoBack_ >= echoSpreadFrames && *echoBack_ + echoSpreadFrames < echoTailFrames;
  if (!within || echoBack_ != blockBack_) {
    blockBack_ = within ? echoBack_ : std::nullopt;
    blockAt_ = 0, blockRaw_ = 0, blockFar_.fill(0);
    if (!within) return;
  }
  blockRaw_ += rawEnergy;
  for (int j = -echoSpreadFrames; j <= echoSpreadFrames; ++j)
    blockFar_[std::size_t(j + echoSpreadFrames)] +=
        recentFar_[(at_ + recentFar_.size() - 1 - std::size_t(*echoBack_ + j)) % recentFar_.size()];
  if (++blockAt_ < couplingBlockFrames) return;
  const double far = *std::min_element(blockFar_.begin(), blockFar_.end());
  if (far >= farBlockRms * farBlockRms * MeetingAEC::frameSamples * couplingBlockFrames) {
    ratios_[ratioAt_] = blockRaw_ / far;
    ratioAt_ = (ratioAt_ + 1) % ratios_.size();
    ratioCount_ = std::min(ratioCount_ + 1, ratios_.size());
    if (ratioCount_ >= std::size_t(minCouplingBlocks)) {
      // A tenth of the way up: the blocks the user was silent in show the echo alone,
      // the others it and the user's voice, which only adds.
      std::array<double, couplingBlocks> sorted = ratios_;
      const auto at = sorted.begin() + long(ratioCount_ / 10);
      std::nth_element(sorted.begin(), at, sorted.begin() + long(ratioCount_));
      echoCoupling_ = *at;
    }
  }
  blockAt_ = 0, blockRaw_ = 0, blockFar_.fill(0);
}

inline std::optional<double> ResidualEchoGate::echoToNear() const {
  const auto c = echoCoupling();
  if (!c || farLevel_ <= 0 || nearLevel_ <= 0) return std::nullopt;
  return *c * farLevel_ / nearLevel_;
}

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
  measureCoupling(rawEnergy);
  // Mean energies of speech frames, over all of them until there are 1/levelRate.
  const auto follow = [](double& level, std::uint64_t& count, double energy) {
    level += std::max(levelRate, 1.0 / double(++count)) * (energy - level);
  };
  if (referenceActive) follow(farLevel_, farFrames_, referenceEnergy);
  // The user's level: the microphone where no echo can be, and where the echo path's
  // gain shows the user at least as loud as the echo could be, less that echo.
  const auto echoGain = echoCoupling();
  const double echoHere = echoPossible && echoGain ? *echoGain * echoFar : 0;
  if (rawEnergy > floorEnergy && (!echoPossible || (echoGain && rawEnergy > nearAboveEcho * echoHere)))
    follow(nearLevel_, nearFrames_, rawEnergy - echoHere);
  // Faint once both the echo path and the echo against the user's voice are, and no
  // longer once either has risen a few dB past it.
  const auto toNear = echoToNear();
  if (!toNear) {
    faint_ = false;
  } else if (faint_) {
    faint_ = *echoGain < faintLeave && *toNear < faintLeave;
  } else {
    faint_ = *echoGain <= faintEnter && *toNear <= faintEnter;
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
  if (faint_ && passFaint_) ++faintPassed_;
  if (!held || (faint_ && passFaint_)) return v;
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
