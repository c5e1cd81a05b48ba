#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Capture/Audio/ERLEAccumulator.h"
#include "QuorvanEngine/Capture/Audio/LinearResampler.h"
#include "QuorvanEngine/Capture/Audio/MeetingAEC.h"
#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"
#include "QuorvanEngine/Capture/Audio/ReferenceWatchdog.h"
#include "QuorvanEngine/Capture/Audio/ResidualEchoGate.h"
#include "QuorvanEngine/Transcribe/SegmentWavWriter.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"

namespace quorvan::engine {
namespace {

// Reports a known level: the cleaned frame is the microphone scaled by `gain`.
class FakeEchoCanceller final : public MeetingEchoCanceller {
 public:
  explicit FakeEchoCanceller(float gain) : gain_(gain) {}
  std::vector<float> process(const std::vector<float>& reference, const std::vector<float>& mic) override {
    ++calls;
    lastReferenceSize = reference.size();
    std::vector<float> out(mic);
    for (auto& x : out) x *= gain_;
    return out;
  }
  int calls = 0;
  std::size_t lastReferenceSize = 0;

 private:
  float gain_;
};

std::vector<float> ramp(int n, float start = 0) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(start + float(i) / 1000);
  return v;
}

TEST(CaptureAudio, ResamplerAt48kTakesEveryThirdSampleAndLeavesNothing) {
  LinearResampler r(48000);
  EXPECT_DOUBLE_EQ(r.sourceStep(), 3);
  const auto in = ramp(480);
  const auto out = r.process(in);
  ASSERT_EQ(out.size(), 160u);
  for (int k = 0; k < 160; ++k) EXPECT_FLOAT_EQ(out[k], in[3 * k]);
  EXPECT_EQ(r.process(std::vector<float>{0.9f}).size(), 0u);  // position 480 needs its neighbour
}

TEST(CaptureAudio, At16kFramesComeOneSampleLateAndUnchanged) {
  auto fake = std::make_shared<PassThroughEchoCanceller>();
  MeetingAECProcessor p(16000, fake, 5);
  const auto a = ramp(160, 0.1f), b = ramp(160, 0.5f);
  EXPECT_TRUE(p.ingest(a, a, {}).empty());  // 159 samples wait for one more
  const auto frames = p.ingest(b, b, {});
  ASSERT_EQ(frames.size(), 1u);
  // 159 samples of the first chunk plus the one held back: the values pass unchanged.
  EXPECT_EQ(frames[0].micRaw, MeetingAECProcessor::toInt16(a));
  EXPECT_EQ(frames[0].reference, frames[0].micRaw);
}

TEST(CaptureAudio, MicrophoneWaitsForTheReference) {
  auto fake = std::make_shared<FakeEchoCanceller>(0.5f);
  MeetingAECProcessor p(48000, fake, 5);
  const std::vector<float> loud(960, 0.2f);
  EXPECT_TRUE(p.ingest(loud, {}, {}).empty());
  const auto frames = p.ingest({}, loud, {});
  ASSERT_EQ(frames.size(), 2u);  // the microphone backlog comes out with the reference
  EXPECT_EQ(fake->lastReferenceSize, 160u);
  EXPECT_EQ(fake->calls, 2);
  EXPECT_EQ(frames[1].micRaw[0], MeetingAECProcessor::toInt16({0.2f})[0]);
}

TEST(CaptureAudio, DeadReferenceDegradesOnTheFiveHundredFirstFrameAndLogsOnce) {
  auto fake = std::make_shared<FakeEchoCanceller>(0.5f);
  MeetingAECProcessor p(48000, fake, ReferenceWatchdog::defaultDeadWindowSeconds);
  std::vector<std::string> logs;
  auto log = [&](const std::string& m) { logs.push_back(m); };
  const std::vector<float> mic(480, 0.3f), silent(480, 0.0f), live(480, 0.01f);
  // At 48 kHz every chunk of 480 yields exactly one frame.
  p.ingest(mic, live, log);
  fake->calls = 0;
  for (int i = 0; i < 500; ++i) p.ingest(mic, silent, log);
  EXPECT_EQ(fake->calls, 500);
  EXPECT_TRUE(logs.empty());
  auto f = p.ingest(mic, silent, log);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(fake->calls, 500);
  EXPECT_EQ(f[0].cleaned, f[0].micRaw);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0],
            "far end silent 5s+ — echo cleaning paused until it speaks again (cleaned == raw meanwhile, nothing to "
            "clean); transcription unaffected");
  p.ingest(mic, live, log);
  EXPECT_EQ(fake->calls, 501);
  ASSERT_EQ(logs.size(), 2u);  // the return is told too
  EXPECT_EQ(logs[1], "far end speaking again — echo cleaning resumed");
  for (int i = 0; i < 600; ++i) p.ingest(mic, silent, log);
  p.ingest(mic, live, log);
  EXPECT_EQ(logs.size(), 2u);  // a second pause and return stay quiet
}

TEST(CaptureAudio, ReferenceRmsOfExactlyTheFloorIsInactive) {
  // 0.5 exactly on one sample in 250 000: RMS sqrt(0.25 / 250000) = 0.001 exactly.
  std::vector<float> exact(250000, 0.0f);
  exact[0] = 0.5f;
  EXPECT_EQ(ERLEAccumulator::rms(exact), 0.001);
  EXPECT_FALSE(ERLEAccumulator::referenceActive(exact));
  EXPECT_FALSE(ERLEAccumulator::referenceActive({}));
  EXPECT_TRUE(ERLEAccumulator::referenceActive(std::vector<float>(160, 0.0011f)));
  // The same rule from a frame's energy: at the floor inactive, a sample fewer above it.
  EXPECT_FALSE(ERLEAccumulator::activeEnergy(0.25, 250000));
  EXPECT_TRUE(ERLEAccumulator::activeEnergy(0.25, 249999));
  EXPECT_FALSE(ERLEAccumulator::activeEnergy(0, 0));
}

TEST(CaptureAudio, ToInt16ClampsAndMapsNaNToTheFloor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(MeetingAECProcessor::toInt16({1.5f, -1.5f, 1.0f, -1.0f, nan, 0.5f, -0.5f}),
            (std::vector<std::int16_t>{32767, -32767, 32767, -32767, -32767, 16383, -16383}));
}

// The call's audio path makes the same frames whatever way its work is done: the frame
// processor, its resampler and its 16-bit conversion are held to the path as it was
// written before its per-sample work was cut (converting each frame twice, a new
// vector per step), kept below as the reference. Every frame (the raw microphone, the
// cleaned one, the reference, the held flag), every gate and ERLE figure, must match,
// over capture rates, chunkings and a far end that comes late or goes dead.
// ---- The reference: the path as it was. ----

std::int16_t referenceToInt16(float x) {
  return x >= -1 ? static_cast<std::int16_t>(std::trunc(double(std::min(x, 1.0f)) * 32767)) : std::int16_t{-32767};
}

std::vector<std::int16_t> referenceToInt16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = referenceToInt16(samples[i]);
  return out;
}

class ReferenceResampler {
 public:
  explicit ReferenceResampler(double fromRate) : step_(fromRate / 16000) {}
  std::vector<float> process(const std::vector<float>& input) {
    buf_.insert(buf_.end(), input.begin(), input.end());
    std::vector<float> out;
    double pos = cursor_;
    auto i = static_cast<std::size_t>(pos);
    while (i + 1 < buf_.size()) {
      const double frac = pos - static_cast<double>(i);
      out.push_back(static_cast<float>((1 - frac) * double(buf_[i]) + frac * double(buf_[i + 1])));
      pos += step_;
      i = static_cast<std::size_t>(pos);
    }
    cursor_ = pos;
    const std::size_t drop = std::min(buf_.size(), i);
    if (drop > 0) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(drop));
      cursor_ -= static_cast<double>(drop);
    }
    return out;
  }

 private:
  double step_;
  std::vector<float> buf_;
  double cursor_ = 0;
};

class ReferenceProcessor {
 public:
  using Frame = MeetingAECProcessor::Frame;
  ReferenceProcessor(double rate, std::shared_ptr<MeetingEchoCanceller> canceller, double dead, int lookahead)
      : canceller_(std::move(canceller)),
        lookahead_(std::size_t(lookahead)),
        micResampler_(rate),
        refResampler_(rate),
        watchdog_(dead) {}
  void setMicHeld(bool held) { micHeld_ = held; }
  const ResidualEchoGate& gate() const { return gate_; }
  const ERLEAccumulator& erle() const { return erle_; }

  std::vector<Frame> ingest(const std::vector<float>& mic, const std::vector<float>& reference,
                            std::vector<std::string>& logs) {
    const auto m = micResampler_.process(mic);
    micQ_.insert(micQ_.end(), m.begin(), m.end());
    const auto r = refResampler_.process(reference);
    refQ_.insert(refQ_.end(), r.begin(), r.end());
    constexpr auto n = static_cast<std::size_t>(MeetingAEC::frameSamples);
    std::vector<Frame> frames;
    std::size_t micAt = 0, refAt = 0;
    while (micQ_.size() - micAt >= n && refQ_.size() - refAt >= n) {
      const std::vector<float> micFrame(micQ_.begin() + long(micAt), micQ_.begin() + long(micAt + n));
      const std::vector<float> refFrame(refQ_.begin() + long(refAt), refQ_.begin() + long(refAt + n));
      micAt += n;
      refAt += n;
      const bool active = ERLEAccumulator::rms(refFrame) > ERLEAccumulator::referenceActiveRMSFloor;
      const auto step = watchdog_.step(active, MeetingAEC::frameSeconds);
      if (step.log) logs.push_back(*step.log);
      Pending p{Frame{referenceToInt16(micFrame), {}, referenceToInt16(refFrame), micHeld_}, ERLEAccumulator::energy(micFrame),
                0, step.passThrough};
      if (step.passThrough) {
        p.frame.cleaned = p.frame.micRaw;
        p.cleanedEnergy = p.rawEnergy;
      } else {
        const std::vector<float> cleaned = canceller_->process(refFrame, micFrame);
        p.cleanedEnergy = ERLEAccumulator::energy(cleaned);
        p.frame.cleaned = referenceToInt16(cleaned);
      }
      pending_.push_back(std::move(p));
      const auto delay = canceller_->echoDelayMs();
      gate_.setEchoFramesBack(delay ? std::optional<int>(int(pending_.size()) - 1 +
                                                         int(std::lround(*delay / (1000 * MeetingAEC::frameSeconds))))
                                    : std::nullopt);
      if (pending_.size() > lookahead_) release(active, ERLEAccumulator::energy(refFrame), frames);
    }
    micQ_.erase(micQ_.begin(), micQ_.begin() + long(micAt));
    refQ_.erase(refQ_.begin(), refQ_.begin() + long(refAt));
    return frames;
  }
  std::vector<Frame> flush() {
    std::vector<Frame> out;
    while (!pending_.empty()) release(false, 0, out);
    return out;
  }

 private:
  struct Pending {
    Frame frame;
    double rawEnergy = 0;
    double cleanedEnergy = 0;
    bool passThrough = false;
  };
  void release(bool active, double referenceEnergy, std::vector<Frame>& out) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    const auto verdict = gate_.judge(active, referenceEnergy, p.rawEnergy, p.cleanedEnergy);
    erle_.addEnergies(p.rawEnergy, p.cleanedEnergy, !p.passThrough && verdict.farOnly);
    if (verdict.raw) {
      p.frame.cleaned = p.frame.micRaw;
    } else if (verdict.mute) {
      std::fill(p.frame.cleaned.begin(), p.frame.cleaned.end(), std::int16_t{0});
    } else if (verdict.gain < 1) {
      for (auto& x : p.frame.cleaned) x = static_cast<std::int16_t>(std::lround(double(x) * verdict.gain));
    }
    out.push_back(std::move(p.frame));
  }
  std::shared_ptr<MeetingEchoCanceller> canceller_;
  std::size_t lookahead_;
  ReferenceResampler micResampler_, refResampler_;
  std::vector<float> micQ_, refQ_;
  ReferenceWatchdog watchdog_;
  ERLEAccumulator erle_;
  ResidualEchoGate gate_;
  std::deque<Pending> pending_;
  bool micHeld_ = false;
};

// ---- The fixtures. ----

// A canceller with state and a delay it finds: it takes a share of the reference out
// (more as it "learns"), and tells a delay once it has seen three seconds.
class LearningCanceller : public MeetingEchoCanceller {
 public:
  std::vector<float> process(const std::vector<float>& reference, const std::vector<float>& mic) override {
    std::vector<float> out(mic.size());
    for (std::size_t i = 0; i < mic.size(); ++i) out[i] = mic[i] - share_ * reference[i];
    share_ = std::min(0.9f, share_ + 0.002f);
    ++frames_;
    return out;
  }
  std::optional<int> echoDelayMs() const override { return frames_ >= 300 ? std::optional<int>(60) : std::nullopt; }

 private:
  float share_ = 0;
  int frames_ = 0;
};

// One that works on the 16-bit frames it is handed: they must be the float frames'
// conversion, or its output (and the frames) differ from the reference's.
class SixteenBitCanceller final : public LearningCanceller {
 public:
  void processInto(const std::vector<float>& reference, const std::vector<float>& mic,
                   const std::vector<std::int16_t>& reference16, const std::vector<std::int16_t>& mic16,
                   std::vector<float>& cleaned) override {
    if (reference16 != referenceToInt16(reference) || mic16 != referenceToInt16(mic)) {
      cleaned.assign(mic.size(), 0.5f);  // a wrong frame shows in every sample
      return;
    }
    cleaned = process(reference, mic);
  }
};

// A call at `rate`: far-end turns (a voice-like tone, on 0.7 s, off 0.5 s) that go
// silent for six seconds in the middle (the watchdog's pause and resume), their echo at
// 60 ms in the microphone, the user's own bursts over some of them, noise, and a few
// samples past full scale.
struct AudioCall {
  std::vector<float> mic, far;
};
AudioCall makeAudioCall(double rate, double seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 0.002f);
  const auto n = static_cast<std::size_t>(rate * seconds);
  AudioCall c{std::vector<float>(n), std::vector<float>(n)};
  const auto echo = static_cast<std::size_t>(rate * 0.06);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const bool farOn = std::fmod(t, 1.2) < 0.7 && !(t > 4 && t < 10);
    const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    c.far[i] = farOn ? float(0.4 * syllable * std::sin(2 * M_PI * 220 * t + 3 * std::sin(2 * M_PI * 3 * t))) : 0.0f;
    const bool nearOn = std::fmod(t + 0.3, 2.9) < 0.9;
    const float near = nearOn ? float(0.3 * std::sin(2 * M_PI * 310 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 5 * t))) : 0.0f;
    c.mic[i] = near + noise(rng) + (i >= echo ? 0.8f * c.far[i - echo] : 0.0f);
  }
  for (std::size_t i = n / 7; i < n; i += n / 5) c.mic[i] = 1.5f;
  for (double t : {0.3, 12.3}) c.far[std::min(n - 1, std::size_t(t * rate))] = -1.25f;  // inside far-end turns
  return c;
}

// How the capture hands the call on: chunk sizes in turn (a pattern), and whether the
// far end's chunks come one behind the microphone's.
struct Chunking {
  const char* name;
  double rate;
  std::vector<std::size_t> sizes;
  bool farLate;
};

TEST(MeetingAudioPath, TheFramesAreTheOnesThePathMadeBefore) {
  const std::vector<Chunking> cases = {
      {"16 kHz in frames", 16000, {160}, false},
      {"16 kHz in odd pieces", 16000, {7, 1, 333, 159, 161}, false},
      {"16 kHz in the recorder's hand-ons", 16000, {960, 1440}, false},
      {"16 kHz, the far end a chunk late", 16000, {441, 960}, true},
      {"48 kHz in fragments", 48000, {480, 1024, 4410}, false},
      {"48 kHz, the far end late", 48000, {2048, 3}, true},
      {"44.1 kHz, a rate that never lines up", 44100, {441, 1000, 17}, false},
  };
  for (const auto& c : cases) {
    for (bool sixteen : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sixteen ? ", a 16-bit canceller" : ""));
      const AudioCall call = makeAudioCall(c.rate, 14);
      auto make = [&]() -> std::shared_ptr<MeetingEchoCanceller> {
        if (sixteen) return std::make_shared<SixteenBitCanceller>();
        return std::make_shared<LearningCanceller>();
      };
      ReferenceProcessor before(c.rate, make(), 5, MeetingAECProcessor::liveLookaheadFrames);
      MeetingAECProcessor after(c.rate, make(), 5, MeetingAECProcessor::liveLookaheadFrames);
      std::vector<MeetingAECProcessor::Frame> want, got;
      std::vector<std::string> wantLogs, gotLogs;
      std::vector<float> heldFar;
      std::size_t at = 0, turn = 0;
      while (at < call.mic.size()) {
        const std::size_t size = std::min(c.sizes[turn++ % c.sizes.size()], call.mic.size() - at);
        const std::vector<float> mic(call.mic.begin() + long(at), call.mic.begin() + long(at + size));
        std::vector<float> far(call.far.begin() + long(at), call.far.begin() + long(at + size));
        at += size;
        if (c.farLate) std::swap(far, heldFar);  // this chunk's far end comes with the next
        // The user mutes for a stretch: the flag rides with the frames.
        const bool held = at > call.mic.size() / 3 && at < call.mic.size() / 2;
        before.setMicHeld(held);
        after.setMicHeld(held);
        for (auto& f : before.ingest(mic, far, wantLogs)) want.push_back(std::move(f));
        for (auto& f : after.ingest(mic, far, [&](const std::string& m) { gotLogs.push_back(m); })) got.push_back(std::move(f));
      }
      for (auto& f : before.flush()) want.push_back(std::move(f));
      for (auto& f : after.flush()) got.push_back(std::move(f));
      ASSERT_GT(want.size(), 1000u);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "frame " << i;
      EXPECT_EQ(gotLogs, wantLogs);
      EXPECT_EQ(wantLogs.size(), 2u);  // the far end's silence paused the cleaning, and its return resumed it
      EXPECT_EQ(after.erleDb(), before.erle().erleDb());
      EXPECT_EQ(after.erleActiveFrames(), before.erle().activeFrames());
      EXPECT_EQ(after.gate().mutedFrames(), before.gate().mutedFrames());
      EXPECT_EQ(after.gate().noEchoFrames(), before.gate().noEchoFrames());
      EXPECT_EQ(after.gate().residue(), before.gate().residue());
      EXPECT_EQ(after.gate().echoCoupling(), before.gate().echoCoupling());
      EXPECT_GT(before.gate().mutedFrames(), 0u);  // the gate had work to do
    }
  }
}

TEST(MeetingAudioPath, SixteenBitConversionAndResamplingMatchThePathBefore) {
  // The conversion: every side of full scale, NaN and the infinities, and each 16-bit
  // step's neighbours (where truncation turns).
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
                               std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), 1e-9f, -1e-9f, 2.5f, -7.0f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()};
  for (int k = -32768; k <= 32768; k += 7) {
    const float x = float(k) / 32767.0f;
    values.insert(values.end(), {x, std::nextafter(x, 2.0f), std::nextafter(x, -2.0f)});
  }
  const auto want = referenceToInt16(values);
  EXPECT_EQ(MeetingAECProcessor::toInt16(values), want);
  std::vector<std::int16_t> into;
  const double energy = MeetingAECProcessor::toInt16(std::vector<float>(values.begin(), values.begin() + 12), into);
  EXPECT_EQ(into, std::vector<std::int16_t>(want.begin(), want.begin() + 12));
  EXPECT_EQ(energy, ERLEAccumulator::energy(std::vector<float>(values.begin(), values.begin() + 12)));
  EXPECT_EQ(MeetingAECProcessor::sampleToInt16(-7.0f), -32767);
  EXPECT_EQ(MeetingAECProcessor::sampleToInt16(std::numeric_limits<float>::quiet_NaN()), -32767);
  EXPECT_EQ(MeetingAECProcessor::sampleToInt16(std::nextafter(1.0f, 0.0f)), 32766);

  // The resampler, fed in pieces of every size, appending where the queue ends.
  for (double rate : {16000.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const AudioCall call = makeAudioCall(rate, 1);
    ReferenceResampler before(rate);
    LinearResampler after(rate), alone(rate);
    std::vector<float> resampled, got{0.25f}, gotAlone;
    std::size_t at = 0, size = 0;
    while (at < call.mic.size()) {
      size = std::min(size % 700 + 1, call.mic.size() - at);
      const std::vector<float> piece(call.mic.begin() + long(at), call.mic.begin() + long(at + size));
      at += size;
      const auto w = before.process(piece);
      resampled.insert(resampled.end(), w.begin(), w.end());
      after.process(piece.data(), piece.size(), got);
      const auto a = alone.process(piece);
      gotAlone.insert(gotAlone.end(), a.begin(), a.end());
    }
    ASSERT_EQ(got.front(), 0.25f);  // what the queue held stays in front
    EXPECT_EQ(std::vector<float>(got.begin() + 1, got.end()), resampled);
    EXPECT_EQ(gotAlone, resampled);
  }
}

// The segment's file holds each batch's samples as 16-bit little-endian, whatever the
// batches' sizes: byte for byte the encoding of all of them at once, and the peak
// from every sample (the most negative one among them).
TEST(MeetingAudioPath, TheSegmentFileHoldsEverySampleAsTheEncodingDoes) {
  quorvan::testing::TempDir dir;
  const std::vector<std::int16_t> edges = {0, 1, -1, 255, 256, -256, 0x7F00, 0x00FF, 32767, -32767, -32768, 12345};
  struct Case {
    const char* name;
    std::vector<std::vector<std::int16_t>> batches;
    double peak;
  };
  std::vector<std::int16_t> quiet(32768, 3), loud(32768);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = std::int16_t(int(i * 7919 % 65536) - 32768);
  const std::vector<Case> cases = {
      {"the edges, one at a time", {}, 1.0},
      {"the edges at once", {edges}, 1.0},
      {"a quiet batch, then a loud one", {quiet, loud, {}}, 1.0},
      {"quiet only", {quiet, {-4}, {2}}, 4.0 / 32768},
      {"nothing", {}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto batches = c.batches;
    if (std::string(c.name) == "the edges, one at a time")
      for (auto x : edges) batches.push_back({x});
    const auto path = (dir / (std::string(c.name) + ".wav")).string();
    std::vector<std::int16_t> all;
    {
      SegmentWavWriter w(path);
      for (const auto& b : batches) {
        EXPECT_TRUE(w.append(b));
        all.insert(all.end(), b.begin(), b.end());
      }
      EXPECT_EQ(w.peakLinear(), c.peak);
      EXPECT_EQ(w.close(), std::int64_t(all.size()));
    }
    const std::string file = quorvan::testing::readFile(path);
    const Bytes want = WavCodec::encode(all);
    EXPECT_EQ(Bytes(file.begin(), file.end()), want);
  }
}

TEST(CaptureAudio, ErleFromKnownLevels) {
  ERLEAccumulator e;
  EXPECT_EQ(e.erleDb(), 0);
  e.add({1, 1}, {0, 0}, true);
  EXPECT_EQ(e.erleDb(), 0);  // no cleaned energy
  ERLEAccumulator f;
  f.add(std::vector<float>(4, 1.0f), std::vector<float>(4, float(std::sqrt(0.1))), true);
  f.add(std::vector<float>(4, 9.0f), std::vector<float>(4, 9.0f), false);  // inactive: counted, not summed
  EXPECT_NEAR(f.erleDb(), 10, 1e-6);
  EXPECT_EQ(f.activeFrames(), 1u);
  EXPECT_EQ(f.totalFrames(), 2u);
  e.absorb(f);
  EXPECT_EQ(e.totalFrames(), 3u);
  EXPECT_EQ(e.activeFrames(), 2u);

  // Through the processor: a canceller that leaves a tenth of the microphone removes 20 dB.
  auto fake = std::make_shared<FakeEchoCanceller>(0.1f);
  MeetingAECProcessor p(16000, fake, 5);
  p.ingest(std::vector<float>(1601, 0.4f), std::vector<float>(1601, 0.2f), {});
  EXPECT_EQ(p.totalFrames(), 10u);
  EXPECT_EQ(p.erleActiveFrames(), 10u);
  EXPECT_NEAR(p.erleDb(), 20, 1e-4);
}

// A stand-in that cancels as a converged linear canceller does: it knows the echo the
// microphone holds (handed to it beside the frames) and leaves `residue` of it, plus
// the near end untouched; until `learnFrames` far-end frames have passed it leaves the
// echo whole, as a canceller just built (a device switch) does. With `driftResidue` it
// loses a wandering echo path for 0.7 s of every 1.4 s once learnt, leaving that much of
// the echo meanwhile (a loopback whose delay drifts within a sentence). With
// `delayMs` it tells the echo's delay, as the live canceller does once the signals show it.
class KnownEchoCanceller final : public MeetingEchoCanceller {
 public:
  KnownEchoCanceller(const std::vector<float>& echo, float residue, int learnFrames, float driftResidue = 0,
                     std::optional<int> delayMs = std::nullopt)
      : echo_(echo), residue_(residue), learn_(learnFrames), drift_(driftResidue), delayMs_(delayMs) {}
  std::vector<float> process(const std::vector<float>& reference, const std::vector<float>& mic) override {
    std::vector<float> out(mic);
    const bool learnt = seen_ >= learn_;
    if (ERLEAccumulator::referenceActive(reference)) ++seen_;
    const bool lost = drift_ > 0 && (at_ / 11200) % 2 == 1;
    const float left = lost ? drift_ : residue_;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float e = at_ + i < echo_.size() ? echo_[at_ + i] : 0.0f;
      if (learnt) out[i] -= e * (1 - left);
    }
    at_ += out.size();
    return out;
  }
  std::optional<int> echoDelayMs() const override { return delayMs_; }

 private:
  const std::vector<float>& echo_;
  float residue_;
  int learn_;
  float drift_;
  std::optional<int> delayMs_;
  int seen_ = 0;
  std::size_t at_ = 0;
};

// A voice-like stand-in: noise shaped by a syllable rhythm, `level` RMS while it speaks.
// Each seed has a rhythm of its own (3-5 Hz, its own phase), as two people's syllables
// do not fall together.
std::vector<float> voice(std::size_t samples, float level, unsigned seed) {
  std::vector<float> v(samples);
  const double hz = 3 + double(seed % 9) * 0.25, phase = double(seed % 13) * 0.5;
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < samples; ++i) {
    x = x * 1664525u + 1013904223u;
    const float white = float(x >> 8) / float(1 << 24) * 2 - 1;
    const float rhythm = 0.6f + 0.4f * float(std::sin(2 * M_PI * hz * double(i) / 16000 + phase));
    v[i] = level * 1.7f * white * rhythm;
  }
  return v;
}

// The cleaned microphone over a call: the far end talks alone, the user alone, both at
// once (the user's voice 6 dB above the echo at the microphone, as a speaker close to
// it is); the echo comes back as loud as the far end (0 dB coupling) 80 ms late. What
// the canceller leaves of the far end (-55 dBFS) is muted, and so is the echo a
// canceller that has not learnt it yet leaves whole, and what one that loses a
// drifting path leaves (louder than its usual leftovers, but no witness shows the user
// there); the user's voice is kept alone and over the far end. With no echo at all
// (headphones) the user's voice over the far end is kept too.
TEST(CaptureAudio, WhatTheCancellerLeavesOfTheFarEndIsNeverTheUsersVoice) {
  constexpr std::size_t s = 16000;
  enum Who { far, user, both, none };
  // 1.5 s of silence between turns, so each turn starts clear of the last one's echo.
  const std::vector<std::pair<Who, double>> turns = {{far, 3}, {none, 1.5}, {user, 2}, {none, 1.5}, {far, 3},
                                                     {both, 2}, {none, 1.5}, {far, 2}, {none, 1}};
  struct Case {
    const char* name;
    float coupling;   // echo level relative to the far end
    int learnFrames;  // far-end frames before the canceller has learnt the echo
    long echoDelay = 1280;  // samples (80 ms); below 0 the microphone runs ahead of the far end
    int lookahead = 0;
    float driftResidue = 0;          // what the canceller leaves while it has lost the path
    std::optional<int> toldDelayMs;  // the echo's delay as the canceller tells it
  } cases[] = {{"converged canceller", 1.0f, 0},
               {"canceller just built", 1.0f, 150},
               {"headphones", 0.0f, 0},
               {"microphone 40 ms ahead, judged 100 ms on", 1.0f, 150, -640, 10},
               {"converged canceller telling the delay", 1.0f, 0, 1280, 10, 0, 80},
               {"canceller losing a drifting path (4 dB left)", 1.0f, 0, 1280, 10, 0.6f, 80},
               {"canceller losing a drifting path (10 dB left), delay untold", 1.0f, 0, 1280, 10, 0.3f},
               {"canceller losing a drifting path told 20 ms off", 1.0f, 0, 1280, 10, 0.5f, 100}};
  for (const auto& c : cases) {
    {
      std::vector<float> ref, mic, echo;
      std::vector<Who> who;
      for (const auto& [w, secs] : turns) {
        const auto n = static_cast<std::size_t>(secs * double(s));
        const auto f = voice(n, (w == far || w == both) ? 0.1f : 0.0f, unsigned(ref.size() + 1));
        const auto u = voice(n, (w == user || w == both) ? 0.2f : 0.0f, unsigned(ref.size() + 7));
        ref.insert(ref.end(), f.begin(), f.end());
        for (std::size_t i = 0; i < n; ++i) who.push_back(w), mic.push_back(u[i]);
      }
      echo.assign(mic.size(), 0.0f);
      for (std::size_t i = 0; i < mic.size(); ++i) {
        const long from = long(i) - c.echoDelay;
        if (from >= 0 && from < long(ref.size())) echo[i] = c.coupling * ref[std::size_t(from)];
      }
      for (std::size_t i = 0; i < mic.size(); ++i) mic[i] += echo[i];
      auto canceller = std::make_shared<KnownEchoCanceller>(echo, 0.0018f, c.learnFrames, c.driftResidue,
                                                            c.toldDelayMs);  // -55 dB of 0.1
      MeetingAECProcessor p(16000, canceller, 5, c.lookahead);
      std::vector<std::int16_t> cleaned;
      for (std::size_t at = 0; at + 160 <= mic.size(); at += 160) {
        for (const auto& f : p.ingest({mic.begin() + at, mic.begin() + at + 160}, {ref.begin() + at, ref.begin() + at + 160}, {}))
          cleaned.insert(cleaned.end(), f.cleaned.begin(), f.cleaned.end());
      }
      for (const auto& f : p.flush()) cleaned.insert(cleaned.end(), f.cleaned.begin(), f.cleaned.end());
      // Per stretch: the share of 10 ms frames that carry sound.
      std::map<Who, std::pair<int, int>> heard;  // frames with sound, frames
      for (std::size_t f = 0; f + 1 < cleaned.size() / 160; ++f) {
        const std::size_t at = f * 160 + 1;  // the processor runs one sample late
        if (at + 160 > who.size() || who[at] != who[at + 159]) continue;
        double e = 0;
        for (std::size_t i = f * 160; i < f * 160 + 160; ++i) e += double(cleaned[i]) * cleaned[i];
        auto& [loud, all] = heard[who[at]];
        loud += e > 0;
        ++all;
      }
      const std::string name = c.name;
      EXPECT_EQ(heard[far].first, 0) << name << ": the far end's leftovers reached the user's stream";
      EXPECT_GT(heard[user].first, heard[user].second * 95 / 100) << name;
      const int bothKept = heard[both].first, bothAll = heard[both].second;
      EXPECT_GT(bothKept, bothAll * 90 / 100) << name << ": the user's voice over the far end was lost";
      if (c.coupling > 0 && c.learnFrames == 0 && c.driftResidue == 0) {
        // Measured over the far end alone. Over every frame with the far end active, the
        // user's two seconds over it would bring the figure down to about 3.5 dB.
        EXPECT_GT(p.erleDb(), 20) << name;
      }
    }
  }
}

// The gate follows the echo's strength. A converged canceller that leaves -26 dB of the
// echo (enough to be heard), telling its 80 ms delay: with the echo path 40 dB down (a
// headset) and the user 14 dB quieter than the far end, the echo is faint and every
// frame passes as the canceller cleaned it, the user's voice over the far end whole
// (the gate that does not follow the echo halves it: the user never dominates); with
// the path at +6 dB (speakers loud), with a path 20 dB down but a user 20 dB quieter
// than the far end (the echo as loud as the voice), or with a path 30 dB down whose
// canceller does not tell the delay, what it leaves of the far end alone is muted as
// before, at least 40 dB below the microphone.
TEST(CaptureAudio, TheGatePassesAFaintEchoAndMutesAStrongOne) {
  constexpr std::size_t s = 16000;
  enum Who { far, user, both, none };
  const std::vector<std::pair<Who, double>> turns = {{far, 3}, {none, 1}, {user, 2}, {none, 1}, {far, 1},
                                                     {both, 3}, {none, 1}, {far, 2}, {none, 1}};
  struct Case {
    const char* name;
    float coupling;
    float userLevel;
    std::optional<int> toldDelayMs;
    bool faint;
  } cases[] = {{"faint echo", 0.01f, 0.02f, 80, true},
               {"strong echo", 2.0f, 0.1f, 80, false},
               {"faint echo path, quieter user", 0.1f, 0.01f, 80, false},
               // 30 dB down: faint, but an echo path all the same.
               {"faint echo, delay untold", 0.03f, 0.06f, std::nullopt, false}};
  for (const auto& c : cases) {
    std::vector<float> ref, userTrack;
    std::vector<Who> who;
    for (const auto& [w, secs] : turns) {
      const auto n = static_cast<std::size_t>(secs * double(s));
      const auto f = voice(n, (w == far || w == both) ? 0.1f : 0.0f, unsigned(ref.size() + 1));
      const auto u = voice(n, (w == user || w == both) ? c.userLevel : 0.0f, unsigned(ref.size() + 7));
      ref.insert(ref.end(), f.begin(), f.end());
      userTrack.insert(userTrack.end(), u.begin(), u.end());
      who.insert(who.end(), n, w);
    }
    std::vector<float> echo(ref.size(), 0.0f), mic(userTrack);
    for (std::size_t i = 1280; i < mic.size(); ++i) echo[i] = c.coupling * ref[i - 1280];
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] += echo[i];
    auto canceller = std::make_shared<KnownEchoCanceller>(echo, 0.05f, 0, 0.0f, c.toldDelayMs);
    MeetingAECProcessor p(16000, canceller, 5, MeetingAECProcessor::liveLookaheadFrames);
    std::vector<std::int16_t> cleaned;
    for (std::size_t at = 0; at + 160 <= mic.size(); at += 160) {
      for (const auto& f : p.ingest({mic.begin() + at, mic.begin() + at + 160}, {ref.begin() + at, ref.begin() + at + 160}, {}))
        cleaned.insert(cleaned.end(), f.cleaned.begin(), f.cleaned.end());
    }
    for (const auto& f : p.flush()) cleaned.insert(cleaned.end(), f.cleaned.begin(), f.cleaned.end());
    EXPECT_EQ(p.gate().faintEcho(), c.faint) << c.name;
    // From the second far-end stretch on (the first shows the echo's strength): far-end
    // frames passed above -40 dB of the microphone, and double-talk frames passed whole
    // (the user's voice and what the canceller left of the echo).
    int farLoud = 0, farAll = 0, bothWhole = 0, bothAll = 0;
    for (std::size_t f = 0; f + 1 < cleaned.size() / 160; ++f) {
      const std::size_t at = f * 160 + 1;  // the processor runs one sample late
      if (at < 7 * s || at + 160 > who.size() || who[at] != who[at + 159]) continue;
      double e = 0, raw = 0, whole = 0;
      for (std::size_t i = 0; i < 160; ++i) {
        e += double(cleaned[f * 160 + i]) * cleaned[f * 160 + i];
        raw += double(mic[at + i] * 32767) * double(mic[at + i] * 32767);
        const double kept = double(userTrack[at + i] + 0.05f * echo[at + i]) * 32767;
        whole += kept * kept;
      }
      if (who[at] == far) farAll++, farLoud += e > raw * 1e-4;
      if (who[at] == both) bothAll++, bothWhole += e > whole * 0.9;
    }
    ASSERT_GT(farAll, 0) << c.name;
    if (c.faint) {
      EXPECT_GT(bothWhole, bothAll * 95 / 100) << c.name << ": the user's voice over a faint echo was not kept whole";
    } else {
      EXPECT_EQ(farLoud, 0) << c.name << ": the far end alone reached the user's stream";
    }
  }
}

// A call in stretches, each with its own coupling (the speakers' volume), through a
// canceller that leaves `residue` of the echo and tells `toldDelayMs`; the echo comes
// 80 ms late. Per stretch: far-end frames passed above -40 dB of the microphone, and
// double-talk frames passed whole (the user's voice and what the canceller left).
enum class Who { far, user, both, none };
struct Stretch {
  Who who;
  double secs;
  float coupling = 0;
};
struct StretchCounts {
  int farLoud = 0, farAll = 0, bothWhole = 0, bothAll = 0, userWhole = 0, userAll = 0;
};
// A path that changes mid-call as a live canceller meets it: it cancels only the echo
// from cancelFromSeconds on (before, it has not found the new path and leaves it whole),
// and tells its delay only from toldFromSeconds on.
struct LateFinding {
  double cancelFromSeconds = 0;
  double toldFromSeconds = 0;
};
class LateTellingCanceller final : public MeetingEchoCanceller {
 public:
  LateTellingCanceller(std::shared_ptr<MeetingEchoCanceller> inner, std::optional<int> delayMs, std::size_t toldFromFrames)
      : inner_(std::move(inner)), delayMs_(delayMs), toldFrom_(toldFromFrames) {}
  std::vector<float> process(const std::vector<float>& reference, const std::vector<float>& mic) override {
    ++frames_;
    return inner_->process(reference, mic);
  }
  std::optional<int> echoDelayMs() const override { return frames_ >= toldFrom_ ? delayMs_ : std::nullopt; }

 private:
  std::shared_ptr<MeetingEchoCanceller> inner_;
  std::optional<int> delayMs_;
  std::size_t toldFrom_;
  std::size_t frames_ = 0;
};
std::vector<StretchCounts> runCall(const std::vector<Stretch>& stretches, float userLevel, std::optional<int> toldDelayMs,
                                   float residue = 0.05f, double skipSeconds = 0, LateFinding late = {}) {
  constexpr std::size_t s = 16000, delay = 1280;
  std::vector<float> ref, userTrack;
  std::vector<std::size_t> index;
  for (std::size_t k = 0; k < stretches.size(); ++k) {
    const auto& st = stretches[k];
    const auto n = static_cast<std::size_t>(st.secs * double(s));
    const auto f = voice(n, (st.who == Who::far || st.who == Who::both) ? 0.1f : 0.0f, unsigned(ref.size() + 1));
    const auto u = voice(n, (st.who == Who::user || st.who == Who::both) ? userLevel : 0.0f, unsigned(ref.size() + 7));
    ref.insert(ref.end(), f.begin(), f.end());
    userTrack.insert(userTrack.end(), u.begin(), u.end());
    index.insert(index.end(), n, k);
  }
  std::vector<float> echo(ref.size(), 0.0f), mic(userTrack);
  for (std::size_t i = delay; i < mic.size(); ++i) echo[i] = stretches[index[i]].coupling * ref[i - delay];
  for (std::size_t i = 0; i < mic.size(); ++i) mic[i] += echo[i];
  std::vector<float> found(echo);
  std::fill(found.begin(), found.begin() + long(std::min(found.size(), std::size_t(late.cancelFromSeconds * double(s)))), 0.0f);
  auto canceller = std::make_shared<LateTellingCanceller>(std::make_shared<KnownEchoCanceller>(found, residue, 0, 0.0f),
                                                          toldDelayMs, std::size_t(late.toldFromSeconds * 100));
  // The stand-in canceller counts the frames it cleaned: the far end's pauses must not
  // stop it (the reference watchdog's pass-through), or it loses its place in the echo.
  MeetingAECProcessor p(16000, canceller, 60, MeetingAECProcessor::liveLookaheadFrames);
  std::vector<std::int16_t> cleaned;
  for (std::size_t at = 0; at + 160 <= mic.size(); at += 160) {
    for (const auto& f : p.ingest({mic.begin() + at, mic.begin() + at + 160}, {ref.begin() + at, ref.begin() + at + 160}, {}))
      cleaned.insert(cleaned.end(), f.cleaned.begin(), f.cleaned.end());
  }
  for (const auto& f : p.flush()) cleaned.insert(cleaned.end(), f.cleaned.begin(), f.cleaned.end());
  std::vector<StretchCounts> out(stretches.size());
  std::size_t stretchStart = 0;
  for (std::size_t f = 0; f + 1 < cleaned.size() / 160; ++f) {
    const std::size_t at = f * 160 + 1;  // the processor runs one sample late
    if (at + 160 > index.size() || index[at] != index[at + 159]) continue;
    const std::size_t k = index[at];
    stretchStart = at;
    while (stretchStart > 0 && index[stretchStart - 1] == k) --stretchStart;
    if (double(at - stretchStart) < skipSeconds * double(s)) continue;  // the stretch's first moments
    double e = 0, raw = 0, whole = 0;
    for (std::size_t i = 0; i < 160; ++i) {
      e += double(cleaned[f * 160 + i]) * cleaned[f * 160 + i];
      raw += double(mic[at + i] * 32767) * double(mic[at + i] * 32767);
      const double kept = double(userTrack[at + i] + residue * echo[at + i]) * 32767;
      whole += kept * kept;
    }
    auto& c = out[k];
    if (stretches[k].who == Who::far) c.farAll++, c.farLoud += e > raw * 1e-4;
    if (stretches[k].who == Who::both) c.bothAll++, c.bothWhole += e > whole * 0.9;
    if (stretches[k].who == Who::user) c.userAll++, c.userWhole += e > whole * 0.9;
  }
  return out;
}

// Where no echo path is there (a headset, or speakers muted), nothing is gated: the user
// over the far end is kept whole from the first far-end turn, whether or not the
// canceller tells a delay. An echo 20 dB down is an echo path: what the canceller
// leaves of the far end alone is muted, whether or not it tells the delay.
TEST(CaptureAudio, NothingIsGatedWhereNoEchoPathIs) {
  struct Case {
    const char* name;
    float coupling;
    std::optional<int> toldDelayMs;
    float userLevel;
    bool absent;
  } cases[] = {{"headset, no delay told", 0.0f, std::nullopt, 0.1f, true},
               {"speakers muted, the canceller telling a delay", 0.0f, 80, 0.1f, true},
               {"echo 20 dB down, delay untold", 0.1f, std::nullopt, 0.1f, false},
               // Not faint either: the user as quiet as the echo.
               {"echo 20 dB down, delay told", 0.1f, 80, 0.01f, false}};
  for (const auto& c : cases) {
    const auto counts = runCall({{Who::far, 1, c.coupling}, {Who::both, 3, c.coupling}, {Who::none, 1},
                                 {Who::far, 2, c.coupling}, {Who::both, 2, c.coupling}, {Who::none, 1}},
                                c.userLevel, c.toldDelayMs);
    if (c.absent) {
      for (const std::size_t k : {1u, 4u})
        EXPECT_GT(counts[k].bothWhole, counts[k].bothAll * 95 / 100)
            << c.name << ": the user over the far end was gated with no echo to gate (stretch " << k << ")";
    } else {
      for (const std::size_t k : {0u, 3u})
        EXPECT_EQ(counts[k].farLoud, 0) << c.name << ": the far end alone reached the user's stream (stretch " << k << ")";
    }
  }
  // A headset shown once stays one across the far end's pauses while the canceller finds
  // no echo delay: the user talking over the far end from its first word after a long
  // pause, which shows nothing of the path, is kept whole.
  const auto counts = runCall({{Who::far, 1}, {Who::both, 2}, {Who::none, 6}, {Who::both, 3}, {Who::none, 1}}, 0.1f,
                              std::nullopt);
  EXPECT_GT(counts[3].bothWhole, counts[3].bothAll * 95 / 100) << "a headset after a pause";
}

// A user who talks over every far-end turn from its first word leaves no moment of the
// far end alone to show the path absent: the double talk shows it, as the microphone's
// level does not follow the far end's and the canceller takes nothing out. Kept from the
// third turn on, with or without a delay told; where an echo path is (0 dB, +6 dB)
// the same talk over every turn shows it, and the far end alone after it stays muted.
TEST(CaptureAudio, DoubleTalkFromTheFirstWordShowsWhetherAnEchoPathIs) {
  struct Case {
    const char* name;
    float coupling;
    std::optional<int> toldDelayMs;
    bool absent;
  } cases[] = {{"headset, no delay told", 0.0f, std::nullopt, true},
               {"headset, the canceller telling a delay", 0.0f, 80, true},
               {"echo at 0 dB, delay told", 1.0f, 80, false},
               {"echo at 0 dB, delay untold", 1.0f, std::nullopt, false},
               {"echo at +6 dB, delay told", 2.0f, 80, false}};
  for (const auto& c : cases) {
    // The far end's first 0.3 s after the double talk are the user's hold, not judged.
    const auto counts = runCall({{Who::both, 3, c.coupling}, {Who::none, 1}, {Who::both, 3, c.coupling}, {Who::none, 1},
                                 {Who::both, 3, c.coupling}, {Who::far, 2, c.coupling}, {Who::none, 1}},
                                0.1f, c.toldDelayMs, 0.05f, 0.3);
    if (c.absent) {
      EXPECT_GT(counts[4].bothWhole, counts[4].bothAll * 95 / 100)
          << c.name << ": the user over the far end was gated with no echo to gate";
    } else {
      EXPECT_EQ(counts[5].farLoud, 0) << c.name << ": the far end alone reached the user's stream";
    }
  }
}

// What the gate measured of the echo holds only while the echo may be as it was: after
// five seconds of the far end's silence, or once a faint echo has shown itself stronger
// for 0.6 s, the gate holds as for a strong echo until it has measured again. So
// speakers turned up in a pause, or mid-sentence, do not let the far end through
// (a faint echo, 40 dB down, rising to +6 dB, the canceller leaving 26 dB of it), and a
// faint echo that comes back as faint after the pause still passes the user whole.
TEST(CaptureAudio, TheEchoIsMeasuredAfreshAfterASilenceAndARise) {
  const float faint = 0.01f, loud = 2.0f;
  {
    const auto counts = runCall({{Who::far, 3, faint}, {Who::both, 3, faint}, {Who::none, 6},
                                 {Who::far, 3, loud}, {Who::none, 1}},
                                0.02f, 80);
    EXPECT_GT(counts[1].bothWhole, counts[1].bothAll * 95 / 100) << "the faint echo before the pause";
    EXPECT_EQ(counts[3].farLoud, 0) << "speakers turned up in a pause: the far end reached the user's stream";
  }
  {
    // Mid-sentence: the first 0.8 s of the louder echo are what the gate takes to see it.
    const auto counts = runCall({{Who::far, 3, faint}, {Who::both, 3, faint}, {Who::far, 4, loud}, {Who::none, 1}},
                                0.02f, 80, 0.05f, 0.8);
    EXPECT_EQ(counts[2].farLoud, 0) << "speakers turned up mid-sentence: the far end reached the user's stream";
  }
  {
    const auto counts = runCall({{Who::far, 3, faint}, {Who::both, 3, faint}, {Who::none, 6},
                                 {Who::far, 2, faint}, {Who::both, 3, faint}, {Who::none, 1}},
                                0.02f, 80, 0.05f, 0.5);
    EXPECT_GT(counts[4].bothWhole, counts[4].bothAll * 95 / 100) << "a faint echo, as faint after the pause";
  }
}

// The rules that keep a headset user and mute the far end, both sides in one table, the
// canceller telling the echo's delay as the live one does on a headset too. What must be
// kept: a headset user over every far-end turn from its first word, and over the far
// end's first words after a long pause. What must be stopped, at 0 and +6 dB: the far
// end alone right after the user's double talk (past the user's hold, 0.3 s), and right
// after a far silence in which the speakers of a headset call were turned up.
TEST(CaptureAudio, AHeadsetUserIsKeptAndTheFarEndAloneMuted) {
  struct Case {
    const char* name;
    std::vector<Stretch> call;
    std::size_t judged;  // the stretch judged
    bool keep;           // kept whole (the user over the far end), else muted (the far end alone)
    std::optional<int> toldDelayMs = 80;
    double skipSeconds = 0.3;
  } cases[] = {
      {"headset, the user over every far-end turn",
       {{Who::both, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 1}}, 4, true, 80,
       0},
      {"headset, the user over the far end's first second after a pause",
       {{Who::far, 1}, {Who::both, 2}, {Who::none, 6}, {Who::far, 0.8}, {Who::both, 3}, {Who::none, 1}}, 4, true, 80, 0},
      {"headset, delay untold, the user over the far end's first word after a pause",
       {{Who::far, 1}, {Who::both, 2}, {Who::none, 6}, {Who::both, 3}, {Who::none, 1}}, 3, true, std::nullopt, 0},
      {"0 dB, the far end alone right after double talk",
       {{Who::far, 2, 1}, {Who::both, 3, 1}, {Who::far, 2, 1}, {Who::none, 1}}, 2, false},
      {"+6 dB, the far end alone right after double talk",
       {{Who::far, 2, 2}, {Who::both, 3, 2}, {Who::far, 2, 2}, {Who::none, 1}}, 2, false},
      {"a headset's speakers turned up to 0 dB in a pause",
       {{Who::far, 3}, {Who::both, 2}, {Who::none, 6}, {Who::far, 3, 1}, {Who::none, 1}}, 3, false, 80, 0},
      {"a headset's speakers turned up to +6 dB in a pause",
       {{Who::far, 3}, {Who::both, 2}, {Who::none, 6}, {Who::far, 3, 2}, {Who::none, 1}}, 3, false, 80, 0},
      // The headset shown by the double talk alone (the user over every turn from its
      // first word), then the speakers turned up in a pause.
      {"a double-talk headset's speakers turned up to 0 dB in a pause",
       {{Who::both, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 6}, {Who::far, 3, 1},
        {Who::none, 1}}, 6, false, 80, 0},
      {"a double-talk headset's speakers turned up to +6 dB in a pause",
       {{Who::both, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 6}, {Who::far, 3, 2},
        {Who::none, 1}}, 6, false, 80, 0},
  };
  for (const auto& c : cases) {
    const auto counts = runCall(c.call, 0.1f, c.toldDelayMs, 0.05f, c.skipSeconds);
    const auto& k = counts[c.judged];
    if (c.keep) {
      ASSERT_GT(k.bothAll, 0) << c.name;
      EXPECT_GT(k.bothWhole, k.bothAll * 95 / 100) << c.name << ": the user over the far end was gated";
    } else {
      ASSERT_GT(k.farAll, 0) << c.name;
      EXPECT_EQ(k.farLoud, 0) << c.name << ": the far end alone reached the user's stream";
    }
  }
}

// An echo that appears where the gate found none (a headset call's speakers turned up,
// the far end coming back after a silence) is held from its first half second, before
// the canceller has found the new path or told its delay, while what the gate must keep
// it keeps: both sides in one table. The far end's first 0.5 s after the turn-up are
// what the gate takes to see the echo follow it, and are not judged.
TEST(CaptureAudio, AnEchoThatAppearsIsHeldAndTheUserKept) {
  const double never = 1e9;
  struct Case {
    const char* name;
    std::vector<Stretch> call;
    std::size_t judged;
    enum { mute, keepBoth, keepUser } want;
    std::optional<int> toldDelayMs;
    LateFinding late;
    double skipSeconds = 0;
  } cases[] = {
      // Must mute: a headset's speakers turned up in a 3-s pause (no silence long enough
      // to measure afresh), the canceller not finding the new path, its delay untold...
      {"turned up to 0 dB in a pause, delay untold",
       {{Who::far, 2}, {Who::none, 1}, {Who::user, 1}, {Who::none, 1}, {Who::far, 4, 1}, {Who::none, 1}}, 4, Case::mute,
       std::nullopt, {never, 0}, 0.5},
      // ...told throughout, as the live one tells one on a headset too...
      {"turned up to 0 dB in a pause, delay told throughout",
       {{Who::far, 2}, {Who::none, 1}, {Who::user, 1}, {Who::none, 1}, {Who::far, 4, 1}, {Who::none, 1}}, 4, Case::mute,
       80, {never, 0}, 0.5},
      // ...told 2 s after the turn-up, as a live canceller finds it...
      {"turned up to 0 dB in a pause, delay told later",
       {{Who::far, 2}, {Who::none, 1}, {Who::user, 1}, {Who::none, 1}, {Who::far, 4, 1}, {Who::none, 1}}, 4, Case::mute,
       80, {never, 7}, 0.5},
      {"turned up to +6 dB in a pause, delay untold",
       {{Who::far, 2}, {Who::none, 1}, {Who::user, 1}, {Who::none, 1}, {Who::far, 4, 2}, {Who::none, 1}}, 4, Case::mute,
       std::nullopt, {never, 0}, 0.5},
      // ...or the canceller finding it at once (it takes most of the echo out).
      {"turned up to 0 dB, the canceller following at once, delay untold",
       {{Who::far, 2}, {Who::none, 1}, {Who::user, 1}, {Who::none, 1}, {Who::far, 4, 1}, {Who::none, 1}}, 4, Case::mute,
       std::nullopt, {5, 0}, 0.3},
      // The far end back after a 6-s silence in which the speakers were turned up.
      {"back after a silence, turned up in it, delay untold",
       {{Who::far, 3}, {Who::both, 2}, {Who::none, 6}, {Who::far, 4, 1}, {Who::none, 1}}, 3, Case::mute, std::nullopt,
       {never, 0}, 0.5},
      // A call that starts on speakers louder than the microphone's share of the user
      // (+6 dB), before the canceller has found the path: the far end's first sentence
      // is held, whether the canceller finds the path 1.5 s into it and tells its delay
      // later, tells it throughout, or never finds it.
      {"+6 dB from the call's start, found 1.5 s in, delay told 2 s in",
       {{Who::none, 1}, {Who::far, 3, 2}, {Who::none, 1}, {Who::user, 1, 2}, {Who::none, 1}}, 1, Case::mute, 80, {2.5, 3}, 0.5},
      {"+6 dB from the call's start, found 1.5 s in, delay told throughout",
       {{Who::none, 1}, {Who::far, 3, 2}, {Who::none, 1}, {Who::user, 1, 2}, {Who::none, 1}}, 1, Case::mute, 80, {2.5, 0}, 0.5},
      {"+6 dB from the call's start, never found, delay untold",
       {{Who::none, 1}, {Who::far, 3, 2}, {Who::none, 1}, {Who::user, 1, 2}, {Who::none, 1}}, 1, Case::mute, std::nullopt, {never, 0},
       0.5},
      // A capture begun mid-sentence (the user joins while the far end speaks), the
      // canceller finding the path 0.7 s in: its first words are held too...
      {"+6 dB, the capture begun mid-sentence, found 0.7 s in",
       {{Who::far, 3, 2}, {Who::none, 1}, {Who::user, 1, 2}, {Who::none, 1}}, 0, Case::mute, 80, {0.7, 1.5}},
      {"0 dB, the capture begun mid-sentence, found 0.7 s in",
       {{Who::far, 3, 1}, {Who::none, 1}, {Who::user, 1, 1}, {Who::none, 1}}, 0, Case::mute, 80, {0.7, 1.5}},
      // Must keep: the user answering a call that started so...
      {"+6 dB, the capture begun mid-sentence, the user answering",
       {{Who::far, 3, 2}, {Who::none, 0.6}, {Who::user, 2, 2}, {Who::none, 1}}, 2, Case::keepUser, 80, {0.5, 1.5}},
      {"headset, the capture begun mid-sentence, the user talking over its next turn",
       {{Who::far, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 1}}, 2, Case::keepBoth, 80},
      {"+6 dB from the call's start, the user answering",
       {{Who::none, 1}, {Who::far, 3, 2}, {Who::none, 0.6}, {Who::user, 2, 2}, {Who::far, 2, 2}, {Who::none, 0.6},
        {Who::user, 2, 2}},
       6,
       Case::keepUser, 80, {2.5, 3}},
      // ...the user over a faint echo, in a call whose first far-end turn the user
      // talked over from its first second...
      {"-18 dB from the call's start, the user over the far end",
       {{Who::none, 1}, {Who::both, 3, 0.125f}, {Who::none, 1}, {Who::both, 3, 0.125f}, {Who::none, 1}}, 3,
       Case::keepBoth, 80},
      // ...a headset user over every far-end turn from its first second...
      {"headset, the user over every far-end turn, delay untold",
       {{Who::both, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 1}, {Who::both, 3}, {Who::none, 1}}, 4,
       Case::keepBoth, std::nullopt},
      // ...over the far end's first word after a 6-s silence...
      {"headset, the user over the far end back after a silence, delay untold",
       {{Who::far, 1}, {Who::both, 2}, {Who::none, 6}, {Who::both, 3}, {Who::none, 1}}, 3, Case::keepBoth, std::nullopt},
      // ...answering 0.3 s after the far end ends (inside its echo's tail)...
      {"headset, the user answering just after the far end",
       {{Who::far, 2}, {Who::none, 0.3}, {Who::user, 2}, {Who::far, 2}, {Who::none, 0.3}, {Who::user, 2}}, 5,
       Case::keepUser, 80},
      // ...a user talking in the far end's pauses on an echo path at 0 dB...
      {"0 dB, the user in the far end's pauses",
       {{Who::far, 3, 1}, {Who::none, 1}, {Who::user, 2, 1}, {Who::far, 2, 1}, {Who::none, 0.6}, {Who::user, 2, 1}}, 5,
       Case::keepUser, 80},
      // ...and over a faint echo, 18 dB down.
      {"-18 dB, the user over the far end",
       {{Who::far, 3, 0.125f}, {Who::both, 3, 0.125f}, {Who::none, 1}, {Who::far, 2, 0.125f}, {Who::both, 3, 0.125f},
        {Who::none, 1}}, 4, Case::keepBoth, 80},
  };
  for (const auto& c : cases) {
    const auto counts = runCall(c.call, 0.1f, c.toldDelayMs, 0.05f, c.skipSeconds, c.late);
    const auto& k = counts[c.judged];
    if (c.want == Case::mute) {
      ASSERT_GT(k.farAll, 0) << c.name;
      EXPECT_EQ(k.farLoud, 0) << c.name << ": the far end alone reached the user's stream";
    } else if (c.want == Case::keepBoth) {
      ASSERT_GT(k.bothAll, 0) << c.name;
      EXPECT_GT(k.bothWhole, k.bothAll * 95 / 100) << c.name << ": the user over the far end was gated";
    } else {
      ASSERT_GT(k.userAll, 0) << c.name;
      EXPECT_GT(k.userWhole, k.userAll * 95 / 100) << c.name << ": the user alone was gated";
    }
  }
}

TEST(CaptureAudio, DiscardingResidueKeepsCountersAndRestartsThePhase) {
  auto fake = std::make_shared<FakeEchoCanceller>(0.5f);
  MeetingAECProcessor p(48000, fake, 5);
  p.ingest(std::vector<float>(600, 0.4f), std::vector<float>(600, 0.2f), {});
  const auto before = p.erleSnapshot();
  p.discardPartialFrameResidue();
  EXPECT_EQ(p.totalFrames(), before.totalFrames());
  EXPECT_DOUBLE_EQ(p.erleDb(), before.erleDb());
  // 478 fresh samples give 159 outputs; the 40 discarded ones would have made a frame.
  EXPECT_EQ(p.ingest(std::vector<float>(478, 0.4f), std::vector<float>(478, 0.2f), {}).size(), 0u);
  EXPECT_EQ(p.ingest({0.4f}, {0.2f}, {}).size(), 1u);
}

}  // namespace
}  // namespace quorvan::engine
