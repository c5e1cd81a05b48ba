#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Data/HoursCube.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Data/PresenceMath.h"
#include "QuorvanEngineTests/Data/PresenceFixtures.h"
#include "QuorvanFoundations/LocalCalendar.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::engine {
namespace {

using testing::agent;
using testing::sample;
using Intervals = PresenceMath::Intervals;

const PresenceSpan kDay{Instant(0), Instant(86400)};

PresenceInterval iv(double s, double e, PresenceKind k = PresenceKind::attended) { return {Instant(s), Instant(e), k}; }

// One expected row: app, attended, unattended, active.
struct PresenceRow {
  std::string app;
  std::int64_t attended, unattended, active;
  friend bool operator==(const PresenceRow&, const PresenceRow&) = default;
};

std::vector<PresenceRow> summary(const std::vector<AppPresence>& rows) {
  std::vector<PresenceRow> out;
  for (const auto& r : rows) {
    out.push_back({r.app, r.attended, r.unattended, r.active});
    std::int64_t a = 0, u = 0;
    for (const auto& i : r.intervals) (i.kind == PresenceKind::attended ? a : u) += i.seconds();
    EXPECT_EQ(a, r.attended) << r.app << ": attended must equal its intervals";
    EXPECT_EQ(u, r.unattended) << r.app << ": unattended must equal its intervals";
  }
  return out;
}

void PrintTo(const PresenceRow& r, std::ostream* os) {
  *os << "{" << r.app << " " << r.attended << "/" << r.unattended << "/" << r.active << "}";
}

TEST(PresenceMathAlgebra, SubtractIntersectAndUnion) {
  EXPECT_EQ(PresenceMath::subtract({iv(0, 100)}, {iv(10, 20), iv(50, 60)}), (Intervals{iv(0, 10), iv(20, 50), iv(60, 100)}));
  EXPECT_EQ(PresenceMath::subtract({iv(0, 100)}, {}), (Intervals{iv(0, 100)}));
  EXPECT_EQ(PresenceMath::intersect({iv(0, 10)}, {iv(5, 15), iv(8, 20)}, PresenceKind::unattended),
            (Intervals{iv(5, 10, PresenceKind::unattended), iv(8, 10, PresenceKind::unattended)}));
  EXPECT_TRUE(PresenceMath::intersect({}, {iv(0, 1)}, PresenceKind::attended).empty());
  // Touching intervals merge; the cover is clipped to the span and always unattended.
  EXPECT_EQ(PresenceMath::unionOf({iv(50, 80), iv(0, 50), iv(90, 200)}, {Instant(10), Instant(100)}),
            (Intervals{iv(10, 80, PresenceKind::unattended), iv(90, 100, PresenceKind::unattended)}));
}

TEST(PresenceMathAlgebra, BackgroundSightingsStandForTheMinuteBefore) {
  using F = FocusState;
  auto u = [](std::vector<double> ats) {
    std::vector<PresenceSample> s;
    for (double a : ats) s.push_back(sample(a, "Mail", F::background));
    return PresenceMath::unattended(s, kDay);
  };
  EXPECT_EQ(u({1000, 1120}), (Intervals{iv(940, 1120, PresenceKind::unattended)}));
  EXPECT_EQ(u({1121, 1000}), (Intervals{iv(940, 1000, PresenceKind::unattended), iv(1061, 1121, PresenceKind::unattended)}));
  // The AI stretch of a focused moment follows its attended part.
  auto s = sample(100, "Term", F::focused, 50);
  s.dwellAI = 30;
  EXPECT_EQ(PresenceMath::focusedAI({s}, kDay), (Intervals{iv(150, 180, PresenceKind::unattended)}));
}

struct ComputeCase {
  const char* name;
  std::vector<PresenceSample> samples;
  PresenceSpan span;
  std::vector<PresenceRow> rows;
};

PresenceSample withSession(PresenceSample s, std::string id) {
  s.session = std::move(id);
  return s;
}
PresenceSample withAI(PresenceSample s, std::int64_t ai) {
  s.dwellAI = ai;
  return s;
}

TEST(PresenceMathCompute, HandComputedDays) {
  using F = FocusState;
  const std::vector<ComputeCase> cases = {
      {"no samples", {}, kDay, {}},
      {"overlapping focused samples merge; active is summed per sample",
       {sample(1000, "Editor", F::focused, 300, 200), sample(1200, "Editor", F::focused, 300, 250)},
       kDay,
       {{"Editor", 500, 0, 450}}},
      {"touching stretches merge; zero attended adds nothing",
       {sample(0, "Editor", F::focused, 100, 0), sample(100, "Editor", F::focused, 100, 0),
        sample(500, "Editor", F::focused, 0, 9)},
       kDay,
       {{"Editor", 200, 0, 9}}},
      {"a sample crossing the span's end is cut there, active too",
       {sample(86100, "Editor", F::focused, 600, 600)},
       kDay,
       {{"Editor", 300, 0, 300}}},
      {"background sightings: 120 s apart join, further apart split",
       {sample(1000, "Mail", F::background, 0, 1), sample(1100, "Mail", F::background),
        sample(1300, "Mail", F::background)},
       kDay,
       {{"Mail", 0, 220, 1}}},
      {"background covered by attended time is not unattended",
       {sample(1000, "Mail", F::focused, 600), sample(1300, "Mail", F::background),
        sample(1700, "Mail", F::background)},
       kDay,
       {{"Mail", 600, 60, 0}}},
      {"a live sample gives a row without intervals",
       {sample(10, "Editor", F::live, 40, 30)},
       kDay,
       {{"Editor", 0, 0, 30}}},
      {"equal totals are ordered by name; larger first",
       {sample(0, "Zed", F::focused, 100), sample(200, "Atom", F::focused, 100),
        sample(400, "Vim", F::focused, 101)},
       kDay,
       {{"Vim", 101, 0, 0}, {"Atom", 100, 0, 0}, {"Zed", 100, 0, 0}}},
      {"focused AI time counts as the app's unattended time",
       {withAI(sample(0, "Term", F::focused, 100, 100), 50)},
       kDay,
       {{"Term", 100, 50, 100}}},
      {"AI alone: the agent's app gets its unattended time; a background app it "
       "overlaps loses it and, with nothing else, is not listed",
       {sample(1300, "Mail", F::background), agent(1000, "claude", "s1", 600)},
       kDay,
       {{"Claude Code", 0, 600, 0}}},
      {"AI alone: a background app with active seconds stays listed with zero",
       {sample(1300, "Mail", F::background, 0, 5), agent(1000, "claude", "s1", 600)},
       kDay,
       {{"Claude Code", 0, 600, 0}, {"Mail", 0, 0, 5}}},
      {"AI alone: a tool outside the screen-stamped set adds nothing",
       {sample(1300, "Mail", F::background), agent(1000, "opencode", "s1", 600, "OpenCode")},
       kDay,
       {{"Mail", 0, 60, 0}}},
      {"AI alone: a session the user watched adds nothing",
       {withSession(sample(1000, "Terminal", F::focused, 600), "s1"), agent(1000, "claude", "s1", 600)},
       kDay,
       {{"Terminal", 600, 0, 0}}},
      {"AI alone: only the unwatched part of the session counts",
       {withSession(sample(1000, "Terminal", F::focused, 200), "s1"), agent(1000, "claude", "s1", 600)},
       kDay,
       {{"Claude Code", 0, 400, 0}, {"Terminal", 200, 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(PresenceMath::compute(c.samples, c.span)), c.rows) << c.name;
}

TEST(PresenceMathCompute, AIAloneClaimsTheSessionsOwnBackgroundFirst) {
  using F = FocusState;
  // Two background apps overlap the same AI stretch. Notes sits in the session itself,
  // so the overlap is taken from Notes; it is taken once, so Mail keeps its minute.
  std::vector<PresenceSample> s = {withSession(sample(1300, "Notes", F::background, 0, 1), "s1"),
                                   withSession(sample(1360, "Notes", F::background, 0, 1), "s1"),
                                   sample(1330, "Mail", F::background, 0, 1), agent(1000, "claude", "s1", 600)};
  auto rows = PresenceMath::compute(s, kDay);
  EXPECT_EQ(summary(rows), (std::vector<PresenceRow>{{"Claude Code", 0, 600, 0}, {"Mail", 0, 60, 1}, {"Notes", 0, 0, 2}}));
  EXPECT_EQ(rows[0].bundleID, TranscriptIdentity::pseudoBundle("claude"));
  EXPECT_EQ(rows[1].intervals, (Intervals{iv(1270, 1330, PresenceKind::unattended)}));
  EXPECT_TRUE(rows[2].intervals.empty());
}

class PresenceCalls : public ::testing::Test {
 protected:
  testing::ZoomRegistered zoom_;
};

PresenceSample zoom(double at, const std::string& title, FocusState state, std::int64_t attended = 0) {
  PresenceSample s = sample(at, "zoom.us", state, attended);
  s.bundleID = "us.zoom.xos";
  s.title = title;
  return s;
}
PresenceSample tagged(PresenceSample s, std::string meeting) {
  s.meeting = std::move(meeting);
  return s;
}

TEST_F(PresenceCalls, AnchorsMakeTheCallAppsTime) {
  using F = FocusState;
  const double ten = 36000;
  const std::vector<ComputeCase> cases = {
      {"background anchor: the minute before it", {zoom(ten, "Zoom Meeting  ", F::background)}, kDay, {{"zoom.us", 60, 0, 0}}},
      {"focused anchor reaches its attended end", {zoom(ten, "zoom meeting", F::focused, 300)}, kDay,
       {{"zoom.us", 360, 0, 0}}},
      {"fragment in any case is an anchor",
       {zoom(ten, "Zoom: SELECT A WINDOW OR AN APPLICATION to share", F::background)}, kDay, {{"zoom.us", 60, 0, 0}}},
      {"a title that only looks like one is no anchor", {zoom(ten, "Zoom Meeting ID 123", F::focused, 300)}, kDay,
       {{"zoom.us", 0, 0, 0}}},
      {"sightings 599 s apart form one run", {zoom(ten, "Zoom Meeting", F::background),
                                              zoom(ten + 599, "Zoom Meeting", F::background)},
       kDay, {{"zoom.us", 659, 0, 0}}},
      {"601 s apart: two runs", {zoom(ten, "Zoom Meeting", F::background),
                                 zoom(ten + 601, "Zoom Meeting", F::background)},
       kDay, {{"zoom.us", 120, 0, 0}}},
      {"two runs that meet after the minute's shift merge",
       {zoom(ten, "Zoom Meeting", F::focused, 541), zoom(ten + 601, "Zoom Meeting", F::background)}, kDay,
       {{"zoom.us", 661, 0, 0}}},
      {"a moment tagged with the meeting extends the call and keeps its own row",
       {zoom(ten, "Zoom Meeting", F::background), tagged(sample(ten + 1000, "Editor", F::focused, 100), "meeting:zoom:8841")},
       kDay, {{"zoom.us", 220, 0, 0}, {"Editor", 100, 0, 0}}},
      {"tagged moments alone make a tag-only row",
       {tagged(sample(ten, "Editor", F::focused, 100), "meeting:zoom:8841")}, kDay,
       {{"zoom.us", 160, 0, 0}, {"Editor", 100, 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(PresenceMath::compute(c.samples, c.span)), c.rows) << c.name;
  auto tagOnly = PresenceMath::compute({tagged(sample(ten, "Editor", F::focused, 100), "meeting:zoom:1")}, kDay);
  EXPECT_EQ(tagOnly[0].bundleID, std::optional<std::string>("us.zoom.xos"));
}

TEST_F(PresenceCalls, ACallAppWithoutAnchorsIsTraced) {
  quorvan::testing::TempDir dir;
  Trace::redirect((dir / "trace.log").string(), (dir / "quorvan.log").string());
  Trace::setEnabled(true);
  auto rows = PresenceMath::compute({zoom(100, "Settings", FocusState::focused, 30), zoom(200, "Chat", FocusState::background)}, kDay);
  std::string trace = quorvan::testing::readFile(dir / "trace.log");
  Trace::setEnabled(false);
  EXPECT_EQ(summary(rows), (std::vector<PresenceRow>{{"zoom.us", 0, 0, 0}}));
  EXPECT_NE(trace.find("quorvan [presence] call app zoom.us: 2 sighting(s), 0 meeting anchors — check PresencePolicy "
                       "anchor rules\n"),
            std::string::npos)
      << trace;
}

TEST(PresencePolicyRules, TagAppsAndTables) {
  EXPECT_EQ(PresencePolicy::meetingTagApp("meeting:zoom:8841"), std::optional<std::string>("zoom"));
  EXPECT_EQ(PresencePolicy::meetingTagApp("meeting:zoom:a:b"), std::optional<std::string>("zoom"));
  EXPECT_EQ(PresencePolicy::meetingTagApp("meeting:zoom"), std::nullopt);
  EXPECT_EQ(PresencePolicy::meetingTagApp("run:zoom:8841"), std::nullopt);
  EXPECT_EQ(PresencePolicy::meetingTagApp("meeting::zoom:1"), std::optional<std::string>("zoom"));
  // With no platform registered nothing is a call app.
  EXPECT_FALSE(PresencePolicy::isCall("zoom.us", std::nullopt));
  testing::ZoomRegistered zoom;
  EXPECT_TRUE(PresencePolicy::isCall("Zoom.US", std::nullopt));
  EXPECT_TRUE(PresencePolicy::isCall("x", std::optional<std::string>("US.ZOOM.XOS")));
  EXPECT_FALSE(PresencePolicy::table().isMeetingAnchor("Editor", std::nullopt, "Zoom Meeting"));
}

// Whole local days, 23 and 25 hours long where the clocks change, spread into hours.
TEST(PresenceMathDays, ClockChangeDaysThroughTheHoursCube) {
  const std::string z = "Europe/Berlin";
  SystemTimeZone::ScopedOverride pin(z);
  struct Case {
    const char* day;
    int hour, minute;
    std::int64_t attended;
    std::int64_t total;                                   // attended seconds inside the day
    std::vector<std::pair<int, std::int64_t>> hours;      // non-zero hour entries
  };
  const std::vector<Case> cases = {
      {"2026-03-29", 0, 0, 86400, 82800, {{0, 3600}, {1, 3600}, {3, 3600}, {23, 3600}}},  // 23 hours
      {"2026-03-29", 1, 30, 3600, 3600, {{1, 1800}, {3, 1800}}},
      {"2026-10-25", 0, 0, 100000, 90000, {{0, 3600}, {1, 3600}, {2, 7200}, {3, 3600}, {23, 3600}}},  // 25 hours
      {"2026-10-25", 1, 30, 10800, 10800, {{1, 1800}, {2, 7200}, {3, 1800}}},
      {"2026-06-10", 23, 30, 3600, 1800, {{23, 1800}}},  // crosses midnight: the rest is tomorrow's
  };
  for (const auto& c : cases) {
    auto span = WallClock::span(c.day);
    ASSERT_TRUE(span);
    int y = std::stoi(std::string(c.day).substr(0, 4)), mo = std::stoi(std::string(c.day).substr(5, 2)),
        d = std::stoi(std::string(c.day).substr(8, 2));
    double at = *LocalCalendar::instant(y, mo, d, c.hour, c.minute, 0, z);
    auto rows = PresenceMath::compute({sample(at, "Editor", FocusState::focused, c.attended)},
                                      PresenceSpan{span->start, span->end});
    ASSERT_EQ(rows.size(), 1u) << c.day;
    // The span ends just below the next midnight: the last fraction of a second rounds away.
    EXPECT_EQ(rows[0].attended, c.total) << c.day << " " << c.hour;
    auto cube = HoursCube::day(rows, z);
    EXPECT_EQ(cube[0].attended.total, c.total) << c.day;
    std::vector<std::int64_t> expected(24, 0);
    for (auto [h, n] : c.hours) expected[static_cast<std::size_t>(h)] = n;
    if (c.attended > 80000) {
      for (int h = 4; h < 23; ++h) expected[static_cast<std::size_t>(h)] = 3600;
    }
    EXPECT_EQ(cube[0].attended.byHour, expected) << c.day << " " << c.hour;
  }
}

}  // namespace
}  // namespace quorvan::engine
