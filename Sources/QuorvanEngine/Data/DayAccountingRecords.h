#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/AllTimeTotals.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"
#include "QuorvanEngine/Moment/Moment.h"

namespace quorvan::engine {

struct PresenceSample {
  Instant at;
  std::string app;
  std::optional<std::string> bundleID;
  std::int64_t dwellAttended = 0;
  std::int64_t dwellAI = 0;
  std::int64_t dwellActive = 0;
  FocusState focusState = FocusState::focused;
  std::string title;
  std::optional<std::string> session;
  std::optional<std::string> meeting;
  friend bool operator==(const PresenceSample&, const PresenceSample&) = default;
};

enum class PresenceKind { attended, unattended };

// The stretch of time a day-accounting question is about, from `start` to `end`.
struct PresenceSpan {
  Instant start;
  Instant end;
  friend bool operator==(const PresenceSpan&, const PresenceSpan&) = default;
};

// Seconds taken from two instants are rounded to the nearest whole second, halves away
// from zero.
std::int64_t roundedSeconds(double seconds);

struct PresenceInterval {
  Instant start;
  Instant end;
  PresenceKind kind = PresenceKind::attended;
  std::int64_t seconds() const { return roundedSeconds(end.seconds - start.seconds); }
  friend bool operator==(const PresenceInterval&, const PresenceInterval&) = default;
};

struct AppPresence {
  std::string app;
  std::optional<std::string> bundleID;
  std::int64_t attended = 0;
  std::int64_t unattended = 0;
  std::int64_t active = 0;
  std::vector<PresenceInterval> intervals;
  friend bool operator==(const AppPresence&, const AppPresence&) = default;
};

struct HourSplit {
  std::int64_t total = 0;
  std::vector<std::int64_t> byHour = std::vector<std::int64_t>(24, 0);
  friend bool operator==(const HourSplit&, const HourSplit&) = default;
};

struct AppHours {
  std::string id;
  std::string name;
  HourSplit attended;
  HourSplit unattended;
  std::int64_t active = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("active", s.active);
    f("attended", s.attended);
    f("id", s.id);
    f("name", s.name);
    f("unattended", s.unattended);
  }
  friend bool operator==(const AppHours&, const AppHours&) = default;
};

// The hours of a span of days: totals, the days merged per app, and one total per day.
struct SpanHours {
  struct DayTotal {
    std::string day;  // "yyyy-MM-dd"
    std::int64_t attended = 0;
    std::int64_t unattended = 0;
    std::int64_t active = 0;
    friend bool operator==(const DayTotal&, const DayTotal&) = default;
  };
  std::int64_t attended = 0;
  std::int64_t unattended = 0;
  std::int64_t active = 0;
  std::vector<AppHours> apps;
  std::vector<DayTotal> days;
  friend bool operator==(const SpanHours&, const SpanHours&) = default;
};

// JSON of the settled day cube bank: {"active","attended","id","name","unattended"},
// each split {"byHour","total"} with exactly 24 buckets.
void toJson(Json& out, const HourSplit& v);
void fromJson(const JsonIn& in, HourSplit& v);

struct AttentionSample {
  Instant at;
  std::string app;
  std::optional<std::string> bundleID;
  std::optional<std::string> url;
  std::int64_t seconds = 0;
  bool focused = false;
  bool aiProc = false;
  friend bool operator==(const AttentionSample&, const AttentionSample&) = default;
};

}  // namespace quorvan::engine

template <>
struct quorvan::json::EnumTexts<quorvan::engine::PresenceKind> {
  using E = quorvan::engine::PresenceKind;
  static constexpr std::string_view typeName = "PresenceKind";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{
      {{E::attended, "attended"}, {E::unattended, "unattended"}}};
};
