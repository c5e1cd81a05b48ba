#include "Platforms/Linux/MeetingAudioLinux/ChunkPairer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MeetingAudioLinux/LivePulseMeetingCapture.h"

namespace quorvan::platform {
namespace {

std::vector<float> ramp(float from, std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + 0.001f * float(i);
  return v;
}

// Each step pushes far-end samples to the named stream (n > 0) or a microphone block
// (stream 0) and says what the chunk's reference must start with.
TEST(ChunkPairer, PairsOnTheMicrophonesPaceWithZerosForLateAndCappedBacklog) {
  struct Case {
    const char* name;
    std::vector<std::size_t> farPushes;  // sizes pushed to stream 1 before the mic block
    std::size_t micBlock;
    std::size_t zerosAtEnd;   // reference samples at the end that must be 0 (late far end)
    std::size_t backlogAfter;
  };
  const std::vector<Case> cases = {
      {"far end in step", {160}, 160, 0, 0},
      {"far end late by half", {80}, 160, 80, 0},
      {"far end absent", {}, 160, 160, 0},
      {"far end ahead keeps the rest", {480}, 160, 0, 320},
      {"far end past the cap loses its oldest", {700, 700}, 160, 0, 1000 - 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkPairer p(1000);
    p.addFar(1);
    float at = 0.1f;
    std::vector<float> pushed;
    for (auto n : c.farPushes) {
      auto r = ramp(at, n);
      pushed.insert(pushed.end(), r.begin(), r.end());
      p.pushFar(1, r.data(), r.size());
      at += 0.01f;
    }
    const auto mic = ramp(-0.5f, c.micBlock);
    const auto chunk = p.pushMic(mic.data(), mic.size());
    ASSERT_EQ(chunk.mic, mic);
    ASSERT_EQ(chunk.reference.size(), mic.size());
    for (std::size_t i = chunk.reference.size() - c.zerosAtEnd; i < chunk.reference.size(); ++i)
      EXPECT_EQ(chunk.reference[i], 0.0f);
    // What arrives first is what is paired first; over the cap the oldest went.
    const std::size_t lost = pushed.size() > 1000 ? pushed.size() - 1000 : 0;
    for (std::size_t i = 0; i + c.zerosAtEnd < chunk.reference.size(); ++i)
      EXPECT_FLOAT_EQ(chunk.reference[i], pushed[lost + i]);
    EXPECT_EQ(p.backlogSamples(), c.backlogAfter);
  }
}

TEST(ChunkPairer, MixesSeveralStreamsAndForgetsOneThatIsGone) {
  ChunkPairer p(8000);
  p.addFar(1);
  p.addFar(2);
  const std::vector<float> a(160, 0.25f), b(160, 0.5f), c(160, 0.75f);
  p.pushFar(1, a.data(), a.size());
  p.pushFar(2, c.data(), c.size());
  auto mic = std::vector<float>(160, 0.0f);
  auto chunk = p.pushMic(mic.data(), mic.size());
  for (float x : chunk.reference) EXPECT_FLOAT_EQ(x, 1.0f);  // 0.25 + 0.75, clamped at full scale
  p.pushFar(1, b.data(), b.size());
  p.pushFar(2, c.data(), c.size());
  p.removeFar(2);
  p.pushFar(2, c.data(), c.size());  // a stream already gone delivers nothing more
  chunk = p.pushMic(mic.data(), mic.size());
  for (float x : chunk.reference) EXPECT_FLOAT_EQ(x, 0.5f);
  EXPECT_EQ(p.farStreams(), 1u);
}

TEST(LivePulseMeetingCapture, FindsTheMeetingsProcessesAndTheirDescendants) {
  quorvan::testing::TempDir proc;
  auto put = [&](int pid, int ppid, const std::string& comm) {
    std::filesystem::create_directories(proc.path() / std::to_string(pid));
    std::ofstream(proc.path() / std::to_string(pid) / "stat")
        << pid << " (" << comm << ") S " << ppid << " 1 1 0 -1 4194304\n";
  };
  put(1, 0, "init");
  put(40, 1, "zoom");
  put(41, 40, "zoom helper) S 1");  // a name with a parenthesis must not shift the fields
  put(7, 41, "ZoomWebviewHost");    // a child with a lower id than its parent
  put(50, 1, "other");
  std::filesystem::create_directories(proc.path() / "self");
  EXPECT_EQ(LivePulseMeetingCapture::withDescendants({40}, proc.path().string()), (std::set<std::int32_t>{7, 40, 41}));
  EXPECT_TRUE(LivePulseMeetingCapture::withDescendants({99}, proc.path().string()).empty());
  EXPECT_EQ(LivePulseMeetingCapture::withDescendants({50, 99}, proc.path().string()), (std::set<std::int32_t>{50}));
}

}  // namespace
}  // namespace quorvan::platform
