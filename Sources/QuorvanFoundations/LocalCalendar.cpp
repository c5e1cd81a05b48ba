#include "QuorvanFoundations/LocalCalendar.h"

#include <cmath>
#include <limits>

#include "QuorvanFoundations/internal/IcuSupport.h"

namespace quorvan::engine {

namespace {
// ICU's calendars cover about +-5.8 million years; stay well inside.
bool inRange(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) < 1.0e14; }
}  // namespace

std::optional<DateParts> LocalCalendar::parts(double seconds, const std::string& zoneId) {
  if (!inRange(seconds)) return std::nullopt;
  icu::GregorianCalendar* cal = icu_support::calendar(zoneId);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(seconds * 1000.0, status);
  DateParts p;
  p.year = cal->get(UCAL_EXTENDED_YEAR, status);
  p.month = cal->get(UCAL_MONTH, status) + 1;
  p.day = cal->get(UCAL_DATE, status);
  p.hour = cal->get(UCAL_HOUR_OF_DAY, status);
  p.minute = cal->get(UCAL_MINUTE, status);
  p.second = cal->get(UCAL_SECOND, status);
  p.weekday = cal->get(UCAL_DAY_OF_WEEK, status);
  if (U_FAILURE(status)) return std::nullopt;
  return p;
}

std::optional<double> LocalCalendar::instant(int year, int month, int day, int hour, int minute, int second,
                                             const std::string& zoneId) {
  icu::GregorianCalendar* cal = icu_support::calendar(zoneId);
  if (!cal) return std::nullopt;
  cal->set(UCAL_EXTENDED_YEAR, year);
  cal->set(UCAL_MONTH, month - 1);
  cal->set(UCAL_DATE, day);
  cal->set(UCAL_HOUR_OF_DAY, hour);
  cal->set(UCAL_MINUTE, minute);
  cal->set(UCAL_SECOND, second);
  cal->set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  UDate ms = cal->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return ms / 1000.0;
}

std::optional<double> LocalCalendar::startOfDay(double seconds, const std::string& zoneId) {
  auto p = parts(seconds, zoneId);
  if (!p) return std::nullopt;
  return instant(p->year, p->month, p->day, 0, 0, 0, zoneId);
}

std::optional<double> LocalCalendar::addDays(double seconds, int64_t days, const std::string& zoneId) {
  if (!inRange(seconds) || days > std::numeric_limits<int32_t>::max() || days < std::numeric_limits<int32_t>::min())
    return std::nullopt;
  icu::GregorianCalendar* cal = icu_support::calendar(zoneId);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(seconds * 1000.0, status);
  cal->add(UCAL_DATE, static_cast<int32_t>(days), status);
  UDate ms = cal->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return ms / 1000.0;
}

std::optional<int64_t> LocalCalendar::daysBetween(double a, double b, const std::string& zoneId) {
  auto sa = startOfDay(a, zoneId);
  auto sb = startOfDay(b, zoneId);
  if (!sa || !sb) return std::nullopt;
  icu::GregorianCalendar* cal = icu_support::calendar(zoneId);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(*sa * 1000.0, status);
  int32_t diff = cal->fieldDifference(*sb * 1000.0, UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return diff;
}

}  // namespace quorvan::engine
