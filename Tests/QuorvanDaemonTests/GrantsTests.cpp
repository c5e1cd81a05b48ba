#include <gtest/gtest.h>

#include "QuorvanDaemon/GateRecheck.h"
#include "QuorvanWire/StoreMessage.h"
#include "QuorvanGrants/Grants.h"

namespace quorvan::daemon {
namespace {

using grants::GrantKind;
using grants::GrantState;

TEST(Grants, WireWordsAndCensusOrder) {
  EXPECT_EQ(grants::grantKindFromWire("screen_recording"), GrantKind::screenRecording);
  for (const char* bad : {"screenRecording", "Screen_recording", ""})
    EXPECT_EQ(grants::grantKindFromWire(bad), std::nullopt) << bad;
  EXPECT_EQ(grants::wire(GrantState::notYetAsked), "not_yet_asked");
  EXPECT_EQ(grants::rawValue(GrantState::notYetAsked), "notYetAsked");

  grants::MockGrantReading empty;
  auto census = empty.census();
  ASSERT_EQ(census.size(), 3u);
  EXPECT_EQ(census[0], (grants::GrantStatus{GrantKind::screenRecording, GrantState::notYetAsked}));
  EXPECT_EQ(census[2].kind, GrantKind::microphone);
  EXPECT_EQ(empty.reads(), (std::vector<GrantKind>{GrantKind::screenRecording, GrantKind::accessibility,
                                                   GrantKind::microphone}));
}

TEST(GrantGate, ReadsAccessibilityOnlyWhenScreenRecordingHolds) {
  auto none = grants::MockGrantReading::granting({});
  grants::GrantGate gate(none);
  EXPECT_FALSE(gate.captureAllowed());
  EXPECT_EQ(none.reads(), std::vector<GrantKind>{GrantKind::screenRecording});
  EXPECT_EQ(gate.healthReason(), "Screen Recording not granted; Accessibility not granted");
  auto both = grants::MockGrantReading::granting({GrantKind::screenRecording, GrantKind::accessibility});
  EXPECT_TRUE(grants::GrantGate(both).captureAllowed());
  EXPECT_EQ(grants::GrantGate(both).healthReason(), std::nullopt);
}

// The gate says why it is shut at its first recheck, again whenever the reason changes,
// and on every twelfth recheck besides; never on the rechecks between.
TEST(GateRecheck, StartsTheBeatInPlaceOnceInOrderAndSaysTheGateAtFirstAtEachChangeAndEveryTwelfthTick) {
  auto reading = grants::MockGrantReading::granting({});
  std::vector<std::string> calls, lines;
  GateRecheck recheck(
      reading, [&] { calls.push_back("beat"); }, [&] { calls.push_back("mods"); },
      [&] { calls.push_back("chores"); }, [&](const std::string& l) { lines.push_back(l); });
  for (int i = 1; i <= 24; ++i) {
    if (i == 5) reading.set(GrantKind::screenRecording, GrantState::granted);
    EXPECT_EQ(recheck.tick(), GateRecheck::Verdict::keepWaiting);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "gate-recheck: still gated — Screen Recording not granted; Accessibility not granted (recheck 1)",
                       "gate-recheck: still gated — Accessibility not granted (recheck 5)",
                       "gate-recheck: still gated — Accessibility not granted (recheck 12)",
                       "gate-recheck: still gated — Accessibility not granted (recheck 24)"}));
  EXPECT_TRUE(calls.empty());
  reading.set(GrantKind::accessibility, GrantState::granted);
  EXPECT_EQ(recheck.tick(), GateRecheck::Verdict::startTheBeat);
  EXPECT_EQ(calls, (std::vector<std::string>{"chores", "beat", "mods"}));
  EXPECT_EQ(recheck.tick(), GateRecheck::Verdict::alreadyStarted);
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_TRUE(recheck.beatStarted());
}

// A gate that waits for the terms opens within one recheck of the receipt being
// written, with no restart, and says why it waits until then.
TEST(GateRecheck, AGateWaitingForTheTermsStartsTheBeatOnceTheyAreAgreed) {
  auto reading = grants::MockGrantReading::granting({GrantKind::screenRecording, GrantKind::accessibility});
  bool agreed = false;
  const grants::GrantGate gate(reading, [&] { return agreed; });
  EXPECT_FALSE(gate.captureAllowed());
  EXPECT_EQ(gate.healthReason(), std::string(grants::GrantGate::setupUnfinishedReason));
  EXPECT_EQ(grants::GrantGate::setupUnfinishedReason, wire::StoreMessage::setupUnfinished) << "the menu knows it by its words";
  int beats = 0;
  GateRecheck recheck(gate, [&] { ++beats; }, {}, {}, {});
  EXPECT_EQ(recheck.tick(), GateRecheck::Verdict::keepWaiting);
  agreed = true;
  EXPECT_EQ(recheck.tick(), GateRecheck::Verdict::startTheBeat);
  EXPECT_EQ(beats, 1);
  reading.set(GrantKind::accessibility, GrantState::unknown);
  EXPECT_EQ(grants::GrantGate(reading, [] { return true; }).healthReason(), "Accessibility not granted");
}

TEST(GrantRefresh, WatchesOnlyAGatedBootWithoutScreenRecordingAndRelaunchesAtMostEvery600s) {
  const BootOutcome gated{BootOutcome::Gated{"x"}};
  EXPECT_TRUE(GrantRefresh::shouldWatch(gated, false));
  EXPECT_FALSE(GrantRefresh::shouldWatch(gated, true));
  EXPECT_FALSE(GrantRefresh::shouldWatch(BootOutcome{BootOutcome::Serving{false}}, false));
  EXPECT_TRUE(GrantRefresh::mayExit(std::nullopt));
  EXPECT_FALSE(GrantRefresh::mayExit(100));
  EXPECT_TRUE(GrantRefresh::mayExit(600));
  EXPECT_EQ(GrantRefresh::stampAge("/nonexistent/stamp", 0), std::nullopt);
}

}  // namespace
}  // namespace quorvan::daemon
