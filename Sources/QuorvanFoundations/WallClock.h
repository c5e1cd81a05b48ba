// WallClock: local days and clock texts of instants, and the day and time bounds that
// people and agents type, turned into instants.
//
// Conventions shared by every function: the Gregorian calendar; the system's current
// time zone (SystemTimeZone), read afresh at each call; locale en_US_POSIX (ASCII
// digits, English weekday names). A day text is "yyyy-MM-dd". A day's span is the
// closed interval from its local midnight to the largest double below the next local
// midnight. All failures are absent results: nothing throws or logs.
// Stateless apart from per-thread formatter caches; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/TimeWindow.h"

namespace quorvan::engine {

struct DaySpan {
  Instant start;  // local midnight (the first existing instant of the day)
  Instant end;    // just below the next local midnight
  bool contains(Instant i) const { return start <= i && i <= end; }
  friend bool operator==(const DaySpan&, const DaySpan&) = default;
};

namespace WallClock {

// The present as an Instant (seconds since 1970 from the real-time clock).
Instant now();

// "yyyy-MM-dd" of the instant's local date.
std::string dayString(Instant i);
// "HH:mm" and "HH:mm:ss" of the local clock time.
std::string hhmm(Instant i);
std::string hhmmss(Instant i);
// "Mon" ... "Sun".
std::string weekday(Instant i);

std::optional<DaySpan> span(std::string_view day);
// Every day text from `from` through `to`, both included; absent when either does not
// parse or `from` comes after `to`.
std::optional<std::vector<std::string>> days(std::string_view from, std::string_view to);
// Whole local calendar days from a's day to b's day; 0 when b's day is not later.
int64_t calendarDaysBetween(Instant a, Instant b);

// "today", "yesterday" (any case, blanks around) or a text shaped like yyyy-MM-dd.
std::optional<std::string> resolveDay(std::string_view text, Instant now);
// A typed bound: a date-time (ISO 8601 with Z or offset, or local "yyyy-MM-dd'T'HH:mm"
// and friends), else a day whose start (lower bound) or end (`isEnd`) is taken.
std::optional<Instant> resolveBound(const std::optional<std::string>& text, bool isEnd, Instant now);
TimeWindow window(const std::optional<std::string>& from, const std::optional<std::string>& to, Instant now);

}  // namespace WallClock

}  // namespace quorvan::engine
