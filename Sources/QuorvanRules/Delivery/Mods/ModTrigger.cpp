#include "QuorvanRules/Delivery/Mods/ModTrigger.h"

#include <cmath>
#include <limits>
#include <vector>

#include "QuorvanFoundations/LocalCalendar.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::rules {
namespace {

std::vector<std::string> splitKeepEmpty(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string_view triggerTrimTabs(std::string_view s) { return text::trimmed(s, text::Trim::spacesAndTabs); }

// Decimal digits with an optional leading "+"; none when empty or too large for an int.
std::optional<long long> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string joinWords(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

std::string uncommented(std::string_view value) {
  auto hash = value.find('#');
  if (hash != std::string_view::npos) value = value.substr(0, hash);
  return std::string(triggerTrimTabs(value));
}

}  // namespace

std::optional<std::set<int>> CronSchedule::field(std::string_view fieldText, int lo, int hi) {
  std::set<int> out;
  for (const auto& rawPiece : splitKeepEmpty(fieldText, ',')) {
    auto piece = triggerTrimTabs(rawPiece);
    if (piece.empty()) return std::nullopt;
    auto parts = splitKeepEmpty(piece, '/');
    if (parts.size() > 2) return std::nullopt;
    long long step = 1;
    bool stepWritten = false;
    if (parts.size() == 2) {
      auto s = number(parts[1]);
      if (!s || *s < 1) return std::nullopt;
      step = *s;
      stepWritten = true;
    }
    long long start = lo, end = hi;
    if (parts[0] != "*") {
      auto bounds = splitKeepEmpty(parts[0], '-');
      if (bounds.size() == 1) {
        auto v = number(bounds[0]);
        if (!v || *v < lo || *v > hi) return std::nullopt;
        start = *v;
        end = (stepWritten && step != 1) ? hi : *v;
      } else if (bounds.size() == 2) {
        auto a = number(bounds[0]), b = number(bounds[1]);
        if (!a || !b || *a < lo || *a > hi || *b < lo || *b > hi || *b < *a) return std::nullopt;
        start = *a;
        end = *b;
      } else {
        return std::nullopt;
      }
    }
    for (long long v = start; v <= end; v += step) {
      out.insert(static_cast<int>(v));
      if (step > end - v) break;  // the next value would pass the end; never overflow
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<CronSchedule> CronSchedule::parse(std::string_view expression) {
  auto fields = text::words(expression);
  if (fields.size() != 5) return std::nullopt;
  CronSchedule schedule;
  auto m = field(fields[0], 0, 59), h = field(fields[1], 0, 23), dom = field(fields[2], 1, 31),
       mon = field(fields[3], 1, 12), dow = field(fields[4], 0, 7);
  if (!m || !h || !dom || !mon || !dow) return std::nullopt;
  if (dow->erase(7)) dow->insert(0);
  schedule.minutes = *m;
  schedule.hours = *h;
  schedule.daysOfMonth = *dom;
  schedule.months = *mon;
  schedule.daysOfWeek = *dow;
  schedule.expression = joinWords(fields, 0);
  schedule.domRestricted = fields[2] != "*";
  schedule.dowRestricted = fields[4] != "*";
  return schedule;
}

bool CronSchedule::dayQualifies(int day, int month, int weekday) const {
  if (!months.count(month)) return false;
  const bool domHit = daysOfMonth.count(day) > 0, dowHit = daysOfWeek.count(weekday - 1) > 0;
  if (domRestricted && dowRestricted) return domHit || dowHit;
  if (domRestricted) return domHit;
  if (dowRestricted) return dowHit;
  return true;
}

bool CronSchedule::matches(engine::Instant at, const std::string& zoneId) const {
  auto p = engine::LocalCalendar::parts(at.seconds, zoneId);
  if (!p) return false;
  return minutes.count(p->minute) && hours.count(p->hour) && dayQualifies(p->day, p->month, p->weekday);
}

std::optional<engine::Instant> CronSchedule::nextFire(engine::Instant after, const std::string& zoneId) const {
  using engine::LocalCalendar;
  auto p = LocalCalendar::parts(after.seconds, zoneId);
  if (!p) return std::nullopt;
  auto minuteStart = LocalCalendar::instant(p->year, p->month, p->day, p->hour, p->minute, 0, zoneId);
  if (!minuteStart) return std::nullopt;
  // The wall-clock minute may repeat or shift across a clock change; never answer a
  // minute at or before the one that holds `after`.
  double threshold = std::max(*minuteStart, std::floor(after.seconds / 60) * 60) + 60;
  auto cursor = LocalCalendar::startOfDay(threshold, zoneId);
  if (!cursor) return std::nullopt;
  for (int visited = 0; visited < 367; ++visited) {
    auto d = LocalCalendar::parts(*cursor, zoneId);
    if (d && dayQualifies(d->day, d->month, d->weekday)) {
      for (int hour : hours) {
        for (int minute : minutes) {
          auto candidate = LocalCalendar::instant(d->year, d->month, d->day, hour, minute, 0, zoneId);
          if (!candidate) continue;
          // A skipped wall time resolves past the gap; only keep it if it still reads as
          // this day's time, else the calendar moved it to another hour we try in turn.
          if (*candidate >= threshold) return engine::Instant(*candidate);
        }
      }
    }
    auto next = LocalCalendar::addDays(*cursor, 1, zoneId);
    if (!next) return std::nullopt;
    auto start = LocalCalendar::startOfDay(*next, zoneId);
    if (!start) return std::nullopt;
    cursor = start;
  }
  return std::nullopt;
}

namespace ModDuration {

std::optional<double> seconds(std::string_view raw) {
  auto s = text::lower(triggerTrimTabs(raw));
  if (s.empty()) return std::nullopt;
  double unit = 1;
  switch (s.back()) {
    case 's': unit = 1; s.pop_back(); break;
    case 'm': unit = 60; s.pop_back(); break;
    case 'h': unit = 3600; s.pop_back(); break;
    case 'd': unit = 86400; s.pop_back(); break;
    default: break;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  bool positive = false;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    positive = positive || c != '0';
  }
  if (!positive || !std::isfinite(v * unit)) return std::nullopt;  // a digit run too long for any clock
  return v * unit;
}

std::string render(double secs) {
  if (!std::isfinite(secs)) return "0s";
  double n = std::round(secs);
  // Beyond the signed 64-bit range the count is written as a plain decimal number of seconds.
  if (std::fabs(n) >= 9.2e18) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0fs", n);
    return buf;
  }
  auto whole = static_cast<std::int64_t>(n);
  for (auto [u, letter] : {std::pair<std::int64_t, char>{86400, 'd'}, {3600, 'h'}, {60, 'm'}}) {
    if (whole >= u && whole % u == 0) return std::to_string(whole / u) + letter;
  }
  return std::to_string(whole) + "s";
}

}  // namespace ModDuration

std::string ModTriggerError::reason() const {
  switch (kind) {
    case Case::unknownForm:
      return "trigger must be `in-conversation`, `cron <5 fields>` or `on <event>, min-gap <duration>`, got \"" +
             payload + "\"";
    case Case::unknownEvent: {
      std::string events;
      for (auto e : engine::ModEvents::allCases()) {
        if (!events.empty()) events += ", ";
        events += engine::ModEvents::rawValue(e);
      }
      return "unknown event \"" + payload + "\" — the events are " + events;
    }
    case Case::badCron:
      return "unreadable cron expression \"" + payload + "\" (5 fields: minute hour day-of-month month day-of-week)";
    case Case::badDuration:
      return "unreadable duration \"" + payload + "\" (e.g. 90s, 30m, 20h, 2d)";
    case Case::missing:
      return "the behavior carries no `trigger:` line — every behavior must say when it fires";
  }
  return {};
}

std::variant<ModTrigger, ModTriggerError> ModTrigger::parse(std::string_view value) {
  using E = ModTriggerError::Case;
  const std::string plain = uncommented(value);
  if (plain.empty()) return ModTriggerError{E::missing, ""};
  auto words = text::words(plain);
  if (words.empty()) return ModTriggerError{E::unknownForm, plain};
  const std::string first = text::lower(words[0]);
  if (first == inConversationWord) {
    if (words.size() == 1) return ModTrigger{InConversation{}};
    return ModTriggerError{E::unknownForm, plain};
  }
  if (first == "cron") {
    auto expression = joinWords(words, 1);
    auto schedule = CronSchedule::parse(expression);
    if (!schedule) return ModTriggerError{E::badCron, expression};
    return ModTrigger{Cron{*schedule}};
  }
  if (first == "on") {
    auto rest = triggerTrimTabs(std::string_view(plain).substr(words[0].size()));
    std::vector<std::string> clauses;
    for (auto& piece : splitKeepEmpty(rest, ',')) {
      if (piece.empty()) continue;
      clauses.emplace_back(triggerTrimTabs(piece));
    }
    if (clauses.empty() || clauses[0].empty()) return ModTriggerError{E::unknownForm, plain};
    auto event = engine::ModEvents::fromRaw(text::lower(clauses[0]));
    if (!event) return ModTriggerError{E::unknownEvent, clauses[0]};
    double gap = defaultMinGap;
    for (std::size_t i = 1; i < clauses.size(); ++i) {
      auto w = text::words(clauses[i]);
      if (w.empty() || text::lower(w[0]) != "min-gap") return ModTriggerError{E::unknownForm, clauses[i]};
      if (w.size() != 2) return ModTriggerError{E::badDuration, joinWords(w, 1)};
      auto secs = ModDuration::seconds(w[1]);
      if (!secs) return ModTriggerError{E::badDuration, std::string(w[1])};
      gap = *secs;
    }
    return ModTrigger{Event{*event, gap}};
  }
  return ModTriggerError{E::unknownForm, plain};
}

std::string ModTrigger::line() const {
  if (auto* c = std::get_if<Cron>(&value)) return "cron " + c->schedule.expression;
  if (auto* e = std::get_if<Event>(&value))
    return "on " + std::string(engine::ModEvents::rawValue(e->event)) + ", min-gap " + ModDuration::render(e->minGap);
  return std::string(inConversationWord);
}

const CronSchedule* ModTrigger::cron() const {
  auto* c = std::get_if<Cron>(&value);
  return c ? &c->schedule : nullptr;
}

const ModTrigger::Event* ModTrigger::event() const { return std::get_if<Event>(&value); }

}  // namespace quorvan::rules
