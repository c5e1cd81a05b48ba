#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>

#include "QuorvanFoundations/DateFormat.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"

using namespace quorvan::engine;

namespace {

Instant at(const char* rfc3339) {
  auto s = DateFormat::parseInternetDateTime(rfc3339, false);
  if (!s) s = DateFormat::parseInternetDateTime(rfc3339, true);
  EXPECT_TRUE(s.has_value()) << rfc3339;
  return Instant(s.value_or(0));
}

double below(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

}  // namespace

TEST(WallClock, SpanIsLocalMidnightToJustBelowTheNext) {
  struct Case {
    const char* zone;
    const char* start;
    const char* next;
  };
  for (const Case& c : {Case{"America/New_York", "2024-05-01T00:00:00-04:00", "2024-05-02T00:00:00-04:00"},
                        Case{"Europe/Berlin", "2024-05-01T00:00:00+02:00", "2024-05-02T00:00:00+02:00"}}) {
    SystemTimeZone::ScopedOverride zone(c.zone);
    auto s = WallClock::span("2024-05-01");
    ASSERT_TRUE(s) << c.zone;
    EXPECT_EQ(s->start, at(c.start)) << c.zone;
    EXPECT_EQ(s->end.seconds, below(at(c.next).seconds)) << c.zone;
    EXPECT_TRUE(s->contains(s->end));
    EXPECT_FALSE(s->contains(at(c.next)));
    EXPECT_EQ(WallClock::dayString(at(c.next)), "2024-05-02");
    EXPECT_EQ(WallClock::dayString(s->end), "2024-05-01");
  }
}

TEST(WallClock, ClockChangesMakeDaysOf23And25Hours) {
  struct Case {
    const char* zone;
    const char* day;
    double hours;
    const char* start;  // where a clock change skips midnight the day starts later
  };
  const Case cases[] = {
      {"America/New_York", "2024-03-10", 23, "2024-03-10T05:00:00Z"},
      {"America/New_York", "2024-11-03", 25, "2024-11-03T04:00:00Z"},
      {"America/New_York", "2024-11-04", 24, "2024-11-04T05:00:00Z"},
      {"Europe/Berlin", "2024-03-31", 23, "2024-03-30T23:00:00Z"},
      {"Europe/Berlin", "2024-10-27", 25, "2024-10-26T22:00:00Z"},
      {"Europe/Berlin", "2024-10-28", 24, "2024-10-27T23:00:00Z"},
      // Midnight itself was skipped here: the day starts at 01:00 local.
      {"America/Sao_Paulo", "2018-11-04", 23, "2018-11-04T03:00:00Z"},
  };
  for (const Case& c : cases) {
    SystemTimeZone::ScopedOverride zone(c.zone);
    auto s = WallClock::span(c.day);
    ASSERT_TRUE(s);
    auto following = WallClock::span(DateFormat::format(*DateFormat::parse(c.day, "yyyy-MM-dd", "UTC") + 86400,
                                                        "yyyy-MM-dd", "UTC"));
    ASSERT_TRUE(following);
    // Consecutive spans tile the time line: no gap, no overlap.
    EXPECT_EQ(std::nextafter(s->end.seconds, std::numeric_limits<double>::infinity()), following->start.seconds);
    ASSERT_TRUE(s) << c.zone << " " << c.day;
    EXPECT_EQ(s->start, at(c.start)) << c.zone << " " << c.day;
    double next = std::nextafter(s->end.seconds, std::numeric_limits<double>::infinity());
    EXPECT_EQ(next - s->start.seconds, c.hours * 3600) << c.zone << " " << c.day;
    EXPECT_NE(WallClock::dayString(Instant(next)), c.day);
    EXPECT_EQ(WallClock::dayString(s->start), c.day);
  }
}

TEST(WallClock, SpanRefusesWhatIsNotADay) {
  SystemTimeZone::ScopedOverride zone("Europe/Berlin");
  for (const char* text : {"2024/05/01", "yesterday", "today", "", "2024-13-01", "2024-02-30", "2024-05-01T00:00",
                           "2024-05-01\n"})
    EXPECT_FALSE(WallClock::span(text)) << text;
  EXPECT_TRUE(WallClock::span("2024-02-29"));
}

TEST(WallClock, DaysWalksTheCalendarInclusive) {
  SystemTimeZone::ScopedOverride zone("Europe/Berlin");
  EXPECT_EQ(WallClock::days("2024-05-30", "2024-06-02"),
            (std::vector<std::string>{"2024-05-30", "2024-05-31", "2024-06-01", "2024-06-02"}));
  EXPECT_EQ(WallClock::days("2024-05-01", "2024-05-01"), (std::vector<std::string>{"2024-05-01"}));
  EXPECT_EQ(WallClock::days("2024-10-26", "2024-10-28"),
            (std::vector<std::string>{"2024-10-26", "2024-10-27", "2024-10-28"}));
  EXPECT_EQ(WallClock::days("2023-12-31", "2024-01-01"), (std::vector<std::string>{"2023-12-31", "2024-01-01"}));
  EXPECT_FALSE(WallClock::days("2024-06-02", "2024-05-30"));
  EXPECT_FALSE(WallClock::days("2024-05-30", "junk"));
  EXPECT_EQ(WallClock::days("2000-01-01", "2003-12-31")->size(), 1461u);
}

TEST(WallClock, ResolveDayUnderstandsWordsAndDayShapes) {
  SystemTimeZone::ScopedOverride zone("America/New_York");
  Instant now = at("2024-05-01T02:00:00Z");  // still April 30 in New York
  struct Case {
    const char* text;
    std::optional<std::string> day;
  };
  const Case cases[] = {
      {"  ToDaY\t", "2024-04-30"}, {"today", "2024-04-30"},  {"YESTERDAY", "2024-04-29"},
      {"2024-13-45", "2024-13-45"}, {" 2024-05-01 ", "2024-05-01"}, {"2024-1-5", std::nullopt},
      {"tomorrow", std::nullopt},  {"", std::nullopt},          {"today\n", std::nullopt},
      {"\u00a0today", "2024-04-30"}, {"2024-05-01\u3000", "2024-05-01"},  // Unicode space separators trim too
  };
  for (const Case& c : cases) EXPECT_EQ(WallClock::resolveDay(c.text, now), c.day) << "[" << c.text << "]";
}

TEST(WallClock, YesterdayAcrossAShortDay) {
  SystemTimeZone::ScopedOverride zone("Europe/Berlin");
  // 00:30 on the day after the 23-hour day: one calendar day back is still March 31.
  EXPECT_EQ(WallClock::resolveDay("yesterday", at("2024-04-01T00:30:00+02:00")), "2024-03-31");
}

TEST(WallClock, ResolveBoundParsesTimesAndDays) {
  SystemTimeZone::ScopedOverride zone("America/New_York");
  Instant now = at("2024-05-01T16:00:00Z");
  auto span = *WallClock::span("2024-05-01");
  struct Case {
    std::optional<std::string> text;
    bool isEnd;
    std::optional<Instant> expected;
  };
  const Case cases[] = {
      {"2024-05-01", false, span.start},
      {"2024-05-01", true, span.end},
      {" today ", true, span.end},
      {"Today", false, span.start},  // holds a capital T: fails as a time, works as a day
      {"2024-05-01T09:30", false, at("2024-05-01T13:30:00Z")},
      {"2024-05-01T09:30:15", false, at("2024-05-01T13:30:15Z")},
      {"2024-05-01T09:30Z", false, at("2024-05-01T09:30:00Z")},
      {"2024-05-01T09:30:15Z", true, at("2024-05-01T09:30:15Z")},
      {"2024-05-01T09:30:15.250+02:00", false, at("2024-05-01T07:30:15.250Z")},
      {"2024-05-01T09:30:15-05:30", false, at("2024-05-01T15:00:15Z")},
      {"2024-05-01 09:30", false, at("2024-05-01T13:30:00Z")},
      {"2024-05-01 09:30:59", false, at("2024-05-01T13:30:59Z")},
      {"09:30", false, std::nullopt},
      {"2024-05-01T25:00", false, std::nullopt},
      {"2024-05-01T09:30 junk", false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {"", true, std::nullopt},
      {" \t ", true, std::nullopt},
      {"\u00a0today\u2009", true, span.end},
      {"\u00a0", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WallClock::resolveBound(c.text, c.isEnd, now), c.expected) << c.text.value_or("<absent>");
  EXPECT_DOUBLE_EQ(WallClock::resolveBound("2024-05-01T09:30:15.250+02:00", false, now)->seconds,
                   at("2024-05-01T07:30:15Z").seconds + 0.25);

  // The same local text names a different instant once the zone changes.
  SystemTimeZone::ScopedOverride berlin("Europe/Berlin");
  EXPECT_EQ(WallClock::resolveBound("2024-05-01T09:30", false, now), at("2024-05-01T07:30:00Z"));
}

TEST(WallClock, WindowResolvesLowerAndUpperBounds) {
  SystemTimeZone::ScopedOverride zone("Europe/Berlin");
  Instant now = at("2024-05-01T12:00:00Z");
  TimeWindow w = WallClock::window(std::string("2024-05-01"), std::string("2024-05-02"), now);
  EXPECT_EQ(w.from, WallClock::span("2024-05-01")->start);
  EXPECT_EQ(w.to, WallClock::span("2024-05-02")->end);
  TimeWindow open = WallClock::window(std::nullopt, std::string("junk"), now);
  EXPECT_FALSE(open.from);
  EXPECT_FALSE(open.to);
}

TEST(WallClock, CalendarDaysBetweenCountsLocalMidnights) {
  SystemTimeZone::ScopedOverride zone("Europe/Berlin");
  struct Case {
    const char* a;
    const char* b;
    int64_t days;
  };
  const Case cases[] = {
      {"2024-05-01T08:00:00+02:00", "2024-05-01T23:00:00+02:00", 0},
      {"2024-05-01T23:59:00+02:00", "2024-05-02T00:01:00+02:00", 1},
      {"2024-05-02T10:00:00+02:00", "2024-05-01T10:00:00+02:00", 0},
      {"2024-03-30T12:00:00+01:00", "2024-04-01T12:00:00+02:00", 2},  // across the 23-hour day
      {"2024-10-26T23:30:00+02:00", "2024-10-28T00:30:00+01:00", 2},  // across the 25-hour day
  };
  for (const Case& c : cases) EXPECT_EQ(WallClock::calendarDaysBetween(at(c.a), at(c.b)), c.days) << c.a << " " << c.b;
}

TEST(WallClock, ClockTextsAndWeekdays) {
  SystemTimeZone::ScopedOverride zone("Europe/Berlin");
  Instant i = at("2024-05-01T07:05:09+02:00");
  EXPECT_EQ(WallClock::hhmm(i), "07:05");
  EXPECT_EQ(WallClock::hhmmss(i), "07:05:09");
  EXPECT_EQ(WallClock::weekday(i), "Wed");
  EXPECT_EQ(WallClock::dayString(i), "2024-05-01");
  // The repeated hour of the 25-hour day prints its local clock time both times.
  EXPECT_EQ(WallClock::hhmm(at("2024-10-27T02:30:00+02:00")), "02:30");
  EXPECT_EQ(WallClock::hhmm(at("2024-10-27T02:30:00+01:00")), "02:30");
  EXPECT_EQ(WallClock::hhmm(Instant(std::nan(""))), "00:00");
}

TEST(WallClock, ZoneComesFromTZAtEachCall) {
  const char* saved = std::getenv("TZ");
  std::string savedValue = saved ? saved : "";
  Instant i = at("2024-05-01T02:00:00Z");
  setenv("TZ", "Europe/Berlin", 1);
  EXPECT_EQ(SystemTimeZone::currentId(), "Europe/Berlin");
  EXPECT_EQ(WallClock::dayString(i), "2024-05-01");
  setenv("TZ", ":America/New_York", 1);
  EXPECT_EQ(WallClock::dayString(i), "2024-04-30");
  {
    SystemTimeZone::ScopedOverride pinned("Asia/Tokyo");
    EXPECT_EQ(WallClock::hhmm(i), "11:00");
  }
  EXPECT_EQ(WallClock::hhmm(i), "22:00");
  if (saved)
    setenv("TZ", savedValue.c_str(), 1);
  else
    unsetenv("TZ");
}
