#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuorvanEngine/Capture/Audio/AECCaptureHealth.h"

namespace quorvan::engine {
namespace {

using L = AECCaptureLane;
const AECCaptureMode sharedMode = AECCaptureMode::sharedClock;
const AECCaptureMode micOnlyMode = AECCaptureMode::micOnly;

AECCaptureTally healthy() { return {100, 48000, 48000, 0.1, 0.1, 300, 250, 2, true, 0}; }

TEST(CaptureVerdict, FirstBrokenLaneWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    AECCaptureTally tally;
    AECCaptureMode mode;
    std::optional<L> lane;  // absent: pass
  };
  auto with = [](auto change) {
    auto t = healthy();
    change(t);
    return t;
  };
  const Case cases[] = {
      {"all zeros, shared", {}, sharedMode, L::ioproc},
      {"all zeros, mic only", {}, micOnlyMode, L::ioproc},
      {"healthy shared", healthy(), sharedMode, std::nullopt},
      {"shape fault", with([](auto& t) { t.shapeFaults = 1; }), sharedMode, L::bufferShape},
      {"no mic samples", with([](auto& t) { t.micSamples = 0; }), micOnlyMode, L::decode},
      {"no ref samples, shared", with([](auto& t) { t.refSamples = 0; }), sharedMode, L::decode},
      {"mic only without a far end",
       with([](auto& t) { t.refSamples = 0, t.refRMS = 0, t.tapBufferPresent = false, t.activeFrames = 0; }), micOnlyMode,
       std::nullopt},
      {"NaN reference, mic only", with([&](auto& t) { t.refRMS = nan; }), micOnlyMode, L::decode},
      {"mic at the floor", with([](auto& t) { t.micRMS = 0.0001; }), sharedMode, L::mic},
      {"mic just above", with([](auto& t) { t.micRMS = 0.00010001; }), sharedMode, std::nullopt},
      {"mic only, no frames", with([](auto& t) { t.frames = 0; }), micOnlyMode, L::framing},
      {"no tap and silent", with([](auto& t) { t.tapBufferPresent = false, t.refRMS = 0; }), sharedMode, L::tapAbsent},
      {"silent reference", with([](auto& t) { t.refRMS = 0.0001; }), sharedMode, L::reference},
      {"no frames", with([](auto& t) { t.frames = 0, t.activeFrames = 0; }), sharedMode, L::framing},
      {"never active", with([](auto& t) { t.activeFrames = 0; }), sharedMode, L::referenceActivity},
  };
  for (const auto& c : cases) {
    const auto v = AECCaptureHealth::judge(c.tally, c.mode);
    EXPECT_EQ(v.lane(), c.lane) << c.name;
    EXPECT_EQ(v.isPass(), !c.lane) << c.name;
    EXPECT_EQ(v.why().has_value(), c.lane.has_value()) << c.name;
  }
}

TEST(CaptureVerdict, ExplanationsCarryTheNumbers) {
  auto t = healthy();
  t.shapeFaults = 1;
  EXPECT_EQ(AECCaptureHealth::judge(t, sharedMode).why()->rfind("1 of 100 IOProc callbacks arrived with ", 0), 0u);
  t = healthy();
  t.micRMS = 1.5e-05;
  EXPECT_EQ(*AECCaptureHealth::judge(t, sharedMode).why(),
            "the MIC lane is digital silence (RMS 1.5e-05, below the 0.0001 floor — under one Int16 LSB of 3.05e-5 it "
            "would write literal zeros) across 48000 samples — the microphone grant or the input device is dead.");
  t = healthy();
  t.micRMS = std::numeric_limits<double>::infinity();
  t.refRMS = 0;
  EXPECT_EQ(AECCaptureHealth::judge(t, micOnlyMode).why()->rfind("an RMS is not finite (mic inf, reference 0.0) — ", 0), 0u);
  struct Case {
    double v;
    const char* text;
  } numbers[] = {{0, "0.0"}, {1, "1.0"}, {0.1, "0.1"}, {0.0001, "0.0001"}, {1.5e-05, "1.5e-05"},
                 {-2.5, "-2.5"}, {3e20, "3e+20"}, {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& c : numbers) EXPECT_EQ(AECCaptureHealth::describe(c.v), c.text);
}

}  // namespace
}  // namespace quorvan::engine
