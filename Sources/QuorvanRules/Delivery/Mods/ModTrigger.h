// ModTrigger, CronSchedule, ModDuration: when a mod behavior runs.
//
// A behavior's `trigger:` line is one of "in-conversation", "cron <5 fields>" or
// "on <event>[, min-gap <duration>]". The parser returns a value or an error value whose
// reason is a whole sentence for the author; it never throws. CronSchedule finds the next
// minute an expression names in a named time zone, through LocalCalendar, so schedules
// follow local wall-clock time across clock changes. Pure values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvanEngine/Capture/FaviconBank.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::rules {

struct CronSchedule {
  std::string expression;
  std::set<int> minutes, hours, daysOfMonth, months, daysOfWeek;  // weekday 0 = Sunday
  bool domRestricted = false;
  bool dowRestricted = false;

  // The schedule of a five-field expression, or none when unreadable.
  static std::optional<CronSchedule> parse(std::string_view expression);
  // One field over its closed range, or none when unreadable.
  static std::optional<std::set<int>> field(std::string_view text, int lo, int hi);

  bool matches(engine::Instant at, const std::string& zoneId) const;
  // The first minute strictly after the minute holding `after`, within 367 days.
  std::optional<engine::Instant> nextFire(engine::Instant after, const std::string& zoneId) const;

  friend bool operator==(const CronSchedule&, const CronSchedule&) = default;

 private:
  bool dayQualifies(int day, int month, int weekday) const;
};

namespace ModDuration {
// A positive count of seconds from "90s", "30m", "20h", "2d" or bare digits; else none.
std::optional<double> seconds(std::string_view text);
std::string render(double seconds);
}  // namespace ModDuration

struct ModTriggerError {
  enum class Case { unknownForm, unknownEvent, badCron, badDuration, missing };
  Case kind = Case::missing;
  std::string payload;
  std::string reason() const;
  friend bool operator==(const ModTriggerError&, const ModTriggerError&) = default;
};

struct ModTrigger {
  struct Cron {
    CronSchedule schedule;
    friend bool operator==(const Cron&, const Cron&) = default;
  };
  struct Event {
    engine::ModEvent event = engine::ModEvent::dayClosed;
    double minGap = 3600;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct InConversation {
    friend bool operator==(const InConversation&, const InConversation&) = default;
  };
  std::variant<Cron, Event, InConversation> value = InConversation{};

  static constexpr std::string_view inConversationWord = "in-conversation";
  static constexpr double defaultMinGap = 3600;

  static std::variant<ModTrigger, ModTriggerError> parse(std::string_view value);
  std::string line() const;
  bool isWake() const { return !std::holds_alternative<InConversation>(value); }
  const CronSchedule* cron() const;
  const Event* event() const;

  friend bool operator==(const ModTrigger&, const ModTrigger&) = default;
};

}  // namespace quorvan::rules
