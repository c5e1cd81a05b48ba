// The day-accounting operations every store has, built on the store contract's reads.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/HoursCube.h"
#include "QuorvanEngine/Config.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::engine {

std::vector<AppHours> DataReader::dayHoursCube(Instant start, Instant end, const std::string& timeZone) {
  return HoursCube::day(dayHoursByApp(start, end), timeZone);
}

std::optional<SpanHours> DataReader::spanHoursByApp(const std::string& from, const std::string& to,
                                                    const std::string& timeZone, std::optional<Instant> now) {
  // The cap is checked from the two ends alone, before any day is formatted: a span of
  // millennia would otherwise cost seconds and a hundred megabytes before its refusal.
  const auto first = WallClock::span(from), last = WallClock::span(to);
  if (!first || !last || last->start < first->start) return std::nullopt;
  if (WallClock::calendarDaysBetween(first->start, last->start) + 1 > 366) return std::nullopt;
  auto days = WallClock::days(from, to);
  if (!days || days->size() > 366) return std::nullopt;
  SpanHours out;
  std::vector<std::vector<AppHours>> cubes;
  cubes.reserve(days->size());
  for (const auto& day : *days) {
    auto span = WallClock::span(day);
    if (!span) return std::nullopt;
    // A day is settled once its end (the next midnight) is not after now; the span's
    // end lies just below that midnight, so "below now" means "midnight not after now".
    bool settled = now && span->end < *now;
    std::vector<AppHours> cube = settled ? settledDayCube(day, timeZone) : dayHoursCube(span->start, span->end, timeZone);
    SpanHours::DayTotal total{day, 0, 0, 0};
    for (const auto& e : cube) {
      total.attended += e.attended.total;
      total.unattended += e.unattended.total;
      total.active += e.active;
    }
    out.attended += total.attended;
    out.unattended += total.unattended;
    out.active += total.active;
    out.days.push_back(std::move(total));
    cubes.push_back(std::move(cube));
  }
  out.apps = HoursCube::sum(cubes);
  return out;
}

AllTimeTotals DataReader::allTimeTotals() {
  AllTimeTotals out;
  auto rows = storageByDay();
  out.days = static_cast<std::int64_t>(rows.size());
  for (const auto& row : rows) {
    out.moments += row.count;
    auto span = WallClock::span(row.day);
    if (!span) continue;
    for (const auto& p : dayHoursByApp(span->start, span->end)) {
      out.yourWorkSeconds += p.active;
      out.aiWorkSeconds += p.unattended;
    }
  }
  out.meetings = meetingCount();
  out.storageBytes = storageBytes();
  out.cpuMs = 0;
  out.cpuWallMs = 0;
  return out;
}

AttentionLedger DataReader::dayAttention(Instant start, Instant end) {
  std::vector<std::pair<Instant, Instant>> calls;
  for (const auto& m : meetings(start, end))
    calls.emplace_back(std::max(m.start, start), std::min(m.end, end));
  return AttentionLedger::compute(attentionSamples(start, end), end, calls);
}

WebLedger DataReader::dayWeb(Instant start, Instant end) { return WebLedger::compute(attentionSamples(start, end), end); }

DayStretches DataReader::dayStretches(Instant start, Instant end) {
  auto samples = daySamples(start, end);
  const PresenceSpan span{start, end};
  DayStretches out;
  auto all = StretchMath::focusStretches(samples, Config::Dwell::focusGapSeconds, span);
  out.runCount = static_cast<std::int64_t>(all.size());
  if (all.size() > static_cast<std::size_t>(Config::Dwell::maxFocusRunsReturned))
    all.resize(static_cast<std::size_t>(Config::Dwell::maxFocusRunsReturned));
  out.focus = std::move(all);
  out.sitting = StretchMath::sittingStretch(samples, Config::Dwell::sittingGapSeconds, span);
  return out;
}

std::optional<DistChapter> DataReader::longestChapterBySpan(Instant start, Instant end) {
  std::optional<DistChapter> best;
  for (auto& c : chaptersInSpan(start, end)) {
    if (!best || c.end.seconds - c.start.seconds > best->end.seconds - best->start.seconds) best = std::move(c);
  }
  return best;
}

std::vector<std::pair<DistChapter, std::int64_t>> DataReader::topSessionsByAttended(Instant start, Instant end,
                                                                                    std::int64_t cap) {
  std::vector<std::pair<DistChapter, std::int64_t>> out;
  for (auto& c : chaptersInSpan(start, end)) {
    std::int64_t attended = 0;
    for (const auto& m : chapterMoments(c.id)) attended += m.dwell;
    out.emplace_back(std::move(c), attended);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    if (a.first.start != b.first.start) return a.first.start < b.first.start;
    return a.first.id < b.first.id;
  });
  if (cap < static_cast<std::int64_t>(out.size())) out.resize(static_cast<std::size_t>(std::max<std::int64_t>(cap, 0)));
  return out;
}

}  // namespace quorvan::engine
