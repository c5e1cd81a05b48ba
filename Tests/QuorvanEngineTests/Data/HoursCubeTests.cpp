#include <gtest/gtest.h>

#include "QuorvanEngine/Data/HoursCube.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/LocalCalendar.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngineTests/Data/FakeStore.h"

namespace quorvan::engine {
namespace {

double local(int y, int mo, int d, int h, int mi, double s, const std::string& zone) {
  return *LocalCalendar::instant(y, mo, d, h, mi, 0, zone) + s;
}

AppPresence row(std::vector<PresenceInterval> intervals, std::optional<std::string> bundle = std::nullopt) {
  return AppPresence{.app = "Editor", .bundleID = bundle, .active = 7, .intervals = std::move(intervals)};
}

TEST(HoursCubeDay, SpreadsOverClockHoursAndKeepsTheRoundedTotal) {
  const std::string z = "Europe/Berlin";
  auto cube = HoursCube::day(
      {row({{Instant(local(2024, 5, 1, 10, 40, 0, z)), Instant(local(2024, 5, 1, 12, 20, 0, z)), PresenceKind::attended},
            {Instant(local(2024, 5, 1, 10, 59, 59.6, z)), Instant(local(2024, 5, 1, 11, 0, 0.9, z)),
             PresenceKind::unattended},
            {Instant(local(2024, 5, 1, 9, 0, 0, z)), Instant(local(2024, 5, 1, 9, 0, 0, z)), PresenceKind::attended}})},
      z);
  ASSERT_EQ(cube.size(), 1u);
  EXPECT_EQ(cube[0].id, "Editor");
  EXPECT_EQ(cube[0].name, "Editor");
  EXPECT_EQ(cube[0].active, 7);
  EXPECT_EQ(cube[0].attended.total, 6000);
  EXPECT_EQ(cube[0].attended.byHour[10], 1200);
  EXPECT_EQ(cube[0].attended.byHour[11], 3600);
  EXPECT_EQ(cube[0].attended.byHour[12], 1200);
  EXPECT_EQ(cube[0].attended.byHour[9], 0);
  EXPECT_EQ(cube[0].unattended.byHour[10], 0);
  EXPECT_EQ(cube[0].unattended.byHour[11], 1);
  EXPECT_EQ(cube[0].unattended.total, 1);
}

TEST(HoursCubeDay, RepeatedClockHourCollectsBothPasses) {
  const std::string z = "Europe/Berlin";  // 2024-10-27: 03:00 CEST becomes 02:00 CET
  double start = local(2024, 10, 27, 1, 30, 0, z);
  auto cube = HoursCube::day({row({{Instant(start), Instant(start + 3 * 3600), PresenceKind::attended}}, "com.ed")}, z);
  EXPECT_EQ(cube[0].id, "com.ed");
  EXPECT_EQ(cube[0].attended.byHour[1], 1800);
  EXPECT_EQ(cube[0].attended.byHour[2], 7200);
  EXPECT_EQ(cube[0].attended.byHour[3], 1800);
  EXPECT_EQ(cube[0].attended.total, 10800);
}

TEST(HoursCubeCoding, SortedKeysAndTwentyFourBuckets) {
  AppHours h{.id = "a", .name = "A", .active = 3};
  EXPECT_EQ(json::dump(json::encode(h)).substr(0, 32), R"({"active":3,"attended":{"byHour")");
  EXPECT_EQ(json::decodeText<AppHours>(json::encodeText(h)), h);
  Json j = json::encode(h);
  j["attended"]["byHour"].erase(0);
  try {
    json::decodeText<AppHours>(json::dump(j));
    ADD_FAILURE();
  } catch (const json::DecodeError& e) {
    EXPECT_EQ(e.description(), "byHour must carry exactly 24 buckets");
  }
}

TEST(SettledDayCubeDefault, CubesThePresenceOfTheDaySpan) {
  struct Reader : testing::FakeDataStore {
    std::optional<std::pair<Instant, Instant>> asked;
    std::vector<AppPresence> dayHoursByApp(Instant from, Instant to) override {
      asked = {from, to};
      return {AppPresence{.app = "X", .active = 5}};
    }
  };
  SystemTimeZone::ScopedOverride zone("UTC");
  Reader r;
  EXPECT_TRUE(r.settledDayCube("2024/05/01", "UTC").empty());
  EXPECT_FALSE(r.asked);
  auto cube = r.settledDayCube("2024-05-01", "UTC");
  ASSERT_EQ(cube.size(), 1u);
  EXPECT_EQ(cube[0].active, 5);
  ASSERT_TRUE(r.asked);
  EXPECT_EQ(r.asked->first, WallClock::span("2024-05-01")->start);
}

}  // namespace
}  // namespace quorvan::engine
