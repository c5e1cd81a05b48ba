#include <gtest/gtest.h>

#include "QuorvanUpdate/MeetingGuard.h"

namespace quorvan::update {
namespace {

using namespace std::chrono_literals;
using MeetingGuard::Install;
using MeetingGuard::Wait;

TEST(MeetingGuard, WaitsOutTheGraceAfterACallOnly) {
  const ContinuousInstant t = 1000s;
  struct Case {
    const char* name;
    MeetingReading reading;
    MeetingDeferral before;
    ContinuousInstant now;
    MeetingGuard::Decision expected;
  };
  const Case cases[] = {
      {"live mid-grace restarts it", MeetingReading::live, {true, t}, t + 50s, {Wait{120}, {true, std::nullopt}}},
      {"clear, no call seen", MeetingReading::clear, {}, t, {Install{}, {}}},
      {"first clear after a call", MeetingReading::clear, {true, std::nullopt}, t, {Wait{120}, {true, t}}},
      {"0.2 s into the grace", MeetingReading::clear, {true, t}, t + 200ms, {Wait{120}, {true, t}}},
      {"20 s into the grace", MeetingReading::clear, {true, t}, t + 20s, {Wait{100}, {true, t}}},
      {"119.5 s into the grace", MeetingReading::clear, {true, t}, t + 119500ms, {Wait{1}, {true, t}}},
      {"grace over", MeetingReading::clear, {true, t}, t + 120s, {Install{}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(MeetingGuard::decide(c.reading, c.before, c.now), c.expected) << c.name;
}

TEST(DeferralTermination, GivesUpAtTheCapBeforeHoldingForSilence) {
  using namespace DeferralTermination;
  const auto cap = std::chrono::nanoseconds(1800s);
  EXPECT_EQ(decide(false, 1, cap, cap, 4), Verdict(GiveUp{cap}));
  EXPECT_EQ(decide(true, 0, std::nullopt, cap, 4), Verdict(Proceed{}));
  for (std::int64_t polls = 1; polls <= 3; ++polls) {
    EXPECT_EQ(decide(false, polls, std::chrono::nanoseconds(10s), cap, 4), Verdict(HoldForSilence{polls, 4}));
  }
  EXPECT_EQ(decide(false, 4, std::nullopt, cap, 4), Verdict(Proceed{}));
  EXPECT_EQ(decide(false, 9, std::nullopt, cap, 4), Verdict(Proceed{}));
}

TEST(MeetingReporters, OnlyAFlagTrueIsLiveAndAHoldAnswersLiveWithoutAsking) {
  EXPECT_EQ(LiveMeetingReporter::reading(wire::reply::Flag{{true}}), MeetingReading::live);
  EXPECT_EQ(LiveMeetingReporter::reading(wire::reply::Flag{{false}}), MeetingReading::clear);
  EXPECT_EQ(LiveMeetingReporter::reading(wire::GatewayResponse::failure("absent")), MeetingReading::clear);
  EXPECT_EQ(LiveMeetingReporter::reading(wire::GatewayResponse::text("live")), MeetingReading::clear);

  auto mock = std::make_shared<MockMeetingReporter>(MeetingReading::live);
  MigrationHold hold(mock);
  EXPECT_EQ(hold.meetingReading(), MeetingReading::live);
  mock->set(MeetingReading::clear);
  EXPECT_EQ(hold.meetingReading(), MeetingReading::clear);
  hold.setRunning(true);
  EXPECT_EQ(hold.meetingReading(), MeetingReading::live);
  EXPECT_EQ(mock->timesAsked(), 2);
  hold.setRunning(false);
  mock->set(MeetingReading::live);
  mock->setUnreachable();
  EXPECT_EQ(hold.meetingReading(), MeetingReading::clear);
  EXPECT_EQ(mock->timesAsked(), 3);
  EXPECT_EQ(MeetingReadings::fromRaw("live"), MeetingReading::live);
  EXPECT_EQ(MeetingReadings::fromRaw("Live"), std::nullopt);
}

}  // namespace
}  // namespace quorvan::update
