// EchoPath: whether the far end reaches the user's microphone at all, as one segment's
// recordings show it. The microphone's own sound (uncancelled) and the far end's, both
// 16 kHz mono, are cut into 10 ms frames; at each lag of up to maxLagFrames, the
// microphone's energy over the far end's is taken over the frames the far end spoke in,
// and the path's gain at that lag is the lower edge of those ratios, edgeShare of the
// way up: an echo never leaves the microphone quieter than the far end through its
// path, while the user's voice only adds, so the lower edge is the moments the
// microphone held the echo alone even where the user talks over most of every far-end
// turn (a tenth of the way up was the user's voice at the longer lags there: a headset
// read as a path 13 dB down, and the echo check took the user's words). The lag that
// shows the most is the echo's delay. A segment whose microphone stays under absentBelow (-30 dB)
// at every lag has no echo path: a headset, or speakers muted. Too few frames of the
// far end (under minFarFrames) measure nothing. The same edge is also taken with each
// 2-s block of the far end's recording at the lag its own frames show the echo most
// (the far end up to trailLagFrames behind the microphone as well as ahead of it): a
// stretch recorded behind its echo leaves frames of the far end that no microphone
// frame at the segment's lag answers, and more than a fiftieth of them read as no echo
// path; where only the blocks show one, its delay is the lag most of the far end's
// blocks show it at.
// Where the path is measured, the far end's loud frames tell, for any stretch of the
// user's track, whether the far end was speaking when its echo could have reached it.
// They also tell whether a stretch of the microphone held the far end's echo and nothing
// else (echoAlone), by the sound at the same moments of the two recordings, whatever
// the recogniser made of it: an echo's level follows the far end's syllable by syllable
// and falls silent with it, while a voice of its own (the user's, even under a louder
// echo) fills moments the far end leaves silent and keeps a contour of its own. The
// lag is looked for around the stretch itself, the far end's recording up to
// trailLagFrames behind its echo as well as ahead of it: a capture starved of CPU pairs
// the microphone with zeros while the far end's blocks are late and with those blocks
// once they come, so for a while its recording trails the echo it made, and a recogniser
// hears the echo the canceller could not take as short lines of the user's.
// Pure.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quorvan::engine {

class EchoPath {
 public:
  static constexpr double frameSeconds = 0.01;
  static constexpr int frameSamples = 160;
  static constexpr int maxLagFrames = 50;         // 0.5 s: the longest delay an echo has
  static constexpr double farLoudRms = 0.003;     // about -50 dBFS of full scale
  static constexpr double absentBelow = 0.001;    // -30 dB: nothing a recogniser hears
  static constexpr int minFarFrames = 100;        // 1 s of the far end speaking
  static constexpr double edgeShare = 0.02;       // the lower edge: a fiftieth of the way up
  static constexpr double tailSeconds = 0.15;     // an echo's tail, with the recognisers' timing slack

  // `farOffsetSeconds`: how much later the far end's recording began than the
  // microphone's (negative: earlier).
  static std::optional<EchoPath> measure(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& far,
                                         double farOffsetSeconds = 0);

  bool present() const { return present_; }
  double gain() const { return gain_; }  // energy ratio at the delay
  double delaySeconds() const { return double(lag_) * frameSeconds; }
  // Whether the far end spoke in the stretch of the microphone's recording [from, to]
  // (seconds from its start) could hold the echo of: its frames from `from` less the
  // delay and the tail to `to` less the delay.
  bool farSpokeInto(double from, double to) const;

  // Whether the microphone's sound over [from, to] (seconds from its start) is the far
  // end's echo alone: at some lag from trailLagFrames behind the far end to maxLagFrames
  // after it, of the stretch's frames the microphone is heard in (at least
  // minHeardFrames), no more than strayShare are strayAbove louder than the far end's
  // loudest over the echo's tail before them (speakers at their loudest, and more),
  // and over those both are heard in (at least minFollowFrames) their levels in dB
  // correlate at followAbove or more. A stretch the user speaks in, alone or over the
  // far end, is never echo alone.
  bool echoAlone(double from, double to) const {
    const auto r = echoFollowing(from, to);
    return r && *r >= followAbove;
  }
  // The highest of those correlations over the lags the far end explains the sound at;
  // nothing when it explains it at none.
  std::optional<double> echoFollowing(double from, double to) const;

  static constexpr int trailLagFrames = 60;       // 0.6 s: the far end's recording behind its echo
  static constexpr double heardRms = 0.0005;      // about -66 dBFS: the microphone heard
  static constexpr int minHeardFrames = 25;       // 0.25 s of sound: a word or two
  static constexpr int minFollowFrames = 20;
  static constexpr int echoTailFrames = 15;       // what a room keeps of a word after it
  static constexpr double strayShare = 0.05;      // frames of sound the far end could not have made:
  static constexpr double strayAbove = 16;        // 12 dB louder than the far end over the tail before
  static constexpr double followAbove = 0.9;      // an echo's levels follow the far end's at 0.95-0.99
  static constexpr long blockFrames = 200;        // 2 s of the far end's recording, each at a lag of its own
  static constexpr long minBlockFarFrames = 30;

 private:
  bool present_ = false;
  double gain_ = 0;
  int lag_ = 0;
  long farShift_ = 0;                // far frame index = mic frame index - farShift_
  std::vector<std::uint8_t> farLoud_;  // per frame of the far end's recording
  std::vector<float> micEnergy_, farEnergy_;  // per frame, mean square of full scale
  std::vector<int> blockLag_;                // per blockFrames of the far end's recording
};

namespace echo_path_detail {

inline std::vector<double> frameEnergies(const std::vector<std::int16_t>& pcm) {
  std::vector<double> out(pcm.size() / EchoPath::frameSamples);
  for (std::size_t f = 0; f < out.size(); ++f) {
    double e = 0;
    for (std::size_t i = f * EchoPath::frameSamples; i < (f + 1) * EchoPath::frameSamples; ++i) {
      const double x = double(pcm[i]) / 32768;
      e += x * x;
    }
    out[f] = e / EchoPath::frameSamples;
  }
  return out;
}

}  // namespace echo_path_detail

inline std::optional<EchoPath> EchoPath::measure(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& far,
                                          double farOffsetSeconds) {
  const auto m = echo_path_detail::frameEnergies(mic), f = echo_path_detail::frameEnergies(far);
  EchoPath path;
  path.farShift_ = std::lround(farOffsetSeconds / frameSeconds);
  path.farLoud_.resize(f.size());
  const double loud = farLoudRms * farLoudRms;
  for (std::size_t j = 0; j < f.size(); ++j) path.farLoud_[j] = f[j] > loud;
  path.micEnergy_.assign(m.begin(), m.end());
  path.farEnergy_.assign(f.begin(), f.end());
  // Each block of the far end's recording at the lag that shows the edge most, its
  // recording ahead of the microphone or behind it (unmeasured: too little of the far
  // end in it, or no echo at any lag).
  constexpr int unmeasured = std::numeric_limits<int>::min();
  std::vector<double> block;
  const auto ratiosAt = [&](long b, int lag, std::vector<double>& out) {
    out.clear();
    for (long j = b; j < std::min(long(f.size()), b + blockFrames); ++j) {
      const long i = j + path.farShift_ + lag;
      if (i < 0 || i >= long(m.size()) || !path.farLoud_[std::size_t(j)]) continue;
      out.push_back(m[std::size_t(i)] / f[std::size_t(j)]);
    }
  };
  for (long b = 0; b < long(f.size()); b += blockFrames) {
    int blockLag = unmeasured;
    double blockBest = absentBelow;  // a block that shows no echo at any lag keeps the segment's
    for (int lag = -trailLagFrames; lag <= maxLagFrames; ++lag) {
      ratiosAt(b, lag, block);
      if (long(block.size()) < minBlockFarFrames) continue;
      const auto at = block.begin() + long(double(block.size()) * edgeShare);
      std::nth_element(block.begin(), at, block.end());
      if (*at > blockBest) blockBest = *at, blockLag = lag;
    }
    path.blockLag_.push_back(blockLag);
  }
  bool measured = false;
  double best = 0;
  std::vector<double> ratios;
  for (int lag = 0; lag <= maxLagFrames; ++lag) {
    ratios.clear();
    for (long i = 0; i < long(m.size()); ++i) {
      const long j = i - path.farShift_ - lag;
      if (j < 0 || j >= long(f.size()) || !path.farLoud_[std::size_t(j)]) continue;
      ratios.push_back(m[std::size_t(i)] / f[std::size_t(j)]);
    }
    if (long(ratios.size()) < minFarFrames) continue;
    const auto at = ratios.begin() + long(double(ratios.size()) * edgeShare);
    std::nth_element(ratios.begin(), at, ratios.end());
    measured = true;
    if (*at > best) best = *at, path.lag_ = lag;
  }
  if (!measured) return std::nullopt;
  // The same edge over every block at its own lag: a stretch whose recording ran behind
  // its echo would otherwise read as moments of the far end that never reached the
  // microphone. Where only that shows the path, its delay is the lag most of the far
  // end's blocks show ahead of the microphone.
  std::vector<double> pooled;
  std::vector<double> weight(std::size_t(maxLagFrames + 1));
  for (std::size_t b = 0; b < path.blockLag_.size(); ++b) {
    int& lag = path.blockLag_[b];
    if (lag == unmeasured) lag = path.lag_;
    ratiosAt(long(b) * blockFrames, lag, block);
    if (lag >= 0) weight[std::size_t(lag)] += double(block.size());
    pooled.insert(pooled.end(), block.begin(), block.end());
  }
  if (long(pooled.size()) >= minFarFrames) {
    const auto at = pooled.begin() + long(double(pooled.size()) * edgeShare);
    std::nth_element(pooled.begin(), at, pooled.end());
    if (best <= absentBelow && *at > absentBelow) {
      path.lag_ = int(std::max_element(weight.begin(), weight.end()) - weight.begin());
      best = *at;
    }
  }
  path.gain_ = best;
  path.present_ = best > absentBelow;
  return path;
}

inline bool EchoPath::farSpokeInto(double from, double to) const {
  const auto spoke = [&](double delay) {
    const long first = long(std::floor((from - delay - tailSeconds) / frameSeconds)) - farShift_;
    const long last = long(std::ceil((to - delay) / frameSeconds)) - farShift_;
    for (long j = std::max(0L, first); j <= std::min(last, long(farLoud_.size()) - 1); ++j)
      if (farLoud_[std::size_t(j)]) return true;
    return false;
  };
  if (spoke(delaySeconds())) return true;
  // The stretch's block of the far end may have been measured at a lag of its own.
  const long j = long(std::floor(from / frameSeconds)) - farShift_ - lag_;
  if (j < 0 || j / blockFrames >= long(blockLag_.size())) return false;
  const int own = blockLag_[std::size_t(j / blockFrames)];
  return own != lag_ && spoke(double(own) * frameSeconds);
}

inline std::optional<double> EchoPath::echoFollowing(double from, double to) const {
  const long first = std::max(0L, long(std::floor(from / frameSeconds)));
  const long last = std::min(long(micEnergy_.size()) - 1, long(std::ceil(to / frameSeconds)));
  const double heard = heardRms * heardRms;
  std::vector<long> sounding;
  for (long i = first; i <= last; ++i)
    if (micEnergy_[std::size_t(i)] > heard) sounding.push_back(i);
  if (long(sounding.size()) < minHeardFrames) return std::nullopt;
  const long farFrames = long(farEnergy_.size());
  // The loudest far-end frame of the echo's tail before frame j.
  const auto farTailMost = [&](long j) {
    double most = 0;
    for (long k = std::max(j - echoTailFrames, 0L); k <= std::min(j, farFrames - 1); ++k)
      most = std::max(most, double(farEnergy_[std::size_t(k)]));
    return most;
  };
  const auto strayMost = long(strayShare * double(sounding.size()));
  std::optional<double> best;
  for (int lag = -trailLagFrames; lag <= maxLagFrames; ++lag) {
    long stray = 0, n = 0;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (const long i : sounding) {
      const long j = i - farShift_ - lag;
      if (farTailMost(j) * strayAbove < micEnergy_[std::size_t(i)]) {
        if (++stray > strayMost) break;
        continue;
      }
      if (j < 0 || j >= farFrames || farEnergy_[std::size_t(j)] <= heard) continue;
      const double x = 10 * std::log10(double(farEnergy_[std::size_t(j)]));
      const double y = 10 * std::log10(double(micEnergy_[std::size_t(i)]));
      ++n, sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
    if (stray > strayMost || n < minFollowFrames) continue;
    const double vx = sxx - sx * sx / double(n), vy = syy - sy * sy / double(n), cxy = sxy - sx * sy / double(n);
    if (vx <= 0 || vy <= 0) continue;
    const double r = cxy / std::sqrt(vx * vy);
    if (!best || r > *best) best = r;
  }
  return best;
}

}  // namespace quorvan::engine
