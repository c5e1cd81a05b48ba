// The day-accounting operations every store has, built on the store contract's reads.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/AttentionLedger.h"
#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/HoursCube.h"
#include "QuorvanEngine/Data/MeetingPresence.h"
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
  return AttentionLedger::compute(attentionSamples(start, end), end, MeetingPresence::callsIn(*this, start, end));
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

// ---- a day's calls in its presence (MeetingPresence) ----
namespace {

using CallSpan = std::pair<double, double>;

std::vector<CallSpan> mergedCallSpans(std::vector<CallSpan> spans) {
  std::sort(spans.begin(), spans.end());
  std::vector<CallSpan> out;
  for (const auto& s : spans) {
    if (s.second <= s.first) continue;
    if (!out.empty() && s.first <= out.back().second) {
      out.back().second = std::max(out.back().second, s.second);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

double callOverlap(const AppPresence& row, const CallSpan& call) {
  double total = 0;
  for (const auto& i : row.intervals)
    total += std::max(0.0, std::min(call.second, i.end.seconds) - std::max(call.first, i.start.seconds));
  return total;
}

bool callAppWithPeople(const AppPresence& row) {
  return AttentionLedger::classify(row.app, row.bundleID, std::nullopt, false) == AttentionBucket::humans;
}

}  // namespace

std::vector<std::pair<Instant, Instant>> MeetingPresence::callsIn(DataReader& reader, Instant start, Instant end) {
  std::vector<std::pair<Instant, Instant>> calls;
  for (const auto& m : reader.meetings(Instant(start.seconds - lookBack), end))
    if (m.end > start) calls.emplace_back(std::max(m.start, start), std::min(m.end, end));
  return calls;
}

void MeetingPresence::fold(std::vector<AppPresence>& rows, const std::vector<std::pair<Instant, Instant>>& calls) {
  std::vector<CallSpan> spans;
  for (const auto& [a, b] : calls) spans.emplace_back(a.seconds, b.seconds);
  for (const auto& call : mergedCallSpans(std::move(spans))) {
    // The call's time some app was attended in is that app's already.
    std::vector<CallSpan> attended;
    for (const auto& row : rows)
      for (const auto& i : row.intervals)
        if (i.kind == PresenceKind::attended)
          attended.emplace_back(std::max(call.first, i.start.seconds), std::min(call.second, i.end.seconds));
    std::vector<CallSpan> gaps;
    double at = call.first;
    for (const auto& c : mergedCallSpans(std::move(attended))) {
      if (c.first > at) gaps.emplace_back(at, c.first);
      at = std::max(at, c.second);
    }
    if (at < call.second) gaps.emplace_back(at, call.second);
    std::int64_t seconds = 0;
    for (const auto& g : gaps) seconds += roundedSeconds(g.second - g.first);
    if (seconds <= 0) continue;

    AppPresence* host = nullptr;
    double best = 0;
    for (const bool people : {true, false}) {
      for (auto& row : rows) {
        if (people && !callAppWithPeople(row)) continue;
        const double seen = callOverlap(row, call);
        if (seen > best) {
          best = seen;
          host = &row;
        }
      }
      if (host) break;
    }
    if (!host) {
      const auto own = std::find_if(rows.begin(), rows.end(), [](const AppPresence& r) { return r.app == callRow; });
      if (own != rows.end()) {
        host = &*own;
      } else {
        rows.push_back(AppPresence{std::string(callRow), std::nullopt, 0, 0, 0, {}});
        host = &rows.back();
      }
    }
    for (const auto& g : gaps) host->intervals.push_back({Instant(g.first), Instant(g.second), PresenceKind::attended});
    std::sort(host->intervals.begin(), host->intervals.end(),
              [](const PresenceInterval& x, const PresenceInterval& y) { return x.start < y.start; });
    host->attended += seconds;
    host->active += seconds;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const AppPresence& x, const AppPresence& y) { return x.active > y.active; });
}

}  // namespace quorvan::engine
