#include "QuorvanFoundations/UserDateText.h"

#include <cmath>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "QuorvanFoundations/SystemTimeZone.h"

namespace quorvan::text {

std::string userDateTime(double seconds) {
  if (!std::isfinite(seconds)) return "";
  // One formatter per thread and zone: building one loads the locale's patterns.
  thread_local std::unique_ptr<icu::DateFormat> formatter;
  thread_local std::string formatterZone;
  const std::string zone = engine::SystemTimeZone::currentId();
  if (!formatter || formatterZone != zone) {
    formatter.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                            icu::Locale::getDefault()));
    if (!formatter) return "";
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    formatterZone = zone;
  }
  icu::UnicodeString out;
  formatter->format(seconds * 1000.0, out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace quorvan::text
