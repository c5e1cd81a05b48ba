#include "QuorvanDaemon/Gateway/Reads/DayReads.h"

#include "QuorvanEngine/Data/AttentionLedger.h"
#include "QuorvanEngine/Data/MeetingPresence.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon::DayReads {

namespace {

struct ResolvedDay {
  std::string day;
  engine::DaySpan span;
};

std::optional<ResolvedDay> resolve(const std::string& text, engine::Instant now) {
  auto day = engine::WallClock::resolveDay(text, now);
  if (!day) return std::nullopt;
  auto span = engine::WallClock::span(*day);
  if (!span) return std::nullopt;
  return ResolvedDay{*day, *span};
}

std::vector<wire::DayStretchReport::AppSlice> slices(const std::vector<engine::AppSeconds>& apps) {
  std::vector<wire::DayStretchReport::AppSlice> out;
  for (const auto& a : apps) out.push_back({a.app, a.seconds});
  return out;
}

}  // namespace

std::string unrecognizedDay(const std::string& text) {
  return "unrecognized day '" + text + "' — use YYYY-MM-DD, today, or yesterday";
}

wire::GatewayResponse dayHoursByApp(engine::DataReader& reader, const std::string& day,
                                    const std::optional<std::string>& app, engine::Instant now) {
  auto resolved = resolve(day, now);
  if (!resolved) return wire::GatewayResponse::failure(unrecognizedDay(day));
  wire::DayPresence presence;
  presence.day = resolved->day;
  auto rows = reader.dayHoursByApp(resolved->span.start, resolved->span.end);
  // The day's calls count in it, and in the app that hosted each, once.
  std::vector<std::pair<engine::Instant, engine::Instant>> calls;
  try {
    calls = engine::MeetingPresence::callsIn(reader, resolved->span.start, resolved->span.end);
  } catch (const std::exception&) {
    calls.clear();  // the presence is still served, without the calls
  }
  engine::MeetingPresence::fold(rows, calls);
  for (const auto& a : rows) {
    // The product's own windows are never the user's work: what an earlier version kept
    // of them stays out of the list.
    if (engine::Instance::isOwnAppName(a.bundleID.value_or("")) || engine::Instance::isOwnAppName(a.app)) continue;
    wire::DayPresence::App row;
    row.app = a.app;
    row.attended = a.attended;
    row.unattended = a.unattended;
    row.active = a.active;
    row.isBrowser = engine::BrowserApps::isBrowser(a.bundleID.value_or(a.app), a.app);
    for (const auto& i : a.intervals)
      row.intervals.push_back({i.start.seconds, i.end.seconds,
                               i.kind == engine::PresenceKind::unattended ? "unattended" : "attended"});
    presence.active += a.active;
    presence.apps.push_back(std::move(row));
  }
  return wire::reply::Presence{std::move(presence), app};
}

wire::GatewayResponse spanHoursByApp(engine::DataReader& reader, const std::string& from, const std::string& to,
                                     engine::Instant now) {
  auto first = resolve(from, now);
  if (!first) return wire::GatewayResponse::failure(unrecognizedDay(from));
  auto last = resolve(to, now);
  if (!last) return wire::GatewayResponse::failure(unrecognizedDay(to));
  auto hours = reader.spanHoursByApp(first->day, last->day, engine::SystemTimeZone::currentId(), now);
  if (!hours)
    return wire::GatewayResponse::failure("bad span " + first->day + "…" + last->day +
                                          " — from must not follow to, and a span is at most a year");
  wire::SpanHoursReport report;
  report.from = first->day;
  report.to = last->day;
  report.attended = hours->attended;
  report.unattended = hours->unattended;
  report.active = hours->active;
  for (const auto& a : hours->apps) report.apps.push_back({a.name, a.attended.total, a.unattended.total, a.active});
  for (const auto& d : hours->days) report.days.push_back({d.day, d.attended, d.unattended});
  return wire::reply::SpanHours{std::move(report)};
}

wire::GatewayResponse dayStretches(engine::DataReader& reader, const std::string& day, engine::Instant now) {
  auto resolved = resolve(day, now);
  if (!resolved) return wire::GatewayResponse::failure(unrecognizedDay(day));
  auto stretches = reader.dayStretches(resolved->span.start, resolved->span.end);
  wire::DayStretchReport report;
  report.day = resolved->day;
  for (const auto& run : stretches.focus)
    report.focus.push_back({run.start.seconds, run.end.seconds, run.seconds, slices(run.apps)});
  report.runCount = stretches.runCount;
  if (stretches.sitting) {
    const auto& s = *stretches.sitting;
    report.sitting = wire::DayStretchReport::Sitting{s.seconds, s.startedAt.seconds, s.endedAt.seconds, slices(s.apps)};
  }
  return wire::reply::Stretches{std::move(report)};
}

wire::GatewayResponse dayWeb(engine::DataReader& reader, const std::string& day, engine::Instant now) {
  auto resolved = resolve(day, now);
  if (!resolved) return wire::GatewayResponse::failure(unrecognizedDay(day));
  auto ledger = reader.dayWeb(resolved->span.start, resolved->span.end);
  wire::WebReport report;
  report.day = resolved->day;
  report.browserSeconds = ledger.browserSeconds;
  for (const auto& site : ledger.sites) report.sites.push_back({site.domain, site.seconds});
  return wire::reply::Web{std::move(report)};
}

}  // namespace quorvan::daemon::DayReads
