// SystemTimeZone: which time zone "the system's current time zone" means, read afresh
// at every call (nothing is cached, so a change takes effect at the next call).
//
// Order: a process-wide override (tests, or a caller that must pin a zone), then the
// TZ environment variable when it names a known zone, then the host's zone as ICU
// detects it (/etc/localtime). Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace quorvan::engine {

class SystemTimeZone {
 public:
  // The identifier of the current zone, such as "Europe/Berlin" (never empty).
  static std::string currentId();

  // Pins the current zone for the whole process; absent clears the pin.
  static void setOverride(std::optional<std::string> zoneId);

  // Pins a zone for the lifetime of the object and restores the previous pin.
  class ScopedOverride {
   public:
    explicit ScopedOverride(std::string zoneId);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

   private:
    std::optional<std::string> previous_;
  };

  // Whether ICU knows the zone identifier.
  static bool isKnown(const std::string& zoneId);
};

}  // namespace quorvan::engine
