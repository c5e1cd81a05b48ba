#include "QuorvanEngine/Foundations/SystemTimeZone.h"

#include <cstdlib>
#include <mutex>
#include <unicode/timezone.h>

#include "QuorvanEngine/Foundations/IcuSupport.h"

namespace quorvan::engine {

namespace {
std::mutex overrideLock;                   // guards overrideZone
std::optional<std::string> overrideZone;  // the process-wide pin, if any

std::optional<std::string> pinned() {
  std::lock_guard<std::mutex> g(overrideLock);
  return overrideZone;
}
}  // namespace

bool SystemTimeZone::isKnown(const std::string& zoneId) {
  if (zoneId.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString canonical;
  UBool isSystem = false;
  icu::TimeZone::getCanonicalID(icu_support::u(zoneId), canonical, isSystem, status);
  return U_SUCCESS(status) && isSystem;
}

std::string SystemTimeZone::currentId() {
  if (auto p = pinned()) return *p;
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string id = tz;
    if (id.front() == ':') id.erase(0, 1);
    for (const char* prefix : {"/usr/share/zoneinfo/", "posix/", "right/"})
      if (id.rfind(prefix, 0) == 0) id.erase(0, std::char_traits<char>::length(prefix));
    if (isKnown(id)) return id;
  }
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  if (host) host->getID(id);
  std::string out = icu_support::utf8(id);
  if (out.empty() || !isKnown(out)) return "UTC";
  return out;
}

void SystemTimeZone::setOverride(std::optional<std::string> zoneId) {
  std::lock_guard<std::mutex> g(overrideLock);
  overrideZone = std::move(zoneId);
}

SystemTimeZone::ScopedOverride::ScopedOverride(std::string zoneId) : previous_(pinned()) {
  setOverride(std::move(zoneId));
}

SystemTimeZone::ScopedOverride::~ScopedOverride() { setOverride(previous_); }

}  // namespace quorvan::engine
