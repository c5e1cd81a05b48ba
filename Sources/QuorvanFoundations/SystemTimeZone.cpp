#include "QuorvanFoundations/SystemTimeZone.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <unicode/timezone.h>

#include "QuorvanFoundations/internal/IcuSupport.h"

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
  // /etc/localtime is read at each call (ICU remembers the host zone for the life of
  // the process, which would miss a change of the system zone).
  char link[512];
  ssize_t n = ::readlink("/etc/localtime", link, sizeof link - 1);
  if (n > 0) {
    std::string target(link, static_cast<std::size_t>(n));
    auto at = target.find("zoneinfo/");
    if (at != std::string::npos) {
      std::string id = target.substr(at + 9);
      for (const char* prefix : {"posix/", "right/"})
        if (id.rfind(prefix, 0) == 0) id.erase(0, std::char_traits<char>::length(prefix));
      if (isKnown(id)) return id;
    }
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
