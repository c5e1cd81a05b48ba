#include "QuorvanSpeech/Diarize/LogMelStatsEmbedding.h"

#include <algorithm>
#include <cmath>

namespace quorvan::speech {

namespace {
constexpr double calibration = 2.0;  // c² above
}  // namespace

std::vector<float> LogMelStatsEmbedding::embed(const float* x, std::size_t count, const float* spectrum, std::size_t d) {
  std::vector<double> v(dim, 0.0);
  // Frames in use: padding frames are exactly zero.
  std::vector<const float*> rows;
  for (std::size_t f = 0; f < count; ++f) {
    const float* r = x + f * d;
    if (std::any_of(r, r + d, [](float a) { return a != 0.0f; })) rows.push_back(r);
  }
  if (rows.size() < 2 || d == 0) return std::vector<float>(dim, 0.0f);
  const std::size_t bands = std::min<std::size_t>(d, 80);
  const double nf = double(rows.size());
  // 80-159: mean frame-to-frame movement of each band.
  for (std::size_t m = 0; m < bands; ++m) {
    double s = 0;
    for (std::size_t f = 1; f < rows.size(); ++f) s += std::fabs(rows[f][m] - rows[f - 1][m]);
    v[80 + m] = s / (nf - 1);
  }
  // 176-191: 16 broad bands, the spread over time of their contrast against the
  // frame's overall level.
  const std::size_t groups = 16, width = bands / groups;
  for (std::size_t g = 0; g < groups && width > 0; ++g) {
    double cmean = 0, css = 0;
    std::vector<double> contrast(rows.size());
    for (std::size_t f = 0; f < rows.size(); ++f) {
      double all = 0, band = 0;
      for (std::size_t m = 0; m < bands; ++m) all += rows[f][m];
      for (std::size_t m = g * width; m < (g + 1) * width; ++m) band += rows[f][m];
      contrast[f] = band / double(width) - all / double(bands);
      cmean += contrast[f];
    }
    cmean /= nf;
    for (std::size_t f = 0; f < rows.size(); ++f) css += (contrast[f] - cmean) * (contrast[f] - cmean);
    v[176 + g] = std::sqrt(css / nf);
  }
  // Log-compress the movements and spreads.
  for (auto& a : v) a = std::log(a + 1e-3);
  // 0-79 and 160-175: the window's average spectrum (the frames carry none: each band
  // is normalised to its mean over the window), each band and each broad band against
  // the spectrum's mean level. Averaged over a window, where the resonances and the
  // tilt of a voice lie moves less with what is said than how the bands move, and
  // lies apart between voices of one sex where the movements hardly differ.
  double overall = 0;
  for (std::size_t m = 0; m < bands; ++m) overall += double(spectrum[m]);
  overall /= double(bands);
  for (std::size_t m = 0; m < bands; ++m) v[m] = double(spectrum[m]) - overall;
  for (std::size_t g = 0; g < groups && width > 0; ++g) {
    double band = 0;
    for (std::size_t m = g * width; m < (g + 1) * width; ++m) band += double(spectrum[m]);
    v[160 + g] = band / double(width) - overall;
  }
  // Take out of each block its own smooth course over the bands (a quadratic fitted by
  // least squares; for the broad bands only their mean, so a voice's tilt stays):
  // every voice shares that course, and left in it would make all voices look alike to
  // a cosine. What remains is the voice's own. The line's own tilt is the same in every
  // window of a call, which the clustering's standardisation over the call takes out.
  std::vector<float> out(dim);
  struct Block {
    std::size_t from, to;
    int terms;
  };
  const Block blocks[] = {{0, 80, 3}, {80, 160, 3}, {160, 176, 1}, {176, 192, 3}};
  for (const auto& [from, to, terms] : blocks) {
    const std::size_t len = to - from;
    // Orthogonal polynomial basis over 0..len-1 (Gram-Schmidt of 1, t, t^2).
    std::vector<std::vector<double>> basis;
    for (int p = 0; p < terms; ++p) {
      std::vector<double> b(len);
      for (std::size_t i = 0; i < len; ++i) b[i] = std::pow(double(i) / double(len - 1), p);
      for (const auto& q : basis) {
        double dot = 0;
        for (std::size_t i = 0; i < len; ++i) dot += b[i] * q[i];
        for (std::size_t i = 0; i < len; ++i) b[i] -= dot * q[i];
      }
      double norm = 0;
      for (double e : b) norm += e * e;
      norm = std::sqrt(norm);
      for (double& e : b) e /= norm;
      basis.push_back(std::move(b));
    }
    std::vector<double> r(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to));
    for (const auto& q : basis) {
      double dot = 0;
      for (std::size_t i = 0; i < len; ++i) dot += r[i] * q[i];
      for (std::size_t i = 0; i < len; ++i) r[i] -= dot * q[i];
    }
    for (std::size_t i = 0; i < len; ++i) out[from + i] = static_cast<float>(r[i]);
  }
  // Calibration to the clustering's cosine thresholds (tuned for trained speaker
  // embeddings, where one voice's windows sit far closer than these statistics put
  // them): the voice part is scaled to unit length and a fixed component along a
  // direction the voice part never has (constant over the first block, which the
  // detrending removed) is added. Cosines map monotonically, cos -> (cos + c²)/(1 + c²):
  // one voice's clusters land above the merge threshold, different voices below it.
  double norm = 0;
  for (float a : out) norm += double(a) * a;
  if (norm <= 0) return out;
  norm = std::sqrt(norm);
  const double along = std::sqrt(calibration / 80.0);
  for (std::size_t i = 0; i < dim; ++i) out[i] = static_cast<float>(out[i] / norm + (i < 80 ? along : 0.0));
  return out;
}

std::vector<float> LogMelStatsEmbedding::predict(const std::vector<float>& input, const std::vector<float>& levels,
                                                 std::size_t d) {
  std::vector<float> out(batch * dim, 0.0f);
  const std::vector<float> unknown(levels.size() < batch * d ? batch * d : 0, 0.0f);
  const float* spectra = unknown.empty() ? levels.data() : unknown.data();
  for (std::size_t slot = 0; slot < batch; ++slot) {
    const auto e = embed(input.data() + slot * frames * d, frames, spectra + slot * d, d);
    std::copy(e.begin(), e.end(), out.begin() + static_cast<std::ptrdiff_t>(slot * dim));
  }
  return out;
}

}  // namespace quorvan::speech
