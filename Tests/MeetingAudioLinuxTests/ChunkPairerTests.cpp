#include "Platforms/Linux/MeetingAudioLinux/ChunkPairer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MeetingAudioLinux/LivePulseMeetingCapture.h"
#include "Platforms/Linux/ProcessTableLinux/ProcessTable.h"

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
    ChunkPairer p(1000, 1000, 1u << 30, 0);  // no waiting, no standing-backlog cut here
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
  ChunkPairer p(8000, 640, 8000, 0);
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

// A microphone that came online late leaves the far end a standing backlog, which
// would keep the reference behind its own echo: it is cut to the target within a
// window. Jitter (a far end that comes in double blocks) is not a standing backlog.
TEST(ChunkPairer, CutsAStandingBacklogButNotJitter) {
  struct Case {
    const char* name;
    std::size_t headStart;   // far-end samples before the first microphone block
    std::size_t farBlock;    // the far end's block, delivered every farBlock / 160 mic blocks
    std::size_t maxAfter;    // the largest backlog allowed after two windows
    bool dropped;
  };
  for (const auto& c : std::vector<Case>{{"late microphone", 6000, 160, 640, true},
                                         {"double blocks", 0, 320, 320, false},
                                         {"in step", 0, 160, 160, false}}) {
    SCOPED_TRACE(c.name);
    ChunkPairer p(8000, 640, 8000, 1600);
    p.addFar(1);
    std::vector<float> head(c.headStart, 0.1f), block(c.farBlock, 0.2f), mic(160, 0.0f);
    p.pushFar(1, head.data(), head.size());
    const std::size_t every = c.farBlock / 160;
    for (int i = 0; i < 200; ++i) {  // two windows of 8000 samples
      if (i % every == 0) p.pushFar(1, block.data(), block.size());
      auto chunk = p.pushMic(mic.data(), mic.size());
      ASSERT_EQ(chunk.reference.size(), 160u);
    }
    EXPECT_LE(p.backlogSamples(), c.maxAfter);
    EXPECT_EQ(p.droppedFar() > 0, c.dropped);
  }
}

// The far end arriving in bursts after the microphone is paired in order, never with
// zeros in between; a far end that stops holds the microphone back at most maxWait.
TEST(ChunkPairer, WaitsForALateFarEndWithinItsBoundAndKeepsTheOrder) {
  ChunkPairer p(8000, 8000, 1u << 30, 1600);
  p.addFar(1);
  std::vector<float> mic(160, 0.0f), reference, sent;
  std::size_t micOut = 0;
  for (int i = 0; i < 30; ++i) {
    auto c = p.pushMic(mic.data(), mic.size());
    micOut += c.mic.size();
    ASSERT_EQ(c.mic.size(), c.reference.size());
    reference.insert(reference.end(), c.reference.begin(), c.reference.end());
    if (i % 3 == 0) {  // a burst of three blocks, after the microphone's block
      auto burst = ramp(0.001f * float(i), 480);
      sent.insert(sent.end(), burst.begin(), burst.end());
      p.pushFar(1, burst.data(), burst.size());
    }
  }
  ASSERT_GT(reference.size(), 4000u);
  for (std::size_t i = 0; i < reference.size(); ++i) ASSERT_FLOAT_EQ(reference[i], sent[i]) << i;
  EXPECT_EQ(p.paddedFar(), 0u);
  EXPECT_LE(p.waitingSamples(), 480u);

  // The far end falls silent: after 1600 waiting samples the microphone goes on alone.
  std::size_t out = 0;
  for (int i = 0; i < 20; ++i) out += p.pushMic(mic.data(), mic.size()).mic.size();
  EXPECT_EQ(p.waitingSamples(), 1600u);
  EXPECT_EQ(micOut + out + 1600, 50u * 160) << "every microphone sample is out or waiting";
  // The stream goes away: nothing is awaited any more.
  p.removeFar(1);
  EXPECT_EQ(p.pushMic(mic.data(), mic.size()).mic.size(), 1760u);
  EXPECT_EQ(p.waitingSamples(), 0u);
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

  // A stream's process is placed by its line of ancestors: in the tree, outside it, or
  // unknown when a process of the line is gone (83's parent 82 has no stat).
  put(83, 82, "orphan-to-be");
  const auto parent = [&](std::int32_t pid) { return parentOf(proc.path().string(), pid); };
  struct Case {
    std::int32_t pid;
    std::vector<std::int32_t> roots;
    std::optional<bool> in;
  };
  for (const auto& c : {Case{7, {40}, true}, Case{40, {40}, true}, Case{7, {99, 41}, true}, Case{50, {40}, false},
                        Case{1, {40}, false}, Case{40, {7}, false}, Case{83, {40}, std::nullopt},
                        Case{99, {40}, std::nullopt}})
    EXPECT_EQ(descendsFrom(c.pid, c.roots, parent), c.in) << c.pid;
}

}  // namespace
}  // namespace quorvan::platform
