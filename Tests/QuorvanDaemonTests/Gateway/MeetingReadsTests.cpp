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

// The "who" line of meeting_get names everyone whose lines it shows: the user (by the
// name their lines carry, or You) first, then the named far speakers; unnamed far
// voices are not names, and a meeting with nobody named says so.
TEST(GatewayMeetingReads, WhoCountsTheUser) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> me, them;
    const char* who;
  } cases[] = {
      {"the user by name beside a named far speaker", {"Dana", "Dana"}, {"Ann", std::nullopt}, "who: Dana, Ann\n"},
      {"the user unnamed", {std::nullopt}, {"Ann"}, "who: You, Ann\n"},
      {"the user alone", {"Dana"}, {}, "who: Dana\n"},
      {"nobody named, the user silent", {}, {std::nullopt, std::nullopt}, "who: no named speakers\n"},
      {"far speakers only", {}, {"Ann", "Bo"}, "who: Ann, Bo\n"},
  };
  for (const auto& c : cases) {
    GatewayFixture g;
    const double start = 1'700'000'000;
    for (const auto& [stream, labels] : {std::pair{"me", &c.me}, std::pair{"them", &c.them}}) {
      std::vector<engine::UtteranceLine> rows;
      for (std::size_t i = 0; i < labels->size(); ++i)
        rows.push_back({std::string(stream) + " line " + std::to_string(i), (*labels)[i],
                        engine::Instant(start + 2 * double(i) + (stream == std::string("me")))});
      if (!rows.empty()) g.store->replaceUtterances(kKey, stream, 0, rows);
    }
    auto get = g.doors.handlePayload(R"j({"read":{"_0":{"meetingGet":{"id":"meeting:zoom:standup"}}}})j");
    ASSERT_TRUE(get.as<wire::reply::Text>()) << c.name;
    const auto& text = get.as<wire::reply::Text>()->value;
    EXPECT_NE(text.find(c.who), std::string::npos) << c.name << ": " << text;
  }
}

// Unnamed far voices are counted as meeting_get numbers them: one guest per voice the
// diarizer split, one guest when it split none.
TEST(GatewayMeetingReads, TheListCountsTheUnnamedVoicesTheTranscriptNumbers) {
  GatewayFixture g;
  const double start = 1'700'000'000;
  std::vector<engine::UtteranceLine> rows;
  for (int i = 0; i < 8; ++i) rows.push_back({"line " + std::to_string(i), std::nullopt, engine::Instant(start + 60 * i)});
  g.store->replaceUtterances(kKey, "them", 0, rows);
  engine::MeetingRollup::Rollup rollup;
  rollup.started = engine::Instant(start);
  rollup.ended = engine::Instant(start + 600);
  rollup.utterances = 8;
  rollup.speakers = 1;  // the user, talking with far voices nobody named
  rollup.meLines = 1;
  rollup.unnamedFarLines = 8;
  g.store->putMeetingRollup(kKey, rollup, engine::Instant(start + 600));
  const auto list = [&] {
    auto reply = g.doors.handlePayload(R"j({"read":{"_0":{"meetingList":{}}}})j");
    return reply.as<wire::reply::Text>() ? reply.as<wire::reply::Text>()->value : wire::GatewayResponse::payload(reply);
  };
  EXPECT_NE(list().find(" \u00b7 1 unnamed guest \u00b7 8 lines"), std::string::npos) << list();
  auto reply = g.doors.handlePayload(R"j({"read":{"_0":{"meetingTranscript":{"id":"meeting:zoom:standup"}}}})j");
  const auto* t = reply.as<wire::reply::Transcript>();
  ASSERT_TRUE(t);
  std::vector<engine::BucketAssignment> buckets;
  for (std::size_t i = 0; i < t->value.lines.size(); ++i) buckets.push_back({t->value.lines[i].rowid, i % 2 ? "b" : "a"});
  g.store->setUtteranceBuckets(kKey, buckets);
  EXPECT_NE(list().find(" \u00b7 2 unnamed guests \u00b7 8 lines"), std::string::npos) << list();
  auto get = g.doors.handlePayload(R"j({"read":{"_0":{"meetingGet":{"id":"meeting:zoom:standup","times":false}}}})j");
  ASSERT_TRUE(get.as<wire::reply::Text>());
  EXPECT_NE(get.as<wire::reply::Text>()->value.find("Speaker 2: line 1"), std::string::npos)
      << get.as<wire::reply::Text>()->value;
}

// meeting_search refuses what it cannot honour rather than answering "no hits" for a
// search it did not run (a limit below one) or ran over another window (a bound that
// is no date); what it can read it still answers.
TEST(GatewayMeetingReads, SearchRefusesALimitBelowOneAndABoundThatIsNoDate) {
  GatewayFixture g;
  speak(g, 3, 1'700'000'000);
  struct Case {
    const char* request;
    const char* answer;  // the failure, or nullptr for hits
  } cases[] = {
      {R"j({"query":"words","limit":0})j", "limit 0 finds nothing \u2014 ask for 1 to 200 hits, or leave it out"},
      {R"j({"query":"words","limit":-3})j", "limit -3 finds nothing \u2014 ask for 1 to 200 hits, or leave it out"},
      {R"j({"query":"words","from":"last week"})j",
       "unrecognized date 'last week' \u2014 use an ISO date or date-time like 2026-07-14 or 2026-07-14T09:12:30"},
      {R"j({"query":"words","to":"2023-13-45"})j",
       "unrecognized date '2023-13-45' \u2014 use an ISO date or date-time like 2026-07-14 or 2026-07-14T09:12:30"},
      {R"j({"query":"words","limit":1})j", nullptr},
      {R"j({"query":"words","from":"2023-11-14","to":"2023-11-15T23:00:00"})j", nullptr},
  };
  for (const auto& c : cases) {
    auto reply = g.doors.handlePayload(std::string(R"j({"read":{"_0":{"meetingSearch":)j") + c.request + "}}}");
    if (c.answer) {
      EXPECT_EQ(wire::GatewayResponse::payload(reply),
                std::string(R"j({"failure":{"message":")j") + c.answer + "\"}}")
          << c.request;
    } else {
      ASSERT_TRUE(reply.as<wire::reply::Text>()) << c.request << " " << wire::GatewayResponse::payload(reply);
      EXPECT_NE(reply.as<wire::reply::Text>()->value.find("line 0 words here"), std::string::npos) << c.request;
    }
  }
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
