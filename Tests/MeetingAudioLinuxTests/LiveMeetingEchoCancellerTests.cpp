#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Platforms/Linux/MeetingAudioLinux/LiveMeetingEchoCanceller.h"
#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"

namespace quorvan::platform {
namespace {

// A far end of speech-like noise bursts at 48 kHz, heard back by the microphone
// 30 ms later at half level: the canceller must take most of it out.
TEST(LiveMeetingEchoCanceller, RemovesASyntheticEcho) {
  auto live = LiveMeetingEchoCanceller::make();
  ASSERT_TRUE(live);
  engine::MeetingAECProcessor processor(48000, live, 5);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 0.15f);
  const int rate = 48000, seconds = 12, delay = rate * 30 / 1000;
  std::vector<float> far(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < far.size(); ++i) {
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * double(i) / rate);  // syllable-rate swell
    far[i] = static_cast<float>(envelope * noise(rng));
  }
  std::vector<float> mic(far.size(), 0.0f);
  for (std::size_t i = delay; i < far.size(); ++i) mic[i] = 0.5f * far[i - delay];

  engine::ERLEAccumulator converged;
  const std::size_t chunk = 480;
  for (std::size_t at = 0; at + chunk <= far.size(); at += chunk) {
    std::vector<float> m(mic.begin() + at, mic.begin() + at + chunk), r(far.begin() + at, far.begin() + at + chunk);
    for (const auto& f : processor.ingest(m, r, {})) {
      if (at < far.size() / 2) continue;  // give the filter half the run to converge
      std::vector<float> raw, clean;
      for (auto s : f.micRaw) raw.push_back(s / 32767.0f);
      for (auto s : f.cleaned) clean.push_back(s / 32767.0f);
      converged.add(raw, clean, true);
    }
  }
  std::printf("echo reduction after convergence: %.1f dB over %llu frames\n", converged.erleDb(),
              static_cast<unsigned long long>(converged.activeFrames()));
  EXPECT_GT(converged.erleDb(), 15.0);
}

}  // namespace
}  // namespace quorvan::platform
