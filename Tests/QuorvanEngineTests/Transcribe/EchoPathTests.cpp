// The echo path as a segment's two recordings show it: present on a laptop's speakers
// at any coupling a recogniser could hear, absent on a headset however the user talks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "QuorvanEngine/Transcribe/EchoPath.h"

namespace quorvan::engine {
namespace {

// Speech-like noise with a syllable rhythm, `level` RMS of full scale, over [from, to) s.
void speak(std::vector<float>& track, double from, double to, float level, unsigned seed) {
  unsigned x = seed * 2654435761u + 1;
  for (auto i = std::size_t(from * 16000); i < std::size_t(to * 16000) && i < track.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    const float white = float(x >> 8) / float(1 << 24) * 2 - 1;
    track[i] += level * 1.7f * white * (0.6f + 0.4f * float(std::sin(2 * M_PI * 4 * double(i) / 16000)));
  }
}

std::vector<std::int16_t> pcm(const std::vector<float>& v) {
  std::vector<std::int16_t> out;
  for (float x : v) out.push_back(std::int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
  return out;
}

struct Call {
  std::vector<float> far, mic;
};
// Far-end turns at 0-3 s and 10-13 s; the user at 4-8 s, and over the far end at 1-3 s
// when `doubleTalk` (over every far-end turn from 0.8 s into it to past its end when
// `overEvery`); the far end comes back into the microphone at `couplingDb` (none when
// below -90) `delayMs` late.
Call call(double couplingDb, int delayMs, bool doubleTalk, double seconds = 15, bool overEvery = false) {
  Call c{std::vector<float>(std::size_t(seconds * 16000)), std::vector<float>(std::size_t(seconds * 16000))};
  speak(c.far, 0, 3, 0.08f, 1);
  speak(c.far, 10, 13, 0.08f, 2);
  speak(c.mic, 4, 8, 0.08f, 3);
  if (doubleTalk && !overEvery) speak(c.mic, 1, 3, 0.08f, 4);
  if (overEvery) speak(c.mic, 0.8, 3.6, 0.08f, 4), speak(c.mic, 10.8, 13.6, 0.08f, 5);
  if (couplingDb > -90) {
    const float g = float(std::pow(10, couplingDb / 20));
    const auto d = std::size_t(delayMs * 16);
    for (std::size_t i = d; i < c.mic.size(); ++i) c.mic[i] += g * c.far[i - d];
  }
  return c;
}

TEST(EchoPath, PresentAtEveryCouplingARecogniserHearsAbsentOnAHeadset) {
  struct Case {
    const char* name;
    double couplingDb;
    int delayMs;
    bool doubleTalk;
    bool present;
    bool overEvery = false;
  } cases[] = {
      // Stopped from the echo check: no echo path, whatever the user says over the far end.
      {"headset", -100, 0, false, false},
      {"headset, the user over the far end", -100, 0, true, false},
      {"headset, the user over every far-end turn from 0.8 s in", -100, 0, true, false, true},
      {"speakers 40 dB down", -40, 60, true, false},
      // Kept: an echo path, loud or faint, near or late, under double talk.
      {"laptop at -18 dB", -18, 60, false, true},
      {"laptop at -18 dB, double talk", -18, 60, true, true},
      {"laptop at -18 dB, the user over every far-end turn", -18, 60, true, true, true},
      {"laptop at 0 dB, 300 ms", 0, 300, true, true},
      {"laptop at 0 dB, 300 ms, the user over every far-end turn", 0, 300, true, true, true},
      {"laptop at +6 dB", 6, 20, true, true},
  };
  for (const auto& c : cases) {
    const auto k = call(c.couplingDb, c.delayMs, c.doubleTalk, 15, c.overEvery);
    const auto path = EchoPath::measure(pcm(k.mic), pcm(k.far));
    ASSERT_TRUE(path) << c.name;
    EXPECT_EQ(path->present(), c.present) << c.name << ": " << 10 * std::log10(path->gain() + 1e-12) << " dB";
    if (c.present) {
      EXPECT_NEAR(path->delaySeconds(), c.delayMs / 1000.0, 0.021) << c.name;
      EXPECT_NEAR(10 * std::log10(path->gain()), c.couplingDb, 4) << c.name;
    }
  }
  // Too little of the far end measures nothing.
  std::vector<float> far(16000 * 5), mic(16000 * 5);
  speak(far, 1, 1.5, 0.08f, 5);
  EXPECT_FALSE(EchoPath::measure(pcm(mic), pcm(far)));
}

// A capture starved of CPU pairs the far end's late blocks with later microphone
// blocks, so over a stretch its recording runs behind the echo it made: the path stays
// as the rest of the segment shows it (each block of the far end measured at its own
// lag), present on speakers, absent on a headset. (The delay is not asked of this
// noise: its even syllable rhythm shows the echo at more than one lag.)
TEST(EchoPath, AStretchOfTheFarRecordingBehindItsEchoLeavesThePathAsTheRestShowsIt) {
  struct Case {
    const char* name;
    double couplingDb;
    bool doubleTalk;
    bool present;
  } cases[] = {
      {"headset", -100, false, false},
      {"headset, the user over the far end", -100, true, false},
      {"laptop at 0 dB", 0, false, true},
      {"laptop at +6 dB, double talk", 6, true, true},
  };
  for (const auto& c : cases) {
    auto k = call(c.couplingDb, 60, c.doubleTalk);
    // The far end's recording 0.4 s behind its echo over 9.5-11.5 s (its second turn's
    // first 1.1 s), on time again after: the late blocks came, and its backlog was cut.
    std::vector<float> behind(k.far.size());
    for (std::size_t i = 0; i < behind.size(); ++i) {
      const bool late = i >= 9.5 * 16000 && i < 11.5 * 16000;
      behind[i] = late ? k.far[i - 6400] : k.far[i];
    }
    const auto path = EchoPath::measure(pcm(k.mic), pcm(behind));
    ASSERT_TRUE(path) << c.name;
    EXPECT_EQ(path->present(), c.present) << c.name << ": " << 10 * std::log10(path->gain() + 1e-12) << " dB";
  }
}

// Whether the far end spoke when a stretch of the microphone's recording could hold its
// echo: the far end's speech shifted by the delay (and the far recording's late start),
// with the echo's tail.
TEST(EchoPath, TheFarEndSpokeIntoAStretchOnlyWhenItsEchoCouldReachIt) {
  auto k = call(0, 100, false);
  // The far end's recording began 0.5 s after the microphone's: its first second is the
  // microphone's 0.5-1.5 s, and its turns stay at 0.5-3 s and 10-13 s of the call.
  std::vector<float> lateFar(k.far.begin() + 8000, k.far.end());
  const auto path = EchoPath::measure(pcm(k.mic), pcm(lateFar), 0.5);
  ASSERT_TRUE(path && path->present());
  EXPECT_NEAR(path->delaySeconds(), 0.1, 0.011);
  struct Case {
    double from, to;
    bool spoke;
  } cases[] = {
      {1.0, 1.4, true},     // inside the far end's turn
      {0.1, 0.4, false},    // before its recording began
      {3.05, 3.2, true},    // its last word's echo, 100 ms late
      {3.5, 4.5, false},    // the user answering after it ended
      {8.0, 9.5, false},    // the pause
      {9.9, 10.05, false},  // the far end's next turn, before its echo arrives
      {10.15, 10.3, true},
  };
  for (const auto& c : cases) EXPECT_EQ(path->farSpokeInto(c.from, c.to), c.spoke) << c.from << "-" << c.to;
}

}  // namespace
}  // namespace quorvan::engine
