#include "QuorvanSpeech/Diarize/Fbank.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "QuorvanSpeech/Audio/WavFile.h"

namespace quorvan::speech {

namespace {

constexpr int frameLen = 400, frameShift = 160, fftLen = 512, bins = Fbank::melBins;
constexpr float logFloor = 1.1920929e-7f;

double mel(double f) { return 1127.0 * std::log(1.0 + f / 700.0); }

// The mel filters and the window: built once per process, read-only afterwards.
struct Tables {
  std::vector<int> first;                  // first FFT index of each bin
  std::vector<std::vector<float>> weights;  // weights from that index on
  std::vector<float> window;
  Tables() {
    const double lo = mel(20), hi = mel(8000), delta = (hi - lo) / (bins + 1);
    first.resize(bins);
    weights.resize(bins);
    for (int m = 0; m < bins; ++m) {
      const double left = lo + m * delta, centre = lo + (m + 1) * delta, right = lo + (m + 2) * delta;
      int firstIndex = -1;
      std::vector<float> w;
      for (int k = 0; k < fftLen / 2; ++k) {
        const double mu = mel(16000.0 * k / fftLen);
        if (left < mu && mu < right) {
          const double weight = mu <= centre ? (mu - left) / delta : (right - mu) / delta;
          if (firstIndex < 0) firstIndex = k;
          w.resize(static_cast<std::size_t>(k - firstIndex + 1), 0.0f);
          w.back() = static_cast<float>(weight);
        }
      }
      first[m] = std::max(firstIndex, 0);
      weights[m] = std::move(w);
    }
    window.resize(frameLen);
    const double a = 2 * M_PI / (frameLen - 1);
    for (int i = 0; i < frameLen; ++i) window[i] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(a * i), 0.85));
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// FFTW's planner is not thread-safe: plans are made and destroyed under one lock;
// executing a plan on its own arrays is.
std::mutex& plannerLock() {
  static std::mutex m;
  return m;
}

struct Plan {
  float* in;
  fftwf_complex* out;
  fftwf_plan plan;
  Plan() {
    std::lock_guard<std::mutex> hold(plannerLock());
    in = fftwf_alloc_real(fftLen);
    out = fftwf_alloc_complex(fftLen / 2 + 1);
    plan = fftwf_plan_dft_r2c_1d(fftLen, in, out, FFTW_ESTIMATE);
  }
  ~Plan() {
    std::lock_guard<std::mutex> hold(plannerLock());
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
};

using Reader = std::function<std::vector<float>(std::int64_t start, std::int64_t count)>;

FbankResult run(std::int64_t total, const Reader& read, const std::vector<Span>& subs, unsigned threads) {
  const std::size_t n = subs.size();
  std::vector<std::vector<float>> perSub(n), perLevels(n);
  const unsigned t = std::max(1u, threads ? threads : std::thread::hardware_concurrency());
  const std::size_t block = (n + t - 1) / std::max<std::size_t>(t, 1);
  auto work = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      auto b = static_cast<std::int64_t>(static_cast<float>(subs[i].first) * 16000.0f);
      auto c = static_cast<std::int64_t>((static_cast<float>(subs[i].second) - static_cast<float>(subs[i].first)) *
                                         16000.0f);
      b = std::max<std::int64_t>(b, 0);
      c = std::max<std::int64_t>(c, 1);
      const std::int64_t len = b >= total ? 0 : std::min(c, total - b);
      std::vector<float> samples = len > 0 ? read(b, len) : std::vector<float>{};
      if (static_cast<std::int64_t>(samples.size()) < len) samples.clear();  // a failed read
      if (samples.size() < frameLen) samples.resize(frameLen, 0.0f);
      perSub[i] = Fbank::computeFeatures(samples, &perLevels[i]);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned w = 0; w + 1 < t && (w + 1) * block < n; ++w)
    workers.emplace_back(work, (w + 1) * block, std::min(n, (w + 2) * block));
  work(0, std::min(n, block));
  for (auto& th : workers) th.join();

  FbankResult out;
  std::size_t floats = 0;
  for (const auto& f : perSub) floats += f.size();
  out.flat.reserve(floats);
  out.levels.reserve(n * bins);
  for (const auto& l : perLevels) out.levels.insert(out.levels.end(), l.begin(), l.end());
  for (const auto& f : perSub) {
    out.offsets.push_back(static_cast<std::int64_t>(out.flat.size()));
    out.framesPerSub.push_back(static_cast<std::int64_t>(f.size() / bins));
    out.flat.insert(out.flat.end(), f.begin(), f.end());
  }
  return out;
}

}  // namespace

std::vector<float> Fbank::computeFeatures(const std::vector<float>& samples, std::vector<float>* levels) {
  const auto& tab = tables();
  thread_local Plan plan;
  const std::size_t frames = samples.size() < frameLen ? 0 : 1 + (samples.size() - frameLen) / frameShift;
  std::vector<float> out(frames * bins);
  std::vector<float> x(frameLen);
  std::vector<float> power(fftLen / 2);
  for (std::size_t j = 0; j < frames; ++j) {
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(j * frameShift), frameLen, x.begin());
    double mean = 0;
    for (float v : x) mean += v;
    mean /= frameLen;
    for (float& v : x) v -= static_cast<float>(mean);
    for (int i = frameLen - 1; i >= 1; --i) x[i] -= 0.97f * x[i - 1];
    x[0] -= 0.97f * x[0];
    for (int i = 0; i < frameLen; ++i) plan.in[i] = x[i] * tab.window[i];
    std::fill(plan.in + frameLen, plan.in + fftLen, 0.0f);
    fftwf_execute(plan.plan);
    for (int k = 0; k < fftLen / 2; ++k) power[k] = plan.out[k][0] * plan.out[k][0] + plan.out[k][1] * plan.out[k][1];
    for (int m = 0; m < bins; ++m) {
      float e = 0;
      const auto& w = tab.weights[m];
      for (std::size_t q = 0; q < w.size(); ++q) e += w[q] * power[tab.first[m] + q];
      out[j * bins + m] = std::log(std::max(e, logFloor));
    }
  }
  if (levels) levels->assign(bins, 0.0f);
  for (int m = 0; m < bins; ++m) {
    double mean = 0;
    for (std::size_t j = 0; j < frames; ++j) mean += out[j * bins + m];
    if (frames) mean /= double(frames);
    for (std::size_t j = 0; j < frames; ++j) out[j * bins + m] -= static_cast<float>(mean);
    if (levels) (*levels)[std::size_t(m)] = static_cast<float>(mean);
  }
  return out;
}

FbankResult Fbank::extract(const std::string& wavPath, const std::vector<Span>& subs) const {
  std::unique_ptr<WavFile> wav;
  try {
    wav = std::make_unique<WavFile>(wavPath);
  } catch (const std::exception&) {
    FbankResult empty;
    empty.framesPerSub.assign(subs.size(), 0);
    empty.offsets.assign(subs.size(), 0);
    return empty;
  }
  const auto total = static_cast<std::int64_t>(wav->sampleCount());
  return run(total, [&](std::int64_t b, std::int64_t c) { return wav->read(std::uint64_t(b), std::uint64_t(c)); },
             subs, threads_);
}

FbankResult Fbank::extract(const std::vector<float>& samples, const std::vector<Span>& subs) const {
  return run(static_cast<std::int64_t>(samples.size()),
             [&](std::int64_t b, std::int64_t c) {
               return std::vector<float>(samples.begin() + b, samples.begin() + b + c);
             },
             subs, threads_);
}

}  // namespace quorvan::speech
