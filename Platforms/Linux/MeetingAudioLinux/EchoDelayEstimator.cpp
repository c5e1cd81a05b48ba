#include "Platforms/Linux/MeetingAudioLinux/EchoDelayEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvan::platform {

EchoDelayEstimator::EchoDelayEstimator(int rate, int maxDelayMs)
    : rate_(rate), maxLagBlocks_(std::max(1, maxDelayMs * rate / 1000 / blockSamples)) {}

void EchoDelayEstimator::add(const std::vector<float>& reference, const std::vector<float>& mic) {
  const std::size_t n = std::min(reference.size(), mic.size());
  for (std::size_t i = 0; i < n; ++i) {
    farPart_.push_back(reference[i]);
    micPart_.push_back(mic[i]);
    if (farPart_.size() < static_cast<std::size_t>(blockSamples)) continue;
    double f = 0, m = 0;
    for (int k = 0; k < blockSamples; ++k) {
      f += double(farPart_[k]) * farPart_[k];
      m += double(micPart_[k]) * micPart_[k];
    }
    farPart_.clear();
    micPart_.clear();
    // Loudness on a log scale, so a loud syllable does not outweigh the rest.
    // Loudness changes, not loudness: a window that holds one pause and one sentence
    // would otherwise match any other such window, echo or not. Floored at about
    // -60 dBFS, so the depth of a pause does not count.
    const double fl = std::log10(f / blockSamples + 1e-6), ml = std::log10(m / blockSamples + 1e-6);
    // Over 6 ms, so an echo that falls between two blocks still changes alike.
    far_.push_back(fl - lastFar_[0]);
    mic_.push_back(ml - lastMic_[0]);
    lastFar_ = {lastFar_[1], lastFar_[2], fl};
    lastMic_ = {lastMic_[1], lastMic_[2], ml};
    farLevel_.push_back(fl);
    if (farLevel_.size() > static_cast<std::size_t>(windowBlocks)) farLevel_.pop_front();
    const std::size_t keep = static_cast<std::size_t>(windowBlocks + maxLagBlocks_);
    while (far_.size() > keep) far_.pop_front(), mic_.pop_front();
    if (++sinceEstimate_ >= everyBlocks) {
      sinceEstimate_ = 0;
      estimate();
    }
  }
}

void EchoDelayEstimator::estimate() {
  const int n = static_cast<int>(mic_.size());
  const int start = std::max(0, n - windowBlocks);
  // The far end must carry sound in the window: its loudness must vary.
  double lo = 1e9, hi = -1e9;
  for (double level : farLevel_) lo = std::min(lo, level), hi = std::max(hi, level);
  if (hi - lo < 2.0 || hi < -5) return;  // under 20 dB of swing, or near silence
  // The window laid out flat once: the lag loop below reads it lags × window times.
  farFlat_.assign(far_.begin(), far_.end());
  micFlat_.assign(mic_.begin(), mic_.end());
  const double* farAt = farFlat_.data();
  const double* micAt = micFlat_.data();
  int bestLag = -1;
  double best = -1;
  for (int lag = 0; lag <= maxLagBlocks_; ++lag) {
    const int from = std::max(start, lag);
    const int count = n - from;
    if (count < minWindowBlocks) break;
    double sf = 0, sm = 0, sff = 0, smm = 0, sfm = 0;
    for (int t = from; t < n; ++t) {
      const double f = farAt[t - lag], m = micAt[t];
      sf += f, sm += m, sff += f * f, smm += m * m, sfm += f * m;
    }
    const double cov = sfm - sf * sm / count;
    const double vf = sff - sf * sf / count, vm = smm - sm * sm / count;
    if (vf <= 0 || vm <= 0) continue;
    const double r = cov / std::sqrt(vf * vm);
    if (r > best) best = r, bestLag = lag;
  }
  if (bestLag < 0) return;
  const int ms = bestLag * blockSamples * 1000 / rate_;
  last_ = {ms, best};
  if (best < minCorrelation) {
    candidate_.reset();
    return;
  }
  // Two readings in a row within 6 ms of each other: taken.
  if (candidate_ && std::abs(*candidate_ - ms) <= 6) adopted_ = ms;
  candidate_ = ms;
}

}  // namespace quorvan::platform
