#include "Platforms/Linux/MeetingAudioLinux/EchoDelayEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvan::platform {

namespace {

constexpr double varianceFloor = 1e-9;  // per block; speech changes by ~0.1 a block

}  // namespace

EchoDelayEstimator::EchoDelayEstimator(int rate, int maxDelayMs)
    : rate_(rate),
      maxLagBlocks_(std::max(1, maxDelayMs * rate / 1000 / blockSamples)),
      keep_(static_cast<std::size_t>(windowBlocks + maxLagBlocks_)),
      sf_(static_cast<std::size_t>(maxLagBlocks_) + 1),
      sff_(sf_.size()),
      sfm_(sf_.size()) {
  far_.reserve(2 * keep_ + 1);
  mic_.reserve(2 * keep_ + 1);
}

void EchoDelayEstimator::add(const std::vector<float>& reference, const std::vector<float>& mic) {
  const std::size_t n = std::min(reference.size(), mic.size());
  const float* far = reference.data();
  const float* near = mic.data();
  for (std::size_t i = 0; i < n; ++i) {
    // The block's sums of squares, sample by sample as they come.
    farPartEnergy_ += double(far[i]) * far[i];
    micPartEnergy_ += double(near[i]) * near[i];
    if (++partSamples_ < blockSamples) continue;
    const double f = farPartEnergy_, m = micPartEnergy_;
    farPartEnergy_ = micPartEnergy_ = 0;
    partSamples_ = 0;
    // Loudness on a log scale, so a loud syllable does not outweigh the rest.
    // Loudness changes, not loudness: a window that holds one pause and one sentence
    // would otherwise match any other such window, echo or not. Floored at about
    // -60 dBFS, so the depth of a pause does not count.
    const double fl = std::log10(f / blockSamples + 1e-6), ml = std::log10(m / blockSamples + 1e-6);
    // Over 6 ms, so an echo that falls between two blocks still changes alike.
    pushChanges(fl - lastFar_[0], ml - lastMic_[0]);
    lastFar_ = {lastFar_[1], lastFar_[2], fl};
    lastMic_ = {lastMic_[1], lastMic_[2], ml};
    farLevel_.push_back(fl);
    if (farLevel_.size() > static_cast<std::size_t>(windowBlocks)) farLevel_.pop_front();
    if (++sinceEstimate_ >= everyBlocks) {
      sinceEstimate_ = 0;
      estimate();
    }
  }
}

void EchoDelayEstimator::pushChanges(double farChange, double micChange) {
  far_.push_back(farChange);
  mic_.push_back(micChange);
  const std::size_t held = far_.size() - begin_;
  if (held <= keep_) {
    if (held == keep_) sumAfresh();  // the window just filled
    return;
  }
  // keep_ + 1 held: the newest block joins the window and the one maxLag blocks into
  // the held ones leaves it; then the oldest is let go.
  const double* f = far_.data() + begin_;
  const double* m = mic_.data() + begin_;
  const std::size_t in = keep_, out = static_cast<std::size_t>(maxLagBlocks_);
  const double mIn = m[in], mOut = m[out];
  sm_ += mIn - mOut;
  smm_ += mIn * mIn - mOut * mOut;
  const std::size_t lags = sf_.size();
  double* sf = sf_.data();
  double* sff = sff_.data();
  double* sfm = sfm_.data();
  for (std::size_t lag = 0; lag < lags; ++lag) {
    const double fIn = f[in - lag], fOut = f[out - lag];
    sf[lag] += fIn - fOut;
    sff[lag] += fIn * fIn - fOut * fOut;
    sfm[lag] += fIn * mIn - fOut * mOut;
  }
  if (++begin_ >= keep_) {
    far_.erase(far_.begin(), far_.begin() + static_cast<std::ptrdiff_t>(begin_));
    mic_.erase(mic_.begin(), mic_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
}

void EchoDelayEstimator::sumAfresh() {
  const double* f = far_.data() + begin_;
  const double* m = mic_.data() + begin_;
  const std::size_t from = static_cast<std::size_t>(maxLagBlocks_);
  sm_ = smm_ = 0;
  for (std::size_t t = from; t < keep_; ++t) sm_ += m[t], smm_ += m[t] * m[t];
  for (std::size_t lag = 0; lag < sf_.size(); ++lag) {
    double sf = 0, sff = 0, sfm = 0;
    for (std::size_t t = from; t < keep_; ++t) sf += f[t - lag], sff += f[t - lag] * f[t - lag], sfm += f[t - lag] * m[t];
    sf_[lag] = sf, sff_[lag] = sff, sfm_[lag] = sfm;
  }
  sinceAfresh_ = 0;
}

void EchoDelayEstimator::estimate() {
  const std::size_t held = far_.size() - begin_;
  const int n = static_cast<int>(held);
  const int start = std::max(0, n - windowBlocks);
  // The far end must carry sound in the window: its loudness must vary.
  double lo = 1e9, hi = -1e9;
  for (double level : farLevel_) lo = std::min(lo, level), hi = std::max(hi, level);
  if (hi - lo < 2.0 || hi < -5) return;  // under 20 dB of swing, or near silence
  const bool full = held == keep_;
  const double* farAt = far_.data() + begin_;
  const double* micAt = mic_.data() + begin_;
  if (full && ++sinceAfresh_ >= refreshEveryReadings) sumAfresh();
  int bestLag = -1;
  double best = -1;
  for (int lag = 0; lag <= maxLagBlocks_; ++lag) {
    const int from = std::max(start, lag);
    const int count = n - from;
    if (count < minWindowBlocks) break;
    double sf = 0, sm = 0, sff = 0, smm = 0, sfm = 0;
    if (full) {
      const auto at = static_cast<std::size_t>(lag);
      sf = sf_[at], sff = sff_[at], sfm = sfm_[at], sm = sm_, smm = smm_;
    } else {
      // Still filling: every lag sees a window of its own length.
      for (int t = from; t < n; ++t) {
        const double f = farAt[t - lag], m = micAt[t];
        sf += f, sm += m, sff += f * f, smm += m * m, sfm += f * m;
      }
    }
    const double cov = sfm - sf * sm / count;
    const double vf = sff - sf * sf / count, vm = smm - sm * sm / count;
    // A side that does not change has no correlation; the floor keeps what sliding sums
    // leave of a silence (rounding, not sound) from reading as one.
    if (vf <= varianceFloor * count || vm <= varianceFloor * count) continue;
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
