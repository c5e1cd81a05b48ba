// DateFormat: fixed-pattern date formatting and strict parsing, the way the product's
// day texts and typed bounds need it.
//
// Patterns are ICU/Unicode date patterns ("yyyy-MM-dd", "HH:mm", "EEE"); the locale is
// always en_US_POSIX (ASCII digits, English names whatever the user's language). A
// parse is strict: the whole text must match the pattern and name a real date.
// Times are seconds since 1970 as doubles. Formatters are cached per thread, so calls
// are cheap and safe from any thread; the zone is passed in by the caller (see
// SystemTimeZone for "the current zone").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine {

class DateFormat {
 public:
  // "" when the instant cannot be formatted (not finite, or a pattern ICU refuses).
  static std::string format(double seconds, std::string_view pattern, const std::string& zoneId);
  // In the current system zone.
  static std::string format(double seconds, std::string_view pattern);

  // Absent unless the whole text parses under the pattern.
  static std::optional<double> parse(std::string_view text, std::string_view pattern, const std::string& zoneId);

  // The internet date-time of RFC 3339: "2024-05-01T09:30:15Z" or with an offset such
  // as "+02:00". With `fractionalSeconds` a fraction (".250") is required, without it
  // a fraction is refused.
  static std::optional<double> parseInternetDateTime(std::string_view text, bool fractionalSeconds);
  // UTC with a "Z", with milliseconds when `fractionalSeconds`.
  static std::string formatInternetDateTime(double seconds, bool fractionalSeconds = false);
};

}  // namespace quorvan::engine
