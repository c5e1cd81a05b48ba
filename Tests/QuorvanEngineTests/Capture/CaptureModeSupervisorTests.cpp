#include <gtest/gtest.h>

#include "QuorvanEngine/Capture/Audio/CaptureModeSupervisor.h"
#include "QuorvanEngine/Capture/Audio/MeetingAudioSwitch.h"
#include "QuorvanEngine/Capture/MutePolicy.h"

namespace quorvan::engine {
namespace {

using K = CaptureModeSupervisor::Action::Kind;
const auto shared = AECCaptureMode::sharedClock;
const auto micOnly = AECCaptureMode::micOnly;

TEST(CaptureSupervisor, SharedClockWithoutCallbacksDegradesAfterTheGrace) {
  CaptureModeSupervisor s(shared, 0, true);
  EXPECT_FALSE(s.isRunning());
  EXPECT_EQ(s.step(1000, 0).kind, K::none);
  s.didStart(shared, 100, true);
  EXPECT_EQ(s.step(104.9, 0).kind, K::none);
  const auto degrade = s.step(105, 0);
  EXPECT_EQ(degrade.kind, K::degradeToMicOnly);
  EXPECT_EQ(degrade.explanation.rfind("the tap-bearing aggregate delivered NO IOProc callbacks in 5s — ", 0), 0u);
  EXPECT_EQ(s.step(150, 0).kind, K::degradeToMicOnly);
  EXPECT_EQ(s.step(200, 1).kind, K::none);
  s.didReanchor(103);
  EXPECT_EQ(s.step(107.9, 0).kind, K::none);
  EXPECT_EQ(s.step(108, 0).kind, K::degradeToMicOnly);
}

TEST(CaptureSupervisor, DownCapturesRetryWithDoublingBackOff) {
  CaptureModeSupervisor s(shared, 0, false);
  const double failures[] = {0, 2, 6, 14, 30, 60, 90};
  const double intervals[] = {2, 4, 8, 16, 30, 30, 30};
  for (int i = 0; i < 7; ++i) {
    s.didFailToStart(failures[i]);
    EXPECT_EQ(s.currentRetryInterval(), intervals[i]);
  }
  s.didReanchor(500);  // nothing changes while down
  EXPECT_EQ(s.step(119.9, 0).kind, K::none);
  EXPECT_EQ(s.step(120, 0).kind, K::retryCapture);
  EXPECT_EQ(s.step(149.9, 0).kind, K::none);
  EXPECT_EQ(s.step(150, 0).kind, K::retryCapture);  // one interval later without a report
  s.didStart(micOnly, 160, false);
  EXPECT_EQ(s.currentRetryInterval(), 2);
  EXPECT_TRUE(s.isRunning());
  s.didFailToStart(170);
  EXPECT_EQ(s.currentRetryInterval(), 2);
}

TEST(CaptureSupervisor, TapAdoptionIsConsideredTwiceAtMost) {
  CaptureModeSupervisor s(micOnly, 0, true);
  s.didStart(micOnly, 10, true);
  EXPECT_EQ(s.step(14.9, 0).kind, K::none);
  EXPECT_EQ(s.step(15, 0).kind, K::considerAdoption);
  EXPECT_EQ(s.step(19.9, 0).kind, K::none);
  s.didAttemptAdoption(16);
  EXPECT_TRUE(s.adoptionArmed());
  EXPECT_EQ(s.step(21, 0).kind, K::considerAdoption);
  s.didAttemptAdoption(21);
  EXPECT_FALSE(s.adoptionArmed());
  EXPECT_EQ(s.adoptionAttemptsLeft(), 0);
  EXPECT_EQ(s.step(100, 0).kind, K::none);
  s.didStart(micOnly, 200, true);
  EXPECT_FALSE(s.adoptionArmed());
  EXPECT_EQ(s.step(300, 0).kind, K::none);

  CaptureModeSupervisor unarmed(micOnly, 0, true);
  unarmed.didStart(micOnly, 0, false);
  EXPECT_EQ(unarmed.step(100, 0).kind, K::none);
}

TEST(CaptureMutePolicy, HoldsThenFallsBackThenResumes) {
  const std::string holding = "mute state UNREADABLE — holding last state (10s grace before fallback)";
  const std::string recording =
      "mute UNREADABLE past grace — falling back to RECORDING (never lose your words; the speech floor cleans noise)";
  const std::string strict = "mute UNREADABLE past grace — falling back to MUTED (strict mute law)";
  const std::string back = "mute state READABLE again — resuming honest mute honoring";
  using D = MutePolicy::Decision;
  for (bool fallbackRecords : {true, false}) {
    MutePolicy p;
    EXPECT_EQ(p.step(true, 0, 10, fallbackRecords), (D{true, std::nullopt}));
    struct Step {
      std::optional<bool> reading;
      double now;
      D expected;
    } steps[] = {
        {std::nullopt, 100, {std::nullopt, holding}},
        {std::nullopt, 105, {}},
        {std::nullopt, 110, {}},
        {std::nullopt, 110.5, {!fallbackRecords, fallbackRecords ? recording : strict}},
        {std::nullopt, 111, {!fallbackRecords, std::nullopt}},
        {false, 112, {false, back}},
        {std::nullopt, 113, {std::nullopt, holding}},
        {true, 114, {true, back}},
        {true, 115, {true, std::nullopt}},
    };
    for (const auto& s : steps) EXPECT_EQ(p.step(s.reading, s.now, 10, fallbackRecords), s.expected) << s.now;
  }
  MutePolicy p;
  EXPECT_EQ(p.step(std::nullopt, 0, 2.9, true).log, "mute state UNREADABLE — holding last state (2s grace before fallback)");
  EXPECT_TRUE(p.isUnreadable());
}

TEST(CaptureMeetingAudioSwitch, RowThenProfile) {
  EXPECT_TRUE(MeetingAudioSwitch::enabled("true", Profile::dev));
  EXPECT_FALSE(MeetingAudioSwitch::enabled("false", Profile::production));
  EXPECT_TRUE(MeetingAudioSwitch::enabled(std::nullopt, Profile::production));
  EXPECT_FALSE(MeetingAudioSwitch::enabled(std::nullopt, Profile::dev));
  for (const char* off : {"", "TRUE", "1", "yes"}) EXPECT_FALSE(MeetingAudioSwitch::enabled(off, Profile::production));
}

}  // namespace
}  // namespace quorvan::engine
