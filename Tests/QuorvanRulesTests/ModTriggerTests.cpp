// Trigger lines, cron fields, durations and next fires across clock changes.
#include <gtest/gtest.h>

#include "QuorvanFoundations/LocalCalendar.h"
#include "QuorvanRules/Delivery/Mods/ModHeader.h"
#include "QuorvanRules/Delivery/Mods/ModTrigger.h"

using namespace quorvan;
using namespace quorvan::rules;

namespace {
double at(int y, int mo, int d, int h, int mi, const std::string& zone, int s = 0) {
  return *engine::LocalCalendar::instant(y, mo, d, h, mi, s, zone);
}
std::string reasonOf(std::string_view line) {
  auto r = ModTrigger::parse(line);
  auto* e = std::get_if<ModTriggerError>(&r);
  return e ? e->reason() : "(parsed) " + std::get<ModTrigger>(r).line();
}
}  // namespace

TEST(ModTrigger, ParsesAndPrintsCanonically) {
  struct Case {
    std::string in, line;
  } cases[] = {
      {"In-Conversation", "in-conversation"},
      {"IN-CONVERSATION", "in-conversation"},
      {"cron 0 9 * * 1-5 # weekdays", "cron 0 9 * * 1-5"},
      {"CRON  0\t9  *  * *", "cron 0 9 * * *"},
      {"on day-closed", "on day-closed, min-gap 1h"},
      {"on Meeting-Ended, min-gap 30m", "on meeting-ended, min-gap 30m"},
      {"on day-closed, min-gap 5m, min-gap 2h", "on day-closed, min-gap 2h"},
      {"on chapter-closed, min-gap 90", "on chapter-closed, min-gap 90s"},
  };
  for (const auto& c : cases) {
    auto r = ModTrigger::parse(c.in);
    ASSERT_TRUE(std::holds_alternative<ModTrigger>(r)) << c.in << ": " << reasonOf(c.in);
    const auto& t = std::get<ModTrigger>(r);
    EXPECT_EQ(t.line(), c.line) << c.in;
    // The canonical line reads back as an equal trigger.
    EXPECT_EQ(std::get<ModTrigger>(ModTrigger::parse(t.line())), t) << c.in;
  }
  EXPECT_FALSE(std::get<ModTrigger>(ModTrigger::parse("in-conversation")).isWake());
  EXPECT_TRUE(std::get<ModTrigger>(ModTrigger::parse("cron * * * * *")).isWake());
  EXPECT_EQ(std::get<ModTrigger>(ModTrigger::parse("on Meeting-Ended, min-gap 30m")).event()->minGap, 1800);
}

TEST(ModTrigger, RefusesWithTheAuthorsText) {
  const std::string form = "trigger must be `in-conversation`, `cron <5 fields>` or `on <event>, min-gap <duration>`, got \"";
  const std::string cronTail = "\" (5 fields: minute hour day-of-month month day-of-week)";
  const std::string durTail = "\" (e.g. 90s, 30m, 20h, 2d)";
  const std::string missing = "the behavior carries no `trigger:` line — every behavior must say when it fires";
  struct Case {
    std::string in, reason;
  } cases[] = {
      {"in-conversation now", form + "in-conversation now\""},
      {"cron", "unreadable cron expression \"" + cronTail},
      {"cron 0 9 * *", "unreadable cron expression \"0 9 * *" + cronTail},
      {"cron 60 * * * *", "unreadable cron expression \"60 * * * *" + cronTail},
      {"cron 0 9 * jan *", "unreadable cron expression \"0 9 * jan *" + cronTail},
      {"on sunrise", "unknown event \"sunrise\" — the events are day-closed, meeting-ended, chapter-closed"},
      {"on day-closed min-gap 5m",
       "unknown event \"day-closed min-gap 5m\" — the events are day-closed, meeting-ended, chapter-closed"},
      {"on day-closed, every 5m", form + "every 5m\""},
      {"on day-closed, meeting-ended", form + "meeting-ended\""},
      {"on day-closed, min-gap", "unreadable duration \"" + durTail},
      {"on day-closed, min-gap 5 m", "unreadable duration \"5 m" + durTail},
      {"on day-closed, min-gap 0m", "unreadable duration \"0m" + durTail},
      {"on", form + "on\""},
      {"", missing},
      {"   # only a comment", missing},
      {"weekly", form + "weekly\""},
  };
  for (const auto& c : cases) EXPECT_EQ(reasonOf(c.in), c.reason) << c.in;
}

TEST(CronSchedule, ReadsFieldsWithStepsRangesAndLists) {
  using S = std::set<int>;
  struct Case {
    std::string text;
    int lo, hi;
    std::optional<S> want;
  } cases[] = {
      {"*/15", 0, 59, S{0, 15, 30, 45}},
      {"10/15", 0, 59, S{10, 25, 40, 55}},
      {"10/1", 0, 59, S{10}},
      {"5/2", 0, 11, S{5, 7, 9, 11}},
      {"*/99", 0, 59, S{0}},
      {"1-3,7", 0, 59, S{1, 2, 3, 7}},
      {"0-10/5", 0, 59, S{0, 5, 10}},
      {"+5", 0, 59, S{5}},
      {"10-5", 0, 59, std::nullopt},
      {"5-", 0, 59, std::nullopt},
      {"*/0", 0, 59, std::nullopt},
      {"1,,2", 0, 59, std::nullopt},
      {"1,", 0, 59, std::nullopt},
      {"1/2/3", 0, 59, std::nullopt},
      {"1-2-3", 0, 59, std::nullopt},
      {"mon", 0, 7, std::nullopt},
      {"-1", 0, 59, std::nullopt},
      {"32", 1, 31, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CronSchedule::field(c.text, c.lo, c.hi), c.want) << c.text;

  // Sunday is 0 and 7.
  for (auto dow : {"7", "0", "0,7"}) EXPECT_EQ(CronSchedule::parse(std::string("0 9 * * ") + dow)->daysOfWeek, S{0}) << dow;
  EXPECT_EQ(CronSchedule::parse("0 9 * * 5-7")->daysOfWeek, (S{0, 5, 6}));
  EXPECT_TRUE(CronSchedule::parse("0 9 */1 * 1")->domRestricted);
  EXPECT_FALSE(CronSchedule::parse("0 9 * * 1")->domRestricted);
}

TEST(CronSchedule, DayRuleJoinsRestrictedFieldsWithOr) {
  const std::string z = "UTC";
  // 2026-06-01 is a Monday; 2026-06-02 a Tuesday.
  struct Case {
    std::string expr;
    int day;
    bool fires;
  } cases[] = {
      {"0 9 1 * 1", 1, true},   {"0 9 1 * 1", 8, true},   {"0 9 1 * 1", 2, false},
      {"0 9 */1 * 1", 2, true}, {"0 9 * * 1", 2, false},  {"0 9 * * 1", 8, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CronSchedule::parse(c.expr)->matches(engine::Instant(at(2026, 6, c.day, 9, 0, z)), z), c.fires)
        << c.expr << " on " << c.day;
}

TEST(CronSchedule, NextFireIsStrictlyLaterAndBounded) {
  const std::string z = "UTC";
  auto daily = *CronSchedule::parse("0 9 * * *");
  EXPECT_EQ(daily.nextFire(engine::Instant(at(2026, 6, 1, 9, 0, z)), z)->seconds, at(2026, 6, 2, 9, 0, z));
  EXPECT_EQ(daily.nextFire(engine::Instant(at(2026, 6, 1, 8, 59, z, 30)), z)->seconds, at(2026, 6, 1, 9, 0, z));
  auto five = *CronSchedule::parse("*/5 * * * *");
  EXPECT_EQ(five.nextFire(engine::Instant(at(2026, 6, 1, 9, 2, z, 10)), z)->seconds, at(2026, 6, 1, 9, 5, z));
  EXPECT_EQ(five.nextFire(engine::Instant(at(2026, 6, 1, 9, 5, z)), z)->seconds, at(2026, 6, 1, 9, 10, z));
  EXPECT_FALSE(CronSchedule::parse("0 0 31 2 *")->nextFire(engine::Instant(at(2026, 1, 1, 0, 0, z)), z));
  EXPECT_FALSE(CronSchedule::parse("0 0 30 2 *")->nextFire(engine::Instant(at(2026, 1, 1, 0, 0, z)), z));
}

TEST(CronSchedule, NextFireFollowsLocalTimeAcrossClockChanges) {
  const std::string ny = "America/New_York", berlin = "Europe/Berlin";
  struct Case {
    std::string zone, expr;
    double after, want;
  } cases[] = {
      // Spring forward: 09:00 stays 09:00 local, 23 hours later.
      {ny, "0 9 * * *", at(2026, 3, 7, 9, 0, ny), at(2026, 3, 8, 9, 0, ny)},
      {berlin, "0 9 * * *", at(2026, 3, 28, 9, 0, berlin), at(2026, 3, 29, 9, 0, berlin)},
      // A skipped wall time resolves past the gap, to 03:00 local.
      {berlin, "30 2 * * *", at(2026, 3, 28, 12, 0, berlin), at(2026, 3, 29, 3, 0, berlin)},
      {ny, "30 2 * * *", at(2026, 3, 7, 12, 0, ny), at(2026, 3, 8, 3, 0, ny)},
      // Fall back: 09:00 local, 25 hours later.
      {ny, "0 9 * * *", at(2026, 10, 31, 9, 0, ny), at(2026, 11, 1, 9, 0, ny)},
      {berlin, "0 9 * * *", at(2026, 10, 24, 9, 0, berlin), at(2026, 10, 25, 9, 0, berlin)},
  };
  for (const auto& c : cases) {
    auto next = CronSchedule::parse(c.expr)->nextFire(engine::Instant(c.after), c.zone);
    ASSERT_TRUE(next) << c.zone << " " << c.expr;
    EXPECT_EQ(next->seconds, c.want) << c.zone << " " << c.expr;
  }
  EXPECT_EQ(at(2026, 3, 8, 9, 0, ny) - at(2026, 3, 7, 9, 0, ny), 23 * 3600);
  EXPECT_EQ(at(2026, 10, 25, 9, 0, berlin) - at(2026, 10, 24, 9, 0, berlin), 25 * 3600);

  // In the repeated hour, the wall clock reads 01:45 twice. From the second 01:45 a
  // schedule at 01:50 must not answer the first 01:50, which lies in the past.
  for (const auto& zone : {ny, berlin}) {
    const int month = zone == ny ? 11 : 10, day = zone == ny ? 1 : 25, hour = zone == ny ? 1 : 2;
    double firstPass = at(2026, month, day, hour, 45, zone);
    double secondPass = firstPass + 3600;
    auto schedule = *CronSchedule::parse("50 " + std::to_string(hour) + " * * *");
    auto next = schedule.nextFire(engine::Instant(secondPass), zone);
    ASSERT_TRUE(next) << zone;
    EXPECT_GT(next->seconds, secondPass) << zone;
    EXPECT_EQ(next->seconds, at(2026, month, day + 1, hour, 50, zone)) << zone;
    EXPECT_EQ(schedule.nextFire(engine::Instant(firstPass), zone)->seconds, firstPass + 300) << zone;
  }
}

TEST(ModDuration, ReadsAndRenders) {
  struct Case {
    std::string in;
    std::optional<double> secs;
  } cases[] = {{"90s", 90},         {"30m", 1800},        {"20h", 72000},       {"2d", 172800},
               {"45", 45},          {"5M", 300},          {"0m", std::nullopt}, {"1.5h", std::nullopt},
               {"5 m", std::nullopt}, {"-5m", std::nullopt}, {"m", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ModDuration::seconds(c.in), c.secs) << c.in;
  struct R {
    double secs;
    std::string text;
  } renders[] = {{0, "0s"}, {60, "1m"}, {61, "61s"}, {3600, "1h"}, {5400, "90m"}, {86400, "1d"},
                 {172800, "2d"}, {90, "90s"}, {12005, "12005s"}, {1e30, "1000000000000000019884624838656s"}};
  for (const auto& r : renders) EXPECT_EQ(ModDuration::render(r.secs), r.text) << r.secs;
}

TEST(ModHeader, ReadsTheLeadingKeyLines) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> fields;
    std::string body;
    std::set<std::string> duplicated;
  } cases[] = {
      {"trigger: cron 0 9 * * *\ntools: a, b\n---\n\nDo it.", {{"trigger", "cron 0 9 * * *"}, {"tools", "a, b"}}, "Do it.", {}},
      {"trigger: cron 0 9 * * *\ntools: a, b\n\nDo it.", {{"trigger", "cron 0 9 * * *"}, {"tools", "a, b"}}, "Do it.", {}},
      {"Trigger : on meeting-ended", {{"trigger", "on meeting-ended"}}, "", {}},
      {"title: x\ntrigger: cron 0 9 * * *\n---\nBody", {}, "title: x\ntrigger: cron 0 9 * * *\n---\nBody", {}},
      {"trigger: a\nSome prose\n---\nMore", {{"trigger", "a"}}, "Some prose\n---\nMore", {}},
      {"hint: x\n\ntools: y\n---\nBody", {{"hint", "x"}, {"tools", "y"}}, "Body", {}},
      {"---\n\nAll body\nhint: no", {}, "All body\nhint: no", {}},
      {"tools: a\ntools: b", {{"tools", "a"}}, "", {"tools"}},
      {"hint:", {{"hint", ""}}, "", {}},
  };
  for (const auto& c : cases) {
    auto h = ModHeader::parse(c.text);
    EXPECT_EQ(h.fields, c.fields) << c.text;
    EXPECT_EQ(h.body, c.body) << c.text;
    EXPECT_EQ(h.duplicated, c.duplicated) << c.text;
  }
  EXPECT_FALSE(ModHeader::parse("hint:").field("hint"));
  EXPECT_EQ(ModHeader::uncommented(*ModHeader::parse("max-mutations: 20 # cap").field("max-mutations")), "20");
  EXPECT_EQ(ModHeader::parse("tools: a,b , c").list("tools"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ModHeader::parse("tools: a b\tc").list("tools"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(ModHeader::parse("x").list("tools").empty());
  EXPECT_EQ(ModHeader::duplicatedRefusal("tools").rfind("tools: is written more than once", 0), 0u);
  EXPECT_EQ(ModMemory::slug(" Daily-Digest "), "daily-digest");
  for (auto bad : {"-x", "x-", "a_b", "é", "a b", ""}) EXPECT_FALSE(ModMemory::slug(bad)) << bad;
  EXPECT_EQ(ModFileKinds::of(" Behaviour\n"), ModFileKind::behaviour);
  EXPECT_FALSE(ModFileKinds::of("behaviors"));
}
