// The far end's echo alone told from the user by the sound of a segment's two
// recordings, on flite's voices: a stretch of the microphone that holds only the echo
// is the far end's, however late the far end's recording runs behind it (a capture
// starved of CPU pairs the far end's late blocks with later microphone blocks), and a
// stretch the user speaks in, alone or under a louder echo, is the user's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Transcribe/EchoPath.h"
#include "SpeechHarness.h"

namespace quorvan::speech {
namespace {

using EchoSamples = std::vector<std::int16_t>;

std::vector<float> echoLevelled(const EchoSamples& s) {
  double sum = 0;
  std::size_t n = 0;
  for (auto x : s)
    if (std::abs(int(x)) > 33) sum += double(x) * double(x), ++n;
  const double g = n == 0 ? 0 : std::pow(10.0, -22.0 / 20) / (std::sqrt(sum / double(n)) / 32768);
  std::vector<float> out;
  for (auto x : s) out.push_back(float(double(x) / 32768 * g));
  return out;
}

void addVoice(std::vector<float>& track, const std::vector<float>& voice, double at, double gain = 1) {
  const auto first = std::size_t(at * 16000);
  for (std::size_t i = 0; i < voice.size() && first + i < track.size(); ++i) track[first + i] += float(gain) * voice[i];
}

EchoSamples echoPcm(const std::vector<float>& v) {
  EchoSamples out;
  for (float x : v) out.push_back(std::int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
  return out;
}

TEST(EchoAlone, TheFarEndsEchoAloneIsToldFromTheUserHoweverLateTheFarRecordingRuns) {
  quorvan::testing::TempDir dir;
  const auto far1 = testing::speak("kal16", "The budget review moves to thursday afternoon.", dir.path());
  const auto far2 = testing::speak("awb", "We should order more envelopes and stamps.", dir.path());
  const auto over = testing::speak("rms", "My laptop battery died during lunch, and I need more power.", dir.path());
  const auto pause = testing::speak("slt", "Thanks, we will bring the printer numbers to you.", dir.path());
  if (!far1 || !far2 || !over || !pause) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
  const auto f1 = echoLevelled(*far1), f2 = echoLevelled(*far2), u1 = echoLevelled(*over), u2 = echoLevelled(*pause);
  // The far end at 1 s and 11 s, its recording `trail` behind its echo there (the
  // starved stretch), then on time at 21, 31 and 41 s; the user over its first turn from
  // 0.8 s in, and in the pause at 6 s.
  const double farAt = 1, far2At = 11, overAt = farAt + 0.8, pauseAt = 6, delay = 0.06;
  for (const double couplingDb : {0.0, 6.0}) {
    for (const double trail : {0.0, 0.3, 0.55}) {
      std::vector<float> farTrack(16000 * 50), mic(16000 * 50);
      const double g = std::pow(10.0, couplingDb / 20);
      const auto far = [&](const std::vector<float>& voice, double at, double late) {
        addVoice(farTrack, voice, at + late);
        addVoice(mic, voice, at + delay, g);
        addVoice(mic, voice, at + delay + 0.025, g / 3);  // the room's first reflection, 10 dB down
      };
      far(f1, farAt, trail);
      far(f2, far2At, trail);
      far(f1, 21, 0);
      far(f2, 31, 0);
      far(f1, 41, 0);
      addVoice(mic, u1, overAt);
      addVoice(mic, u2, pauseAt);
      unsigned x = 1;
      for (float& v : mic) {  // the microphone's own hiss, -70 dBFS
        x = x * 1664525u + 1013904223u;
        v += 0.0003f * 1.7f * (float(x >> 8) / float(1 << 24) * 2 - 1);
      }
      const auto path = engine::EchoPath::measure(echoPcm(mic), echoPcm(farTrack));
      ASSERT_TRUE(path && path->present());
      struct Case {
        const char* name;
        double from, to;
        bool echo;
      } cases[] = {
          // Stopped: the echo alone, a stretch of it or a whole turn.
          {"echo before the user", farAt + 0.1, overAt - 0.05, true},
          {"echo turn", far2At, far2At + double(f2.size()) / 16000 + 0.1, true},
          {"echo first second", far2At + 0.06, far2At + 1.06, true},
          {"echo mid second", far2At + 1.0, far2At + 2.0, true},
          {"echo last second", far2At + double(f2.size()) / 16000 - 1, far2At + double(f2.size()) / 16000 + 0.1, true},
          // Kept: the user in the pause, and over the far end, a whole sentence or a second of it.
          {"user in pause", pauseAt, pauseAt + double(u2.size()) / 16000, false},
          {"user in pause 1s", pauseAt + 0.5, pauseAt + 1.5, false},
          {"user over far", overAt, overAt + double(u1.size()) / 16000, false},
          {"user over far 1s a", overAt, overAt + 1, false},
          {"user over far 1s b", overAt + 0.7, overAt + 1.7, false},
          {"user over far 1s c", overAt + 1.4, overAt + 2.4, false},
          {"user over far 0.6s", overAt + 0.3, overAt + 0.9, false},
      };
      for (const auto& c : cases) {
        const auto r = path->echoFollowing(c.from, c.to);
        EXPECT_EQ(path->echoAlone(c.from, c.to), c.echo)
            << c.name << " at " << couplingDb << " dB, " << trail << " s: " << (r ? *r : -1.0);
      }
    }
  }
}

}  // namespace
}  // namespace quorvan::speech
