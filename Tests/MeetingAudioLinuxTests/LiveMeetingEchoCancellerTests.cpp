#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MeetingAudioLinux/EchoDelayEstimator.h"
#include "Platforms/Linux/MeetingAudioLinux/LiveMeetingEchoCanceller.h"
#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"

namespace quorvan::platform {
namespace {

constexpr int rate = LiveMeetingEchoCanceller::rate;

// flite's "slt" voice (16 kHz) saying a few sentences, with a second of silence
// between them and at the end: speech with pauses, like a far end in a call.
std::vector<float> farEndSpeech(const std::filesystem::path& scratch) {
  const char* lines[] = {
      "Good morning everyone, thanks for joining the weekly planning call.",
      "The release branch is frozen, and the last two fixes are in review.",
      "Could you share the numbers from the load test before Thursday?",
      "We can talk about the hiring plan once the budget is approved.",
  };
  std::vector<float> out;
  int n = 0;
  for (const char* line : lines) {
    const auto wav = scratch / ("line" + std::to_string(n++) + ".wav");
    const std::string command = "/usr/bin/flite -voice slt -t \"" + std::string(line) + "\" -o '" + wav.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44) return {};
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
      out.push_back(static_cast<float>(static_cast<std::int16_t>(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8)) /
                    32768.0f);
    out.insert(out.end(), rate, 0.0f);
  }
  return out;
}

// The signal delayed by `samples` (fractional), through a windowed-sinc interpolator:
// what a microphone hears of a loudspeaker at a delay that falls between samples.
std::vector<float> delayed(const std::vector<float>& x, double samples, float gain) {
  const int half = 32;
  const auto whole = static_cast<long>(std::floor(samples));
  const double frac = samples - double(whole);
  std::vector<double> taps(2 * half + 1);
  for (int k = -half; k <= half; ++k) {
    const double t = double(k) - frac;
    const double sinc = std::abs(t) < 1e-12 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
    const double w = 0.42 + 0.5 * std::cos(M_PI * t / (half + 1)) + 0.08 * std::cos(2 * M_PI * t / (half + 1));
    taps[static_cast<std::size_t>(k + half)] = sinc * w;
  }
  std::vector<float> y(x.size(), 0.0f);
  for (long n = 0; n < static_cast<long>(x.size()); ++n) {
    double acc = 0;
    for (int k = -half; k <= half; ++k) {
      const long i = n - whole - k;
      if (i >= 0 && i < static_cast<long>(x.size())) acc += taps[static_cast<std::size_t>(k + half)] * x[static_cast<std::size_t>(i)];
    }
    y[static_cast<std::size_t>(n)] = static_cast<float>(gain * acc);
  }
  return y;
}

// Far-end speech heard back by the microphone at delays a loudspeaker gives, each
// between two samples (a third of a sample past a whole one, as a delay that is not
// a multiple of 3 samples at 48 kHz falls at 16 kHz); the canceller, told the delay
// the streams measure (exactly, or somewhat off either way), takes the echo out from
// the first second on.
TEST(LiveMeetingEchoCanceller, RemovesSpeechEchoAtMeasuredDelays) {
  testing::TempDir scratch;
  const auto far = farEndSpeech(scratch.path());
  if (far.empty()) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
  struct Case {
    double echoMs;
    double measuredMs;
    } cases[] = {{30, 30}, {150, 150}, {250, 250}, {150, 180}, {250, 190},
               // A delay the latencies cannot see (a loopback module): found in the signals.
               {30, 0}, {85, 0}, {150, 0}, {250, 0}};
  for (const auto& c : cases) {
    const double delaySamples = c.echoMs * rate / 1000 + 1.0 / 3;
    auto live = LiveMeetingEchoCanceller::make();
    ASSERT_TRUE(live);
    // The capture's latency reading: sink 100 ms + microphone source + monitor 20 ms.
    live->setStreamDelayMs(LiveMeetingEchoCanceller::streamDelayMs(100'000, (c.measuredMs - 80) * 1000, 20'000));
    ASSERT_EQ(live->measuredStreamDelay(), static_cast<int>(c.measuredMs));
    // The filter and the delay it works with, under the suppressor whole (what its floor
    // leaves is measured apart, below).
    live->setSuppressionFloor(0);
    const auto mic = delayed(far, delaySamples, 0.5f);

    // The canceller alone, frame by frame.
    engine::ERLEAccumulator afterFirstSecond;
    std::size_t frame = 0;
    for (std::size_t at = 0; at + 160 <= far.size(); at += 160) {
      const std::vector<float> m(mic.begin() + at, mic.begin() + at + 160), r(far.begin() + at, far.begin() + at + 160);
      const auto clean = live->process(r, m);
      if (frame++ < 100) continue;  // the first second
      afterFirstSecond.add(m, clean, engine::ERLEAccumulator::referenceActive(r));
    }
    std::printf("echo at %.3f samples (%.0f ms, measured %.0f ms, found %d ms): %.1f dB reduction after the first second\n",
                delaySamples, c.echoMs, c.measuredMs, live->streamDelay(), afterFirstSecond.erleDb());
    EXPECT_GE(afterFirstSecond.erleDb(), 30.0) << c.echoMs << " ms measured as " << c.measuredMs;
  }
}

// flite saying `line` with `voice`, at 16 kHz (the voices named here speak at 16 kHz).
std::vector<float> flite(const std::filesystem::path& scratch, const char* voice, const char* line) {
  const auto wav = scratch / (std::string(voice) + "-line.wav");
  const std::string command = "/usr/bin/flite -voice " + std::string(voice) + " -t \"" + line + "\" -o '" + wav.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<float>(static_cast<std::int16_t>(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8)) /
                  32768.0f);
  return out;
}

// A call through the live canceller and the frame processor: the far end's speech comes
// back into the microphone as loud as it is played (0 dB) 80 ms late, and the two sides
// take turns, then talk at once. What the canceller leaves of the far end never reaches
// the cleaned stream once it has heard a first sentence, and the user's own voice does,
// alone and over the far end.
TEST(LiveMeetingEchoCanceller, TheCleanedStreamHoldsTheUserAndNothingOfTheFarEnd) {
  testing::TempDir scratch;
  const auto farLine = flite(scratch.path(), "slt", "Could you share the numbers from the load test before Thursday?");
  const auto userLine = flite(scratch.path(), "kal16", "Thanks, I will bring the printer numbers tomorrow.");
  if (farLine.empty() || userLine.empty()) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
  enum Who { farEnd, user, both, none };
  std::vector<float> ref, near;
  std::vector<Who> who;
  const auto add = [&](Who w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      ref.push_back(w == farEnd || w == both ? farLine[i % farLine.size()] : 0.0f);
      near.push_back(w == user || w == both ? 3.0f * userLine[i % userLine.size()] : 0.0f);
      who.push_back(w);
    }
  };
  for (const Who w : {farEnd, none, user, none, farEnd, none, user, none, both, none, farEnd, none}) {
    add(w, w == none ? rate : (w == user ? userLine.size() : farLine.size()));
  }
  const auto echo = delayed(ref, 80.0 * rate / 1000, 1.0f);
  auto live = LiveMeetingEchoCanceller::make();
  ASSERT_TRUE(live);
  live->setStreamDelayMs(80);
  engine::MeetingAECProcessor processor(rate, live, 5);
  std::map<Who, std::pair<int, int>> heard;  // frames with sound, frames (past the first turn)
  std::size_t frame = 0;
  for (std::size_t at = 0; at + 160 <= ref.size(); at += 160) {
    std::vector<float> m(160), r(ref.begin() + at, ref.begin() + at + 160);
    for (std::size_t i = 0; i < 160; ++i) m[i] = near[at + i] + echo[at + i];
    for (const auto& f : processor.ingest(m, r, {})) {
      const std::size_t from = frame++ * 160 + 1;  // the processor runs one sample late
      if (from < farLine.size() + rate || from + 160 > who.size() || who[from] != who[from + 159]) continue;
      // Heard: louder than -60 dBFS (flite's own lead-in hiss is quieter). The user's
      // frames count where the user's voice itself is above -40 dBFS.
      double e = 0, own = 0;
      for (auto x : f.cleaned) e += double(x) * x;
      for (std::size_t i = 0; i < 160; ++i) own += double(near[from + i]) * near[from + i];
      if (who[from] != farEnd && own < 160 * 1e-4) continue;
      auto& [loud, all] = heard[who[from]];
      loud += e > 160 * std::pow(0.001 * 32767, 2);
      ++all;
    }
  }
  EXPECT_EQ(heard[farEnd].first, 0) << "of " << heard[farEnd].second << " far-end frames";
  EXPECT_GT(heard[user].first, heard[user].second * 8 / 10) << "of " << heard[user].second;
  EXPECT_GT(heard[both].first, heard[both].second * 7 / 10) << "of " << heard[both].second;
}

// The user talking over the far end, its echo back at 0 dB 80 ms late, through the
// canceller alone, with its suppressor whole and with the floor: the floor keeps more of
// the voice over the far end, and takes the far end alone out as deeply.
TEST(LiveMeetingEchoCanceller, TheSuppressorsFloorKeepsTheVoiceOverTheFarEnd) {
  testing::TempDir scratch;
  const auto farLine = flite(scratch.path(), "slt", "Could you share the numbers from the load test before Thursday?");
  const auto userLine = flite(scratch.path(), "kal16", "Thanks, I will bring the printer numbers tomorrow.");
  if (farLine.empty() || userLine.empty()) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
  // Two far-end turns alone (the filter learns the path), then the user over a third.
  std::vector<float> ref, user;
  for (int turn = 0; turn < 3; ++turn) {
    ref.insert(ref.end(), farLine.begin(), farLine.end());
    user.resize(ref.size(), 0.0f);
    if (turn == 2)
      for (std::size_t i = 0; i < userLine.size() && i < farLine.size(); ++i) user[user.size() - farLine.size() + i] = userLine[i];
    ref.resize(ref.size() + rate / 2, 0.0f);
    user.resize(ref.size(), 0.0f);
  }
  // A third of a sample past 80 ms, and a room's faint noise, as a loudspeaker gives.
  auto echo = delayed(ref, 80.0 * rate / 1000 + 1.0 / 3, 1.0f);
  std::mt19937 noise(3);
  std::normal_distribution<float> room(0.0f, 0.0003f);
  for (auto& x : echo) x += room(noise);
  struct Heard {
    double keptDb = 0;     // the voice over the far end, against the user's own
    int within6dB = 0;     // the user's frames over the far end kept within 6 dB of the voice
    int voiced = 0;
    double removedDb = 0;  // the far end alone, in its second turn
  };
  const auto run = [&](double floor) {
    auto live = LiveMeetingEchoCanceller::make();
    live->setStreamDelayMs(80);
    live->setSuppressionFloor(floor);
    Heard h;
    double keptOut = 0, keptUser = 0, echoIn = 0, echoOut = 0;
    const std::size_t turn = farLine.size() + rate / 2;
    for (std::size_t at = 0; at + 160 <= ref.size(); at += 160) {
      std::vector<float> m(160), r(ref.begin() + long(at), ref.begin() + long(at + 160));
      double own = 0, in = 0;
      for (std::size_t i = 0; i < 160; ++i) {
        m[i] = user[at + i] + echo[at + i];
        own += double(user[at + i]) * user[at + i];
        in += double(m[i]) * m[i];
      }
      double e = 0;
      for (float x : live->process(r, m)) e += double(x) * x;
      if (at >= 2 * turn && own > 160 * 1e-4) {
        keptOut += e, keptUser += own;
        ++h.voiced;
        h.within6dB += e >= own / 4;
      }
      if (at >= turn && at < 2 * turn) echoIn += in, echoOut += e;
    }
    h.keptDb = 10 * std::log10((keptOut + 1e-12) / keptUser);
    h.removedDb = 10 * std::log10(echoIn / (echoOut + 1e-12));
    std::printf("floor %.2f: the voice over the far end at %.1f dB of its own (%d of %d frames within 6 dB), "
                "the far end alone %.1f dB down\n",
                floor, h.keptDb, h.within6dB, h.voiced, h.removedDb);
    return h;
  };
  ASSERT_TRUE(LiveMeetingEchoCanceller::make());
  const Heard whole = run(0), floored = run(LiveMeetingEchoCanceller::suppressionFloor);
  ASSERT_GT(whole.voiced, 100);
  // What it must keep: the voice, louder and in more of its frames.
  EXPECT_GE(floored.keptDb, whole.keptDb + 3);
  EXPECT_GE(floored.within6dB, 3 * std::max(whole.within6dB, 3));
  // What it must still stop: the far end alone.
  EXPECT_GE(whole.removedDb, 40);
  EXPECT_GE(floored.removedDb, whole.removedDb - 3);
}

// The delay read from the signals: speech and its echo give the echo's delay within a
// few milliseconds; silence, or a microphone that hears something else, gives none.
TEST(EchoDelayEstimator, FindsTheEchoOnlyWhereThereIsOne) {
  testing::TempDir scratch;
  const auto far = farEndSpeech(scratch.path());
  if (far.empty()) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
  const auto feed = [&](const std::vector<float>& reference, const std::vector<float>& mic) {
    EchoDelayEstimator e(rate, LiveMeetingEchoCanceller::maxDelayMs);
    for (std::size_t at = 0; at + 160 <= reference.size(); at += 160)
      e.add({reference.begin() + at, reference.begin() + at + 160}, {mic.begin() + at, mic.begin() + at + 160});
    return e.delayMs();
  };
  for (double ms : {0.0, 30.0, 87.0, 150.0, 250.0, 480.0}) {
    const auto found = feed(far, delayed(far, ms * rate / 1000 + 1.0 / 3, 0.3f));
    ASSERT_TRUE(found) << ms;
    EXPECT_NEAR(*found, ms, 3) << ms;
  }
  EXPECT_FALSE(feed(std::vector<float>(far.size(), 0.0f), std::vector<float>(far.size(), 0.0f)));
  // The microphone hears the same speech reversed in time: no echo of the far end.
  std::vector<float> other(far.rbegin(), far.rend());
  EXPECT_FALSE(feed(far, other));
  // The echo moves (a device switch) after a long stretch: the window's sums follow it,
  // and a microphone gone silent (muted) after that leaves the finding where it was.
  std::vector<float> longFar = far, longMic = delayed(far, 250.0 * rate / 1000, 0.3f);
  const auto moved = delayed(far, 90.0 * rate / 1000, 0.3f);
  longFar.insert(longFar.end(), far.begin(), far.end());
  longMic.insert(longMic.end(), moved.begin(), moved.end());
  const auto found = feed(longFar, longMic);
  ASSERT_TRUE(found);
  EXPECT_NEAR(*found, 90, 3);
  longFar.insert(longFar.end(), far.begin(), far.end());
  longMic.insert(longMic.end(), far.size(), 0.0f);
  const auto kept = feed(longFar, longMic);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(*kept, 90, 3);
}

TEST(LiveMeetingEchoCanceller, StreamDelayFromLatencies) {
  EXPECT_EQ(LiveMeetingEchoCanceller::streamDelayMs(40'000, 20'000, 10'000), 50);
  EXPECT_EQ(LiveMeetingEchoCanceller::streamDelayMs(0, 0, 10'000), 0);
  EXPECT_EQ(LiveMeetingEchoCanceller::streamDelayMs(2'000'000, 0, 0), LiveMeetingEchoCanceller::maxDelayMs);
  EXPECT_EQ(LiveMeetingEchoCanceller::streamDelayMs(NAN, 0, 0), 0);
  // The filter takes out echoes a little earlier and up to filterReachMs later than told.
  EXPECT_TRUE(LiveMeetingEchoCanceller::reaches(0, 85));
  EXPECT_FALSE(LiveMeetingEchoCanceller::reaches(0, 150));
  EXPECT_TRUE(LiveMeetingEchoCanceller::reaches(180, 150));
  EXPECT_FALSE(LiveMeetingEchoCanceller::reaches(250, 150));
}

}  // namespace
}  // namespace quorvan::platform
