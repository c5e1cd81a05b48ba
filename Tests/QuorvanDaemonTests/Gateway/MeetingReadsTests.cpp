// The meeting reads on a real encrypted store.
#include <gtest/gtest.h>

#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::testing {
namespace {

const std::string kKey = "meeting:zoom:standup";

void speak(GatewayFixture& g, int lines, double from) {
  std::vector<engine::UtteranceLine> rows;
  for (int i = 0; i < lines; ++i) {
    rows.push_back({"line " + std::to_string(i) + " words here", i % 2 ? std::optional<std::string>("Ann") : std::nullopt,
                    engine::Instant(from + i)});
  }
  g.store->replaceUtterances(kKey, "them", 0, rows);
}

TEST(GatewayMeetingReads, MissingMeetingsAndDays) {
  GatewayFixture g;

  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"meetingList":{"person":"Ann","app":"Zoom"}}}})j"),
            R"j({"text":{"_0":"No transcribed meetings for all (person Ann · app Zoom)."}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"meetingList":{"day":"soon"}}}})j"),
            R"j({"failure":{"message":"unrecognized day 'soon' — use YYYY-MM-DD, today, or yesterday"}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"meetingGet":{"id":"ch:9"}}}})j"),
            R"j({"failure":{"message":"no transcript for ch:9"}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"meetingStats":{"id":"meeting:zoom:none"}}}})j"),
            R"j({"failure":{"message":"no transcript for meeting:zoom:none"}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"meetingAt":{"id":"ch:9","at":"garbage"}}}})j"),
            R"j({"failure":{"message":"no transcript for ch:9"}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"meetingAt":{"id":"meeting:zoom:x","at":"garbage"}}}})j"),
            R"j({"failure":{"message":"unrecognized instant 'garbage' — use an ISO date-time like 2026-07-14T09:12:30"}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"meetingSearch":{"query":"nothing"}}}})j"),
            R"j({"failure":{"message":"no transcript hits for nothing"}})j");
}

TEST(GatewayMeetingReads, TranscriptPagesWithoutLossAndLabelsLines) {
  GatewayFixture g;
  speak(g, 201, 1'700'000'000);
  auto reply = g.doors.handlePayload(R"j({"read":{"_0":{"meetingTranscript":{"id":"meeting:zoom:standup"}}}})j");
  const auto* t = reply.as<wire::reply::Transcript>();
  ASSERT_TRUE(t) << wire::GatewayResponse::payload(reply);
  ASSERT_EQ(t->value.lines.size(), 201u);
  EXPECT_EQ(t->value.lines[0].speaker, "Unknown");
  EXPECT_EQ(t->value.lines[1].speaker, "Ann");
  EXPECT_EQ(t->value.lines[200].text, "line 200 words here");
  EXPECT_EQ(t->value.who, std::vector<std::string>{"Ann"});
  EXPECT_EQ(t->value.lines[0].witness.size(), 64u);

  auto stats = g.doors.handlePayload(R"j({"read":{"_0":{"meetingStats":{"id":"meeting:zoom:standup"}}}})j");
  ASSERT_TRUE(stats.as<wire::reply::Text>());
  EXPECT_NE(stats.as<wire::reply::Text>()->value.find("lines: 201 \u00b7 words: 804\n- Unknown \u2014 404 words (50%) \u00b7 101 lines\n"),
            std::string::npos)
      << stats.as<wire::reply::Text>()->value;

  auto get = g.doors.handlePayload(R"j({"read":{"_0":{"meetingGet":{"id":"meeting:zoom:standup","times":false}}}})j");
  ASSERT_TRUE(get.as<wire::reply::Text>());
  EXPECT_EQ(get.as<wire::reply::Text>()->value.rfind(
                "# transcript \u2014 meeting:zoom:standup\nwho: Ann\nUnknown: line 0 words here\nAnn: line 1 words here\n", 0),
            0u);
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

void meetingEnding(GatewayFixture& g, const std::string& key, double end) {
  g.store->replaceUtterances(key, "them", 0,
                             std::vector<engine::UtteranceLine>{{"hello", std::string("Ann"), engine::Instant(end - 60)},
                                                                {"bye", std::string("Ann"), engine::Instant(end)}});
  engine::MeetingRollup::Rollup rollup;
  rollup.started = engine::Instant(end - 600);
  rollup.ended = engine::Instant(end);
  rollup.utterances = 2;
  rollup.speakers = 2;
  rollup.attendees = {"Ann", "Bo"};
  g.store->putMeetingRollup(key, rollup, engine::Instant(end));
}

TEST(GatewayJustEnded, OffersTheLatestUnopenedMeetingWithinTheWindow) {
  GatewayFixture g;
  g.doors.read.recallServe = g.store->recallServe();
  std::vector<std::string> asked;
  g.doors.read.selfNameGap = [](const std::string&) { return true; };
  g.doors.read.askedSelfName = [&](const std::string& k) { asked.push_back(k); };
  const double now = g.now;
  meetingEnding(g, "meeting:zoom:early", now - 900);
  meetingEnding(g, "meeting:zoom:late", now - 100);
  meetingEnding(g, "meeting:zoom:old", now - 901);
  meetingEnding(g, "meeting:zoom:future", now + 50);
  auto block = g.doors.read.justEndedBlock(std::string("s1"), std::string("/"), engine::Instant(now));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->key, "meeting:zoom:late");
  EXPECT_EQ(block->askSelfName, true);
  EXPECT_EQ(asked, std::vector<std::string>{"meeting:zoom:late"});
  // A subagent's opening does not count; the main agent's does.
  g.ask(R"j({"read":{"_0":{"meetingGet":{"id":"meeting:zoom:late","times":false,"session":"s1","subagent":"x"}}}})j");
  EXPECT_EQ(g.doors.read.justEndedBlock(std::string("s1"), std::nullopt, engine::Instant(now))->key, "meeting:zoom:late");
  g.ask(R"j({"read":{"_0":{"meetingGet":{"id":"meeting:zoom:late","times":false,"session":"s1"}}}})j");
  EXPECT_EQ(g.doors.read.justEndedBlock(std::string("s1"), std::nullopt, engine::Instant(now))->key, "meeting:zoom:early");
  g.ask(R"j({"read":{"_0":{"meetingGet":{"id":"meeting:zoom:early","times":false,"session":"s1"}}}})j");
  EXPECT_FALSE(g.doors.read.justEndedBlock(std::string("s1"), std::nullopt, engine::Instant(now)));
  // Another session is still offered the latest.
  EXPECT_EQ(g.doors.read.justEndedBlock(std::nullopt, std::nullopt, engine::Instant(now))->key, "meeting:zoom:late");
}

}  // namespace
}  // namespace quorvan::testing
