#include <gtest/gtest.h>

#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {
namespace {

using RecState = RecordingState;

TEST(MeetingPredicates, Table) {
  struct Case {
    std::vector<RecState> states;
    bool complete, closed, ended;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{RecState::verified, RecState::failed}, false, false, false},
      {{RecState::failedPermanent, RecState::failedPermanent}, false, true, true},
      {{RecState::verified, RecState::failedPermanent}, true, false, true},
      {{RecState::verified}, true, false, true},
      {{RecState::recorded, RecState::verified}, false, false, false},
      {{RecState::transcribing}, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meetingComplete(c.states), c.complete);
    EXPECT_EQ(meetingClosed(c.states), c.closed);
    EXPECT_EQ(meetingEnded(c.states), c.ended);
  }
}

TEST(RecordingStateText, StoredTextsAreExact) {
  EXPECT_EQ(json::fromRawText<RecState>("failed_permanent"), RecState::failedPermanent);
  EXPECT_FALSE(json::fromRawText<RecState>("failedPermanent"));
  EXPECT_EQ(json::rawText(RecState::transcribing), "transcribing");
  EXPECT_EQ(json::allCases<RecState>(), (std::vector<RecState>{RecState::recorded, RecState::transcribing, RecState::verified, RecState::failed, RecState::failedPermanent}));
  EXPECT_EQ(json::fromRawText<UtteranceDeleteResult>("staleWitness"), UtteranceDeleteResult::staleWitness);
}

TEST(DeleteWindowEnd, Table) {
  struct Case {
    double from;
    std::optional<double> spoken, next;
    double end;
  };
  const Case cases[] = {
      {10, std::nullopt, std::nullopt, 11}, {10, std::nullopt, 25, 25}, {10, 14, 12, 12}, {10, 14, std::nullopt, 14},
      {10, 10, std::nullopt, 11},           {10, 9, std::nullopt, 11},  {10, 10, 10.5, 10.5}, {10, 9, 30, 11},
  };
  for (const auto& c : cases) {
    auto opt = [](std::optional<double> d) { return d ? std::optional<Instant>(Instant(*d)) : std::nullopt; };
    EXPECT_EQ(Transcript::deleteWindowEnd(Instant(c.from), opt(c.spoken), opt(c.next)).seconds, c.end)
        << c.from << " " << c.spoken.value_or(-1) << " " << c.next.value_or(-1);
  }
}

TEST(TranscriptRules, StreamsAnchorsAndConstants) {
  EXPECT_EQ(Transcript::streams().size(), 3u);
  EXPECT_TRUE(Transcript::isStream("mic-cleaned"));
  EXPECT_FALSE(Transcript::isStream("Me"));
  EXPECT_EQ((RecordingRow{RecState::recorded, 1000.5, 3.0, 0}).at(2.25).seconds, 1002.75);
  EXPECT_EQ(Transcript::attemptsCap, 5);
  EXPECT_EQ(Transcript::micTranscribableFloorSeconds, Transcript::micFloorVadMinDurationOn);
}

TEST(UtteranceWitnessDigest, LowerHexSha256) {
  EXPECT_EQ(UtteranceWitness::of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(UtteranceWitness::of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(UtteranceWitness::of("Hello"), UtteranceWitness::of("hello"));
  EXPECT_EQ(UtteranceWitness::of("héllo").size(), 64u);
}

TEST(TranscriptWriteErrors, CarryCaseAndText) {
  auto a = TranscriptWriteError::invalidStream("video");
  EXPECT_EQ(a.kind(), TranscriptWriteError::Case::invalidStream);
  EXPECT_EQ(a.text(), "video");
  EXPECT_NE(std::string(a.what()).find("video"), std::string::npos);
  EXPECT_EQ(a, TranscriptWriteError::invalidStream("video"));
  EXPECT_FALSE(a == TranscriptWriteError::unbackfilledSidecar("video"));
}

TEST(StoreRecordValues, TitleSourceThreadKeysAndRuleEquality) {
  EXPECT_FALSE(json::fromRawText<MeetingTitleSource>("Model"));
  EXPECT_EQ(json::fromRawText<MeetingTitleSource>("derived"), MeetingTitleSource::derived);

  AgentThreadRow row{.tool = "claude", .session = "s1", .parentTool = "claude"};
  EXPECT_EQ(row.key(), "claude:s1");
  EXPECT_FALSE(row.parentKey());
  EXPECT_FALSE(row.parentArtifact());
  row.parentSession = "p1";
  EXPECT_EQ(row.parentKey(), "claude:p1");
  EXPECT_EQ(row.parentArtifact(), "artifact:claude/p1");

  RuleRow a{"r1", "Slack", "app", "never", "user", true};
  RuleRow b = a;
  b.enabled = false;
  EXPECT_NE(a, b);
  EXPECT_EQ(MomentStamp{}, (MomentStamp{0, -1, false}));
  EXPECT_TRUE(MinedTitleState{}.isNotMined());
  EXPECT_EQ(*MinedTitleState::titled("x").title(), "x");
}

}  // namespace
}  // namespace quorvan::engine
