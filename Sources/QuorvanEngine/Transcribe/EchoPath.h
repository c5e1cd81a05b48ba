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
// far end (under minFarFrames) measure nothing.
// Where the path is measured, the far end's loud frames tell, for any stretch of the
// user's track, whether the far end was speaking when its echo could have reached it.
// Pure.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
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

 private:
  bool present_ = false;
  double gain_ = 0;
  int lag_ = 0;
  long farShift_ = 0;                // far frame index = mic frame index - farShift_
  std::vector<std::uint8_t> farLoud_;  // per frame of the far end's recording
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
  path.gain_ = best;
  path.present_ = best > absentBelow;
  return path;
}

inline bool EchoPath::farSpokeInto(double from, double to) const {
  const double delay = delaySeconds();
  const long first = long(std::floor((from - delay - tailSeconds) / frameSeconds)) - farShift_;
  const long last = long(std::ceil((to - delay) / frameSeconds)) - farShift_;
  for (long j = std::max(0L, first); j <= std::min(last, long(farLoud_.size()) - 1); ++j)
    if (farLoud_[std::size_t(j)]) return true;
  return false;
}

}  // namespace quorvan::engine
