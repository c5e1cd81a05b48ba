// The day reads on a real encrypted store: the day rule, the day view with its gap
// lines and subject cap, the chapter view and the headline rule.
#include <gtest/gtest.h>

#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::testing {
namespace {

engine::DistChapter chapterAt(std::string id, engine::Instant start, double minutes,
                              engine::ChapterKind kind = engine::ChapterKind::work) {
  engine::DistChapter c;
  c.id = std::move(id);
  c.kind = kind;
  c.start = start;
  c.end = engine::Instant(start.seconds + minutes * 60);
  c.titleState = engine::TitleState::pending();
  return c;
}

TEST(GatewayDayReads, UnrecognizedDaysAndEmptyDays) {
  GatewayFixture g;
  const char* refusal = R"j({"failure":{"message":"unrecognized day 'someday' — use YYYY-MM-DD, today, or yesterday"}})j";
  for (const char* verb : {"getDay", "dayLongestChapter", "dayTopSessions", "dayAttention"}) {
    EXPECT_EQ(g.ask(std::string(R"j({"read":{"_0":{")j") + verb + R"j(":{"day":"someday"}}}})j"), refusal) << verb;
  }
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"getDay":{"day":"2026-01-05"}}}})j"),
            R"j({"text":{"_0":"Nothing recorded on 2026-01-05."}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"dayTopSessions":{"day":"2026-01-05"}}}})j"),
            R"j({"topSessions":{"_0":{"day":"2026-01-05","sessions":[]}}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"dayAttention":{"day":"2026-01-05"}}}})j"),
            R"j({"attention":{"_0":{"day":"2026-01-05","aiSeconds":0,"humansSeconds":0,"scrollingSeconds":0,"scrollingGlances":0}}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"getChapter":{"id":"ch:404"}}}})j"), R"j({"failure":{"message":"no chapter ch:404"}})j");
}

TEST(GatewayDayReads, DayViewWithGapsSubjectsAndHeadlines) {
  GatewayFixture g;
  auto span = engine::WallClock::span("2026-01-05");
  ASSERT_TRUE(span);
  auto nine = engine::Instant(span->start.seconds + 9 * 3600);
  auto first = chapterAt("ch:1", nine, 30);
  auto second = chapterAt("ch:2", engine::Instant(first.end.seconds + 901), 10, engine::ChapterKind::meeting);
  g.store->reconcileChapters({first, second});
  g.store->titleChapter("ch:2", "Roadmap");
  std::vector<engine::ChapterSubject> subjects;
  for (int i = 0; i < 12; ++i) subjects.push_back({"subject" + std::to_string(i), 600 - i});
  g.store->putChapterSubjects("ch:1", subjects);
  auto reply = g.doors.handlePayload(R"j({"read":{"_0":{"getDay":{"day":"2026-01-05"}}}})j");
  const auto* text = reply.as<wire::reply::Text>();
  ASSERT_TRUE(text) << wire::GatewayResponse::payload(reply);
  const std::string& view = text->value;
  EXPECT_EQ(view.rfind("# 2026-01-05\n\n## subject0 \u2014 09:00\u201309:30 \u00b7 ch:1\n- 10m \u00b7 subject0\n", 0), 0u)
      << view;
  EXPECT_NE(view.find("- 9m \u00b7 subject7\n"), std::string::npos);
  EXPECT_EQ(view.find("subject8"), std::string::npos);
  EXPECT_NE(view.find("\n\n_(15m gap)_\n\n## Roadmap (meeting) \u2014 09:45\u201309:55 \u00b7 ch:2\n"), std::string::npos)
      << view;
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"getChapter":{"id":"ch:2"}}}})j"),
            R"j({"text":{"_0":"# Roadmap (meeting) — 09:45–09:55 · 10m\n\n## moments (by dwell)\n_(no moments in this chapter)_\n"}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"dayLongestChapter":{"day":"2026-01-05"}}}})j"),
            R"j({"longestChapter":{"_0":{"title":"subject0","spanSeconds":1800}}})j");
}

TEST(GatewayDayReads, HeadlineRule) {
  auto c = chapterAt("ch:1", engine::Instant(0), 1, engine::ChapterKind::meeting);
  EXPECT_EQ(daemon::GatewayRead::headline(c, std::nullopt), "(untitled) (meeting)");
  c.titleState = engine::TitleState{engine::TitleState::Titled{"Design Call"}};
  EXPECT_EQ(daemon::GatewayRead::headline(c, std::string("x")), "Design Call");
  c.titleState = engine::TitleState{engine::TitleState::Titled{"  \n"}};
  EXPECT_EQ(daemon::GatewayRead::headline(c, std::string("team huddle")), "team huddle");
  c.kind = engine::ChapterKind::work;
  EXPECT_EQ(daemon::GatewayRead::headline(c, std::string(" ")), "(untitled)");
  EXPECT_EQ(daemon::GatewayRead::duration(45), "45s");
  EXPECT_EQ(daemon::GatewayRead::duration(3900), "1h 5m");
  EXPECT_EQ(daemon::GatewayRead::duration(7200), "2h");
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

TEST(GatewayEntityRead, NoMatchAndSessionLines) {
  GatewayFixture g;
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"getEntity":{"name":"acme"}}}})j"),
            R"j({"text":{"_0":"No entity matching 'acme'."}})j");
  wire::SessionBody body;
  body.started = "2026-01-05 09:00";
  body.files = {"a.cpp", "b.cpp", "c.cpp"};
  body.tickets = {"m:1"};
  body.ticketsMore = 2;
  body.mainChat = wire::SessionLink{"artifact:claude/x", std::string("Main")};
  EXPECT_EQ(daemon::GatewayRead::sessionLines(body),
            "when: started 2026-01-05 09:00\nfiles (3):\n  a.cpp\n  b.cpp\n  c.cpp\ntickets: m:1 \u00b7 \u2026 and 2 "
            "more\n");
  body.filesMore = 5;
  body.startedBy = wire::SessionLink{"artifact:claude/y", std::nullopt};
  auto lines = daemon::GatewayRead::sessionLines(body);
  EXPECT_NE(lines.find("files (3 of 8):\n"), std::string::npos);
  EXPECT_NE(lines.find("started by: artifact:claude/y \u00b7 main chat: Main (artifact:claude/x)\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvan::testing
