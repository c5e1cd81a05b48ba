#include "QuorvanFoundations/WallClock.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "QuorvanFoundations/DateFormat.h"
#include "QuorvanFoundations/LocalCalendar.h"
#include "QuorvanFoundations/Regex.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::WallClock {

namespace {

constexpr std::string_view kDayPattern = "yyyy-MM-dd";

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The local midnight of a day text in `zone`, `plusDays` days later. The date is read
// in UTC, where every midnight exists, and its local start is computed from the date's
// fields: a strict parse in a zone whose clocks skip midnight that day would refuse a
// real date.
std::optional<double> dayStart(std::string_view day, const std::string& zone, int plusDays = 0) {
  auto utc = DateFormat::parse(day, kDayPattern, "UTC");
  if (!utc) return std::nullopt;
  auto p = LocalCalendar::parts(*utc + plusDays * 86400.0, "UTC");
  if (!p) return std::nullopt;
  return LocalCalendar::instant(p->year, p->month, p->day, 0, 0, 0, zone);
}

std::string clock(Instant i, bool withSeconds) {
  auto p = LocalCalendar::parts(i.seconds, SystemTimeZone::currentId());
  DateParts d = p.value_or(DateParts{});
  char buf[32];
  if (withSeconds)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", d.hour, d.minute, d.second);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d", d.hour, d.minute);
  return buf;
}

}  // namespace

Instant now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Instant(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

std::string dayString(Instant i) { return DateFormat::format(i.seconds, kDayPattern); }
std::string hhmm(Instant i) { return clock(i, false); }
std::string hhmmss(Instant i) { return clock(i, true); }
std::string weekday(Instant i) { return DateFormat::format(i.seconds, "EEE"); }

std::optional<DaySpan> span(std::string_view day) {
  const std::string zone = SystemTimeZone::currentId();
  auto start = dayStart(day, zone);
  if (!start) return std::nullopt;
  // The next day's own start, not start + one day: where midnight was skipped the day
  // starts late, and adding a day to that would swallow the next day's first hour.
  auto next = dayStart(day, zone, 1);
  if (!next || *next <= *start) return std::nullopt;
  return DaySpan{Instant(*start), Instant(std::nextafter(*next, -std::numeric_limits<double>::infinity()))};
}

std::optional<std::vector<std::string>> days(std::string_view from, std::string_view to) {
  // Days are walked as dates: in UTC every day has 86400 seconds, so clock changes of
  // the local zone cannot shift or repeat a day.
  auto a = DateFormat::parse(from, kDayPattern, "UTC");
  auto b = DateFormat::parse(to, kDayPattern, "UTC");
  if (!a || !b || *a > *b) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>((*b - *a) / 86400) + 1);
  for (double cursor = *a; cursor <= *b; cursor += 86400) out.push_back(DateFormat::format(cursor, kDayPattern, "UTC"));
  return out;
}

int64_t calendarDaysBetween(Instant a, Instant b) {
  auto d = LocalCalendar::daysBetween(a.seconds, b.seconds, SystemTimeZone::currentId());
  return d && *d > 0 ? *d : 0;
}

std::optional<std::string> resolveDay(std::string_view text, Instant now) {
  static const Regex dayShape(R"(^\d{4}-\d{2}-\d{2}$)");
  std::string_view t = text::trimmed(text, text::Trim::spacesAndTabs);
  std::string lower = asciiLower(t);
  if (lower == "today") return dayString(now);
  if (lower == "yesterday") {
    auto before = LocalCalendar::addDays(now.seconds, -1, SystemTimeZone::currentId());
    if (!before) return std::nullopt;
    return dayString(Instant(*before));
  }
  if (dayShape.contains(t)) return std::string(t);
  return std::nullopt;
}

std::optional<Instant> resolveBound(const std::optional<std::string>& text, bool isEnd, Instant now) {
  if (!text) return std::nullopt;
  std::string_view t = text::trimmed(*text, text::Trim::spacesAndTabs);
  if (t.empty()) return std::nullopt;
  if (t.find('T') != std::string_view::npos || t.find(':') != std::string_view::npos) {
    if (auto s = DateFormat::parseInternetDateTime(t, true)) return Instant(*s);
    if (auto s = DateFormat::parseInternetDateTime(t, false)) return Instant(*s);
    const std::string zone = SystemTimeZone::currentId();
    static constexpr std::pair<std::string_view, bool> patterns[] = {
        {"yyyy-MM-dd'T'HH:mm:ss", false}, {"yyyy-MM-dd'T'HH:mm", false}, {"yyyy-MM-dd'T'HH:mm:ss'Z'", true},
        {"yyyy-MM-dd'T'HH:mm'Z'", true},  {"yyyy-MM-dd HH:mm:ss", false}, {"yyyy-MM-dd HH:mm", false},
    };
    for (const auto& [pattern, utc] : patterns)
      if (auto s = DateFormat::parse(t, pattern, utc ? std::string("UTC") : zone)) return Instant(*s);
  }
  auto day = resolveDay(t, now);
  if (!day) return std::nullopt;
  auto s = span(*day);
  if (!s) return std::nullopt;
  return isEnd ? s->end : s->start;
}

TimeWindow window(const std::optional<std::string>& from, const std::optional<std::string>& to, Instant now) {
  return TimeWindow(resolveBound(from, false, now), resolveBound(to, true, now));
}

}  // namespace quorvan::engine::WallClock
