// Internal to the Foundations sources: per-thread caches of ICU zones, calendars and
// formatters. ICU objects are not thread-safe, so each thread keeps its own; a cache
// is bounded and simply cleared when it grows past its limit.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace quorvan::engine::icu_support {

// The zone named `zoneId`; an unknown id gives UTC. Owned by the thread's cache.
const icu::TimeZone& zone(const std::string& zoneId);

// A Gregorian calendar in `zoneId` (locale en_US_POSIX), reset to its defaults. A
// skipped local time resolves to the first instant after the gap and a repeated one to
// its first occurrence. Owned by the thread's cache; valid until the next call.
icu::GregorianCalendar* calendar(const std::string& zoneId);

// A strict (non-lenient) formatter for `pattern`, locale en_US_POSIX, in `zoneId`.
// Owned by the thread's cache; null when ICU refuses the pattern.
icu::SimpleDateFormat* formatter(std::string_view pattern, const std::string& zoneId);

inline icu::UnicodeString u(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
inline std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace quorvan::engine::icu_support
