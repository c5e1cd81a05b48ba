// LocalCalendar: Gregorian calendar arithmetic in a named time zone, with the zone's
// clock changes applied: local dates of instants, local midnights, adding calendar days
// and counting them.
//
// A local time that a clock change skips resolves to the first instant after the gap
// (so the start of a day whose midnight does not exist is its first existing instant);
// a repeated local time resolves to its first occurrence. Every function returns absent
// when ICU cannot compute the result (a non-finite instant, a date out of range).
// Calendars are cached per thread; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::engine {

struct DateParts {
  int year = 0;  // extended (astronomical) year: 0 is 1 BC
  int month = 0;   // 1...12
  int day = 0;     // 1...31
  int hour = 0;    // 0...23
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 1 = Sunday ... 7 = Saturday

  friend bool operator==(const DateParts&, const DateParts&) = default;
};

class LocalCalendar {
 public:
  static std::optional<DateParts> parts(double seconds, const std::string& zoneId);
  // The instant of a local wall time (fields beyond their range roll over).
  static std::optional<double> instant(int year, int month, int day, int hour, int minute, int second,
                                       const std::string& zoneId);
  static std::optional<double> startOfDay(double seconds, const std::string& zoneId);
  // The same local wall time `days` calendar days later (earlier when negative).
  static std::optional<double> addDays(double seconds, int64_t days, const std::string& zoneId);
  // Whole calendar days from a's local day to b's (negative when b's day comes first).
  static std::optional<int64_t> daysBetween(double a, double b, const std::string& zoneId);
};

}  // namespace quorvan::engine
