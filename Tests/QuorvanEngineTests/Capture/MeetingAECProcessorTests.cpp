#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"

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
  EXPECT_EQ(frames[1].cleaned[0], MeetingAECProcessor::toInt16({0.1f})[0]);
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
            "reference dead 5s+ — echo cleaning degraded to pass-through (cleaned == raw); transcription unaffected");
  p.ingest(mic, live, log);
  EXPECT_EQ(fake->calls, 501);
  for (int i = 0; i < 600; ++i) p.ingest(mic, silent, log);
  EXPECT_EQ(logs.size(), 1u);  // a second death stays quiet
}

TEST(CaptureAudio, ReferenceRmsOfExactlyTheFloorIsInactive) {
  // 0.5 exactly on one sample in 250 000: RMS sqrt(0.25 / 250000) = 0.001 exactly.
  std::vector<float> exact(250000, 0.0f);
  exact[0] = 0.5f;
  EXPECT_EQ(ERLEAccumulator::rms(exact), 0.001);
  EXPECT_FALSE(ERLEAccumulator::referenceActive(exact));
  EXPECT_FALSE(ERLEAccumulator::referenceActive({}));
  EXPECT_TRUE(ERLEAccumulator::referenceActive(std::vector<float>(160, 0.0011f)));
}

TEST(CaptureAudio, ToInt16ClampsAndMapsNaNToTheFloor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(MeetingAECProcessor::toInt16({1.5f, -1.5f, 1.0f, -1.0f, nan, 0.5f, -0.5f}),
            (std::vector<std::int16_t>{32767, -32767, 32767, -32767, -32767, 16383, -16383}));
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

  // Through the processor: a canceller that halves the microphone removes 6 dB.
  auto fake = std::make_shared<FakeEchoCanceller>(0.5f);
  MeetingAECProcessor p(16000, fake, 5);
  p.ingest(std::vector<float>(1601, 0.4f), std::vector<float>(1601, 0.2f), {});
  EXPECT_EQ(p.totalFrames(), 10u);
  EXPECT_EQ(p.erleActiveFrames(), 10u);
  EXPECT_NEAR(p.erleDb(), 10 * std::log10(4.0), 1e-4);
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
