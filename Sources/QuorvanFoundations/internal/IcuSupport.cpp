#include "QuorvanFoundations/internal/IcuSupport.h"

#include <map>
#include <utility>

namespace quorvan::engine::icu_support {

namespace {
constexpr std::size_t kCacheLimit = 64;

const icu::Locale& posixLocale() {
  static const icu::Locale locale("en_US_POSIX");
  return locale;
}

thread_local std::map<std::string, std::unique_ptr<icu::TimeZone>> zones;
thread_local std::map<std::string, std::unique_ptr<icu::GregorianCalendar>> calendars;
thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>> formatters;
}  // namespace

const icu::TimeZone& zone(const std::string& zoneId) {
  auto it = zones.find(zoneId);
  if (it != zones.end()) return *it->second;
  if (zones.size() >= kCacheLimit) zones.clear();
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(u(zoneId)));
  if (!tz || *tz == icu::TimeZone::getUnknown()) tz.reset(icu::TimeZone::getGMT()->clone());
  return *zones.emplace(zoneId, std::move(tz)).first->second;
}

icu::GregorianCalendar* calendar(const std::string& zoneId) {
  auto it = calendars.find(zoneId);
  if (it == calendars.end()) {
    if (calendars.size() >= kCacheLimit) calendars.clear();
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(zone(zoneId), posixLocale(), status);
    if (U_FAILURE(status)) return nullptr;
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    it = calendars.emplace(zoneId, std::move(cal)).first;
  }
  it->second->clear();
  it->second->setLenient(true);
  return it->second.get();
}

icu::SimpleDateFormat* formatter(std::string_view pattern, const std::string& zoneId) {
  auto key = std::make_pair(std::string(pattern), zoneId);
  auto it = formatters.find(key);
  if (it != formatters.end()) return it->second.get();
  if (formatters.size() >= kCacheLimit) formatters.clear();
  UErrorCode status = U_ZERO_ERROR;
  auto f = std::make_unique<icu::SimpleDateFormat>(u(pattern), posixLocale(), status);
  if (U_FAILURE(status)) return nullptr;
  f->setTimeZone(zone(zoneId));
  f->setLenient(false);
  return formatters.emplace(std::move(key), std::move(f)).first->second.get();
}

}  // namespace quorvan::engine::icu_support
