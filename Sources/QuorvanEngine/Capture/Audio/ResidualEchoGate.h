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
// A capture begun while the far end speaks (the user joining a call under way, a device
// switch) has its first two witnesses weigh the echo as speakers at their loudest make
// it (startCoupling) for its first startHoldFrames of the far end: the gains are still
// at 0 dB and the canceller has found nothing, so on speakers louder than that the far
// end's first words would pass as the user's.
// Once near speech has lasted nearRunFrames, the gate stays open for nearHoldFrames
// after it, so the quiet troughs between the user's syllables are kept, while a lone
// frame opens nothing.
// A third witness judges the microphone against the echo path as measured (below):
// where the canceller tells the delay and the echo's strength is known, the microphone
// holds near speech when it is nearFactor louder than the echo the far end at that
// delay makes through that path, and the canceller did not take most of it as echo (a
// double-talk detector with the measured path, so the user over the far end is kept
// from the first seconds of a call, before the learnt gains have come down from 0 dB).
// The path's strength it uses is the middle of the measured blocks, not their tenth:
// the blocks the user spoke through only raise it, so it errs towards the echo.
// A frame no witness calls near is muted while the far end speaks or its echo may come,
// however much louder than the canceller's leftovers it is: passed softer, what came
// through was the far end's residue, and a recogniser heard its words as the user's.
// (setDoubtGain passes such frames softer, for comparisons with the gate that did.)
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
// Where no echo path is there at all (a headset, speakers muted), nothing is gated. A
// block of 0.1 s through which the far end spoke at some lag of the tail while the
// microphone stayed 36 dB (noEchoEnter) under it shows no echo path at that lag,
// whether or not the canceller tells a delay; once every lag has been shown so, by one
// block or by several (the moments before the user talks over each far-end turn), and
// while the canceller shows no echo above noEchoLeave at a delay of its own, every frame
// passes as cleaned: blocks the user talks through show nothing either way, so the
// user talking over the far end for long does not undo it.
// A user who talks over every far-end turn from its first second leaves too few such
// blocks, so absence is also judged from the double talk itself: an echo's loudness
// follows the far end's, syllable by syllable, at its delay, and another voice's does
// not. Over the last unrelatedWindowFrames, among the frames where both the microphone
// and the far end (at a lag) are heard, the correlation of their levels (in dB) at
// every lag up to unrelatedLags stays under unrelatedBelow, as two unrelated voices'
// does, and the canceller has taken next to nothing out of those frames (its filter
// predicts no echo): then no echo path is there, and nothing is gated. Judged afresh
// every unrelatedStepFrames; a window with too few such frames keeps the last verdict.
// An echo that appears where none was believed (the speakers unmuted or turned up, in a
// pause or across a far-end silence, before the canceller has found the new path or
// told its delay) undoes either verdict at once, by either of two witnesses:
//  - the microphone follows the far end at some lag of the tail: over the last
//    followWindowFrames, at least followMinFrames where both are heard at that lag,
//    their levels correlating at followAbove or more with the microphone's over the far
//    end's spreading no more than followSpread, and the microphone unheard in most of
//    the frames where the far end, that lag before, was (its first word after a pause,
//    the gaps between words: an echo falls silent with the far end, the user's voice
//    over it does not, and a user who talks over the far end keeps a contour of its
//    own);
//  - the canceller takes most of echoTakenFrames heard frames out within a judged step,
//    the microphone no more than noEchoLeave under the far end (on a headset it does
//    so to a frame or two of a whole call, and a faint echo the absence check let be
//    stays let be).
// Then the gate forgets what it measured and holds as for a strong echo until it has
// measured the echo again (its strength at the canceller's delay, or, where no delay is
// ever told, as long as the measured blocks span): the learnt gains at least the path's
// gain the microphone showed, double talk over the canceller's leftovers not believed,
// and what was taken for the user's voice over it, the echo, no longer held open. It
// takes the echo 0.3 s to show itself so; absence is shown again as at the call's start.
// A far-end silence of farSilenceFrames drops no echo path where the canceller tells a
// delay (it is measured afresh there).
// Both measures are of the echo as it is now, and are dropped when it may have changed:
// after the far end has been silent farSilenceFrames (the speakers may have been
// turned up, the canceller paused), and when riseBlocks blocks in a row show the echo
// above what was measured (noEchoLeave while absent, faintLeave while faint, else 6 dB
// up) with the microphone's energy following the far end's (an echo does; the user
// talking over it does not): the speakers turned up mid-call, measured from those
// blocks alone from then on (no echo path stays so across a silence while the canceller
// tells no echo delay). Until measured again the gate holds as for a strong echo: where the canceller tells the delay, double talk over its leftovers (the second
// witness) is not believed, and the measured gain, where higher than the learnt one,
// is the echo the microphone must stand above, so a path turned up cannot pass as the
// user's voice.
// Where no echo path is, the frame passes as the microphone had it (Verdict::raw).
// farOnly answers whether a frame is the far end alone (the reference active and no
// near speech): the frames the echo reduction is measured over.
// A value; one owner (the frame processor).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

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
  static constexpr double doubtGain = 0;         // frames in doubt are muted as the rest
  static constexpr int doubtHoldFrames = 10;     // 0.1 s
  static constexpr int startHoldFrames = 80;     // 0.8 s of the far end: a canceller finds a path in about half that
  static constexpr double startCoupling = 4;     // +6 dB: a laptop's speakers at their loudest, until then
  // The echo's strength, from the signals alone.
  static constexpr int couplingBlockFrames = 10;   // 0.1 s of the far end at the echo's delay
  static constexpr int couplingBlocks = 80;        // the last 8 s of it
  static constexpr int minCouplingBlocks = 5;      // 0.5 s before the echo's strength is told
  static constexpr double farBlockRms = 0.003;     // a block the far end speaks through: -50 dBFS
  static constexpr double levelRate = 0.005;       // the voices' levels follow about 2 s of speech
  static constexpr double nearAboveEcho = 2;       // a frame the user's voice fills: 3 dB above the echo
  static constexpr double faintEnter = 0.04;       // -14 dB: the echo faint
  static constexpr double faintLeave = 0.08;       // -11 dB: no longer (3 dB more, so it does not flicker)
  // 2 s of blocks before the echo is called faint: it passes every frame whole, and a
  // few blocks measured while the canceller's delay was still off read a loud echo faint.
  static constexpr int faintMinBlocks = 20;
  static constexpr int riseBlocks = 6;             // 0.6 s of blocks above what was measured: the echo rose
  static constexpr double riseFactor = 4;          // 6 dB above the measured path
  static constexpr double riseFollow = 0.8;        // the microphone's blocks following the far end's
  // No echo path at all.
  static constexpr double noEchoEnter = 0.00025;   // -36 dB: nothing the recogniser could hear
  static constexpr double noEchoLeave = 0.001;     // -30 dB: an echo at the canceller's delay this strong is one
  static constexpr int farSilenceFrames = 500;     // 5 s: the far end gone this long, the echo is measured afresh
  // No echo path, from double talk.
  static constexpr int unrelatedWindowFrames = 800;  // the last 8 s
  static constexpr int unrelatedLags = 60;           // 0.6 s: the lookahead and the longest echo delay
  static constexpr int unrelatedStepFrames = 50;     // judged every 0.5 s
  static constexpr int unrelatedMinFrames = 120;     // 1.2 s of both heard at every lag before judging
  static constexpr double unrelatedBelow = 0.4;      // the correlation of two unrelated voices' levels
  static constexpr double keptEnergy = 0.5;          // the canceller took no more than 3 dB out...
  static constexpr double removedShare = 0.5;        // ...of at least half of those frames
  static constexpr int echoTakenFrames = 3;          // frames it took 15 dB out of: an echo after all
  static constexpr double relationFloorRms = 0.0005;  // about -66 dBFS: the microphone heard
  // An echo appearing where none was: the microphone's level following the far end's.
  static constexpr int followWindowFrames = 60;    // the last 0.6 s
  static constexpr int followMinFrames = 30;       // 0.3 s of both heard at the lag
  static constexpr int followMinPauses = 5;        // 50 ms of the far end unheard at the lag...
  static constexpr int followPauseShare = 5;       // ...the microphone heard in no more than a fifth of them
  static constexpr int followStepFrames = 5;       // judged every 50 ms
  static constexpr double followAbove = 0.97;      // the correlation of the levels: an echo's, 0.98-0.99 at its onset
  static constexpr double followSpread = 0.3;      // 3 dB (2-2.7 dB through a sound server's loopback): the spread of the microphone's level over the far end's

  struct Verdict {
    bool mute = false;
    bool farOnly = false;
    // The microphone as it came, in place of the cleaned frame: no echo path is there,
    // so the canceller has nothing to take, and what its suppressor would take of the
    // user's voice stays.
    bool raw = false;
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
  // Whether the signals show no echo path (nothing is gated), and the frames passed so.
  bool noEcho() const { return noEcho_ || unrelated_; }
  // Whether the last judged double talk showed no echo path, and the highest correlation
  // of the microphone's level with the far end's it found (nullopt before judging).
  bool unrelated() const { return unrelated_; }
  std::optional<double> farCorrelation() const { return farCorrelation_; }
  // How often double talk was judged, and found to show no echo path; the share of its
  // frames the canceller last cut 3 dB or more; frames it took most of that undid it.
  std::uint64_t relationsJudged() const { return judged_; }
  std::uint64_t relationsUnrelated() const { return unrelatedJudged_; }
  double removedShown() const { return removedShown_; }
  std::uint64_t echoTakenCount() const { return echoTakenAll_; }
  // How often an echo appeared where none was believed (no echo path undone at once).
  std::uint64_t echoesAppeared() const { return appeared_; }
  std::uint64_t noEchoFrames() const { return noEchoPassed_; }
  // How often the echo's measures were dropped (a far-end silence, a rise).
  std::uint64_t remeasures() const { return remeasures_; }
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
  int startHold_ = startHoldFrames;  // frames of the far end left with the echo weighed at startCoupling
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
  void measureAbsence(double rawEnergy);
  void forgetMeasures();
  int blockAt_ = 0;
  std::optional<int> blockBack_;
  double blockRaw_ = 0;
  std::array<double, 2 * echoSpreadFrames + 1> blockFar_{};
  std::array<double, couplingBlocks> ratios_{};
  std::size_t ratioAt_ = 0, ratioCount_ = 0;
  std::optional<double> echoCoupling_;
  std::optional<double> echoMiddle_;  // the middle of the measured blocks, for the double-talk witness
  int highRun_ = 0;                   // measured blocks in a row above what was measured
  std::array<std::pair<double, double>, riseBlocks> rise_{};  // their microphone's and far end's energies
  bool followsFar() const;
  // The echo path's absence: per block, the far end's energy at every lag of the tail.
  std::array<double, echoTailFrames> farAtLag_{};
  std::array<bool, echoTailFrames> silentAt_{};  // lags shown to hold no echo
  double absenceRaw_ = 0;
  int absenceAt_ = 0;
  bool noEcho_ = false;
  std::uint64_t noEchoPassed_ = 0;
  int sinceFarLong_ = farSilenceFrames;
  // Absence from double talk: the microphone's and the far end's levels (dB; NaN where
  // not heard) and whether the canceller kept the frame (took under 3 dB out), a ring.
  void measureRelation(bool referenceActive, double referenceEnergy, double rawEnergy, double cleanedEnergy);
  void judgeRelation();
  std::array<float, unrelatedWindowFrames + unrelatedLags> farLevels_{};
  std::array<float, unrelatedWindowFrames + unrelatedLags> micLevels_{};
  std::array<bool, unrelatedWindowFrames + unrelatedLags> kept_{};
  std::size_t relAt_ = 0, relCount_ = 0;
  // An echo appearing while none is believed: the microphone following the far end at a
  // lag, or the canceller taking most of heard frames out.
  void judgeFollow();
  void echoAppeared(double gain);
  std::size_t levelsFilled_ = 0;  // ring slots written since the gate began
  int followStep_ = 0;
  std::uint64_t appeared_ = 0;
  double loudestFar_ = 0;  // the loudest far-end frame of the tail, for the frame judged
  bool remeasuring_ = false;  // an echo appeared and is not measured yet
  int remeasuringFar_ = 0;    // far-end frames since it appeared
  int relStep_ = 0;
  int echoTaken_ = 0;
  std::uint64_t judged_ = 0, unrelatedJudged_ = 0, echoTakenAll_ = 0;
  double removedShown_ = 0;
  bool unrelated_ = false;
  std::optional<double> farCorrelation_;
  std::uint64_t remeasures_ = 0;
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
      const auto middle = sorted.begin() + long(ratioCount_ / 2);
      std::nth_element(sorted.begin(), middle, sorted.begin() + long(ratioCount_));
      echoMiddle_ = *middle;
      remeasuring_ = false;
    }
    // The echo risen (the speakers turned up): riseBlocks blocks in a row above what was
    // measured (above faintLeave while faint, else 6 dB up) whose microphone follows the
    // far end's rise and fall, as an echo does and the user's voice over it does not.
    const double ratio = blockRaw_ / far;
    const double above = noEcho_  ? noEchoLeave
                         : faint_ ? faintLeave
                         : echoCoupling_ ? riseFactor * *echoCoupling_
                                         : HUGE_VAL;
    if (ratio > above) {
      rise_[std::size_t(highRun_ % riseBlocks)] = {blockRaw_, far};
      ++highRun_;
    } else {
      highRun_ = 0;
    }
    if (highRun_ >= riseBlocks && followsFar()) {
      // The echo as it is now: those blocks alone.
      for (std::size_t i = 0; i < rise_.size(); ++i) ratios_[i] = rise_[i].first / rise_[i].second;
      ratioCount_ = rise_.size(), ratioAt_ = rise_.size() % ratios_.size(), highRun_ = 0;
      std::array<double, riseBlocks> sorted{};
      for (std::size_t i = 0; i < rise_.size(); ++i) sorted[i] = ratios_[i];
      std::sort(sorted.begin(), sorted.end());
      echoCoupling_ = sorted[sorted.size() / 10], echoMiddle_ = sorted[sorted.size() / 2];
      faint_ = false, noEcho_ = false;
      silentAt_.fill(false);
      ++remeasures_;
    }
  }
  blockAt_ = 0, blockRaw_ = 0, blockFar_.fill(0);
}

inline bool ResidualEchoGate::followsFar() const {
  // The correlation of the blocks' energies (in dB, so a loud block does not outweigh
  // the rest) with the far end's.
  double mx = 0, my = 0;
  std::array<double, riseBlocks> x{}, y{};
  for (std::size_t i = 0; i < rise_.size(); ++i) {
    x[i] = std::log(rise_[i].first + 1e-12), y[i] = std::log(rise_[i].second + 1e-12);
    mx += x[i], my += y[i];
  }
  mx /= double(riseBlocks), my /= double(riseBlocks);
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < rise_.size(); ++i)
    sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx), syy += (y[i] - my) * (y[i] - my);
  return sxx > 0 && syy > 0 && sxy / std::sqrt(sxx * syy) >= riseFollow;
}

inline void ResidualEchoGate::measureAbsence(double rawEnergy) {
  for (std::size_t d = 0; d < farAtLag_.size(); ++d)
    farAtLag_[d] += recentFar_[(at_ + recentFar_.size() - 1 - d) % recentFar_.size()];
  absenceRaw_ += rawEnergy;
  if (++absenceAt_ < couplingBlockFrames) return;
  // A block the far end spoke through at a lag while the microphone stayed under
  // noEchoEnter of it shows no echo path at that lag; once every lag has been shown so
  // (by one block or several), there is none. Blocks the user speaks in show nothing.
  const double loud = farBlockRms * farBlockRms * MeetingAEC::frameSamples * couplingBlockFrames;
  bool all = true;
  for (std::size_t d = 0; d < farAtLag_.size(); ++d) {
    if (farAtLag_[d] >= loud && absenceRaw_ <= noEchoEnter * farAtLag_[d]) silentAt_[d] = true;
    all = all && silentAt_[d];
  }
  if (all) noEcho_ = true, remeasuring_ = false;
  absenceAt_ = 0, absenceRaw_ = 0, farAtLag_.fill(0);
}

inline void ResidualEchoGate::measureRelation(bool referenceActive, double referenceEnergy, double rawEnergy,
                                               double cleanedEnergy) {
  // Heard well under what the recogniser needs: a faint echo's frames are heard too.
  constexpr double micHeard = relationFloorRms * relationFloorRms * MeetingAEC::frameSamples;
  constexpr double farHeard = farBlockRms * farBlockRms * MeetingAEC::frameSamples;
  const float none = std::numeric_limits<float>::quiet_NaN();
  farLevels_[relAt_] = referenceActive && referenceEnergy >= farHeard ? float(std::log10(referenceEnergy)) : none;
  micLevels_[relAt_] = rawEnergy > micHeard ? float(std::log10(rawEnergy)) : none;
  kept_[relAt_] = cleanedEnergy >= keptEnergy * rawEnergy;
  // The canceller taking most of a heard frame out while the far end speaks: there is an
  // echo to take (the speakers unmuted, turned up); judged afresh from here on.
  if (referenceActive && rawEnergy > micHeard && cleanedEnergy * removedRatio <= rawEnergy) {
    // Of an echo loud enough to be one (a faint one the absence check let be is taken
    // too, and stays let be).
    const bool audible = rawEnergy > noEchoLeave * loudestFar_;
    unrelated_ = false;
    ++echoTakenAll_;
    if (++echoTaken_ >= echoTakenFrames) {
      // On a headset it does so to a frame or two of a whole call, never to a few in
      // half a second: an echo is there.
      if (noEcho_ && audible) echoAppeared(0);
      relCount_ = 0, relStep_ = 0, echoTaken_ = 0;
      return;
    }
  }
  relAt_ = (relAt_ + 1) % farLevels_.size();
  relCount_ = std::min(relCount_ + 1, farLevels_.size());
  levelsFilled_ = std::min(levelsFilled_ + 1, farLevels_.size());
  if (++followStep_ >= followStepFrames) {
    followStep_ = 0;
    if (noEcho() || (!echoCoupling_ && !remeasuring_)) judgeFollow();
  }
  if (++relStep_ < unrelatedStepFrames) return;
  relStep_ = 0, echoTaken_ = 0;
  judgeRelation();
}

inline void ResidualEchoGate::judgeRelation() {
  if (relCount_ <= std::size_t(unrelatedLags)) return;
  const std::size_t n = farLevels_.size();
  const int window = int(relCount_) - unrelatedLags;
  // Frame i of the window (0 the oldest) is ring slot (relAt_ + n - window + i) % n; the
  // far end d frames before it, that slot less d.
  const std::size_t first = relAt_ + n - std::size_t(window);
  double highest = -1;
  int heardAnyLag = 0;
  std::size_t removedFrames = 0, bothFrames = 0;
  for (int d = 0; d < unrelatedLags; ++d) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    int count = 0;
    for (int i = 0; i < window; ++i) {
      const std::size_t m = (first + std::size_t(i)) % n;
      const std::size_t f = (first + n + std::size_t(i) - std::size_t(d)) % n;
      const double x = micLevels_[m], y = farLevels_[f];
      if (std::isnan(x) || std::isnan(y)) continue;
      ++count, sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
      if (d == 0) ++bothFrames, removedFrames += !kept_[m];
    }
    if (count == 0) continue;
    ++heardAnyLag;
    if (count < unrelatedMinFrames) return;  // too little double talk to tell: as it was
    const double vx = sxx - sx * sx / count, vy = syy - sy * sy / count;
    const double r = vx > 0 && vy > 0 ? (sxy - sx * sy / count) / std::sqrt(vx * vy) : 1;
    highest = std::max(highest, r);
  }
  if (heardAnyLag == 0) return;
  farCorrelation_ = highest;
  removedShown_ = bothFrames ? double(removedFrames) / double(bothFrames) : 0;
  ++judged_;
  unrelated_ = highest < unrelatedBelow && double(removedFrames) <= removedShare * double(bothFrames);
  unrelatedJudged_ += unrelated_;
  if (unrelated_) remeasuring_ = false;
}

inline void ResidualEchoGate::judgeFollow() {
  // Over the last followWindowFrames, at every lag of the tail, the frames where the
  // microphone and the far end (that lag before) are both heard: an echo's level is the
  // far end's, less the path's loss, syllable by syllable (their levels correlate and
  // their difference hardly spreads), while the user's voice over the far end keeps a
  // contour of its own (the difference spreads by 10 dB and more).
  const std::size_t n = farLevels_.size();
  const std::size_t first = relAt_ + n - std::size_t(followWindowFrames);
  // Where no echo path is believed, any echo the recogniser could hear is one; where
  // nothing is measured yet (a call's start, after a far-end silence), one the learnt
  // gains would take for the user's voice (a path louder than they hold).
  const double least = noEcho() ? noEchoLeave : coupling_;
  for (int d = 0; d < unrelatedLags; ++d) {
    if (levelsFilled_ < std::size_t(followWindowFrames + d)) break;  // the far end that lag before not yet heard
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    int count = 0, pauses = 0, pausesHeard = 0;
    for (int i = 0; i < followWindowFrames; ++i) {
      const std::size_t m = (first + std::size_t(i)) % n;
      const std::size_t f = (first + n + std::size_t(i) - std::size_t(d)) % n;
      const double x = micLevels_[m], y = farLevels_[f];
      if (std::isnan(y)) ++pauses, pausesHeard += !std::isnan(x);
      if (std::isnan(x) || std::isnan(y)) continue;
      ++count, sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
    // An echo also falls silent where the far end did, that lag before (its first word
    // after a pause, the gaps between words); the user's voice fills them.
    if (count < followMinFrames || pauses < followMinPauses || pausesHeard * followPauseShare > pauses) continue;
    const double vx = sxx - sx * sx / count, vy = syy - sy * sy / count, cxy = sxy - sx * sy / count;
    if (vx <= 0 || vy <= 0) continue;
    // The spread of the microphone's level over the far end's (log10 of the energies).
    const double spread = std::sqrt(std::max(0.0, (vx + vy - 2 * cxy) / count));
    const double gain = std::pow(10.0, (sx - sy) / count);
    if (cxy / std::sqrt(vx * vy) >= followAbove && spread <= followSpread && gain > least) {
      echoAppeared(gain);
      return;
    }
  }
}

inline void ResidualEchoGate::echoAppeared(double gain) {
  // Everything measured of no echo path is of an echo that is no more; the gate holds as
  // for a strong echo (the path at least as loud as it showed) until it has measured it.
  noEcho_ = false, unrelated_ = false, silentAt_.fill(false);
  relCount_ = 0, relStep_ = 0, echoTaken_ = 0;
  ratioCount_ = 0, ratioAt_ = 0, highRun_ = 0;
  echoCoupling_.reset(), echoMiddle_.reset();
  faint_ = false;
  coupling_ = std::max(coupling_, gain), nearCoupling_ = std::max(nearCoupling_, gain);
  // What was called the user's voice over it was the echo louder than the gains allowed.
  nearRun_ = 0, nearHold_ = 0, sinceAboveEcho_ = aboveEchoFrames;
  remeasuring_ = true, remeasuringFar_ = 0;
  ++appeared_, ++remeasures_;
}

inline void ResidualEchoGate::forgetMeasures() {
  ratioCount_ = 0, ratioAt_ = 0, highRun_ = 0;
  echoCoupling_.reset(), echoMiddle_.reset();
  // No echo path stays so while the canceller has found no echo delay either: an echo
  // that appears (speakers unmuted) shows its delay, and is measured there.
  if (echoBack_) noEcho_ = false, silentAt_.fill(false), unrelated_ = false, relCount_ = 0;
  faint_ = false;
  ++remeasures_;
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
  // Gone long enough for the speakers to have changed: what was measured is no more.
  if (referenceActive) {
    sinceFarLong_ = 0;
  } else if (sinceFarLong_ < farSilenceFrames && ++sinceFarLong_ == farSilenceFrames) {
    forgetMeasures();
  }
  const bool echoPossible = sinceFar_ < echoTailFrames;
  const double loudestFar = *std::max_element(recentFar_.begin(), recentFar_.end());
  loudestFar_ = loudestFar;
  // The far end at the echo's own delay, when known: its pauses between words are the
  // microphone's too, unless the user speaks into them.
  double echoFar = loudestFar;
  if (echoBack_) {
    echoFar = 0;
    for (int k = std::max(0, *echoBack_ - echoSpreadFrames); k <= std::min(echoTailFrames - 1, *echoBack_ + echoSpreadFrames); ++k)
      echoFar = std::max(echoFar, recentFar_[(at_ + recentFar_.size() - 1 - std::size_t(k)) % recentFar_.size()]);
  }
  // Where the canceller never tells the delay, the learnt gains are all there is to
  // measure: after as long as the measured blocks span, they are the echo's.
  if (remeasuring_ && referenceActive && ++remeasuringFar_ >= couplingBlocks * couplingBlockFrames) remeasuring_ = false;
  measureCoupling(rawEnergy);
  measureAbsence(rawEnergy);
  measureRelation(referenceActive, referenceEnergy, rawEnergy, cleanedEnergy);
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
  } else if (ratioCount_ >= std::size_t(faintMinBlocks)) {
    faint_ = *echoGain <= faintEnter && *toNear <= faintEnter;
  }
  const bool cleanedMostly = cleanedEnergy * removedRatio <= rawEnergy;
  // A capture's first moments of the far end: the echo weighed at startCoupling (above).
  if (echoPossible && startHold_ > 0) --startHold_;
  const double startFloor = startHold_ > 0 && echoPossible ? startCoupling : 0;
  const bool aboveEcho = rawEnergy > nearFactor * std::max(coupling_, startFloor) * loudestFar && !cleanedMostly;
  // The echo path's gain at the delay: the learnt one, or the measured one where it is
  // more (a path turned up, or learnt from 0 dB no further yet than it is).
  const double pathGain = echoGain ? std::max(nearCoupling_, *echoGain) : nearCoupling_;
  const bool rawAboveNearEcho = rawEnergy > floorEnergy && rawEnergy > nearEchoFactor * pathGain * echoFar;
  sinceAboveEcho_ = rawAboveNearEcho ? 0 : std::min(sinceAboveEcho_ + 1, aboveEchoFrames);
  // Where the canceller tells the delay, the echo is measured before double talk over
  // what it leaves is believed (a call's start, after a silence or a rise).
  // Nor, once an echo has appeared where none was, before it is measured.
  const bool aboveResidue = cleanedEnergy > nearFactor * std::max(residue_, startFloor) * loudestFar &&
                            sinceAboveEcho_ < aboveEchoFrames &&
                            (!echoBack_ || echoGain) && !remeasuring_;
  // The double-talk witness on the measured path.
  const bool aboveMeasured = echoBack_ && echoMiddle_ && rawEnergy > floorEnergy && !cleanedMostly &&
                             rawEnergy > nearFactor * *echoMiddle_ * echoFar;
  const bool nearSpeech = cleanedEnergy > floorEnergy && (aboveEcho || aboveResidue || aboveMeasured);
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
  if (echoPossible && loudestFar > 0 && !aboveEcho && !aboveResidue && !aboveMeasured) {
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
  // No echo path: the canceller's delay, when it tells one, must show none either.
  const bool absent = (noEcho_ && (!echoBack_ || !echoCoupling_ || *echoCoupling_ <= noEchoLeave)) || unrelated_;
  if (absent) ++noEchoPassed_;
  // Every frame, not those the canceller happened to leave alone: frames of the two
  // kinds spliced together are heard worse than either.
  v.raw = absent;
  if (faint_ && passFaint_ && !absent) ++faintPassed_;
  if (!held || absent || (faint_ && passFaint_)) return v;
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
