// Banked day cubes: computed once per settled day and fingerprint, read back while the
// day's moments stay the same, recomputed when they change, and kept per zone.
#include <atomic>
#include <memory>

#include "QuorvanEngine/Data/HoursCube.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngineStore/Timeline/DayCubes.h"
#include "QuorvanEngineStoreTests/Timeline/TimelineStoreFixture.h"

namespace quorvan::testing {
namespace {

using engine::Instant;

class DayCubes : public TimelineStoreTest {
 protected:
  DayCubes() : zone_("Europe/Berlin") {}
  double dayStart(const std::string& day) { return engine::WallClock::span(day)->start.seconds; }
  std::pair<std::int64_t, std::int64_t> stats() { return store().dayCubeStats().snapshot(); }
  std::int64_t bankedRows() { return scalar<std::int64_t>("SELECT COUNT(*) FROM day_hours").value_or(-1); }
  engine::SystemTimeZone::ScopedOverride zone_;
};

TEST_F(DayCubes, ASettledDayIsComputedOnceThenReadBack) {
  auto m = moment(1, dayStart("2026-06-10") + 9 * 3600);
  m.dwellAttended = 1800;
  store().append(m);
  auto first = store().settledDayCube("2026-06-10", "Europe/Berlin");
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{0}, std::int64_t{1}));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].attended.total, 1800);
  EXPECT_EQ(first[0].attended.byHour[9], 1800);
  auto second = store().settledDayCube("2026-06-10", "Europe/Berlin");
  EXPECT_EQ(second, first);
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  EXPECT_EQ(scalar<std::string>("SELECT cube FROM day_hours").value_or("").substr(0, 12), "[{\"active\":0");
}

TEST_F(DayCubes, ChangingAMomentOfTheDayForcesARecompute) {
  auto start = dayStart("2026-06-10");
  store().append(moment(1, start + 3600));
  store().settledDayCube("2026-06-10", "Europe/Berlin");
  store().stampDwell(1, 99, 0, 0, false);
  auto cube = store().settledDayCube("2026-06-10", "Europe/Berlin");
  EXPECT_EQ(stats().second, 2);
  EXPECT_EQ(cube[0].attended.total, 99);
  store().append(moment(2, start + 7200));
  store().settledDayCube("2026-06-10", "Europe/Berlin");
  EXPECT_EQ(stats().second, 3);
  // A moment of another day leaves the fingerprint alone.
  store().append(moment(3, start + 86400 + 10));
  store().settledDayCube("2026-06-10", "Europe/Berlin");
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{1}, std::int64_t{3}));
  EXPECT_EQ(bankedRows(), 1);
}

TEST_F(DayCubes, EachZoneBanksItsOwnRow) {
  store().append(moment(1, dayStart("2026-06-10") + 3600));
  auto berlin = store().settledDayCube("2026-06-10", "Europe/Berlin");
  auto tokyo = store().settledDayCube("2026-06-10", "Asia/Tokyo");
  EXPECT_EQ(bankedRows(), 2);
  // 01:00 in Berlin is 08:00 in Tokyo.
  EXPECT_EQ(berlin[0].attended.byHour[1], 10);
  EXPECT_EQ(tokyo[0].attended.byHour[8], 10);
}

TEST_F(DayCubes, EmptyDaysAndBadDayTexts) {
  EXPECT_TRUE(store().settledDayCube("", "Europe/Berlin").empty());
  EXPECT_TRUE(store().settledDayCube("2026-13-45", "Europe/Berlin").empty());
  EXPECT_EQ(bankedRows(), 0);
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_TRUE(store().settledDayCube("2026-06-09", "Europe/Berlin").empty());
  EXPECT_EQ(scalar<std::string>("SELECT moments || '/' || max_rev || ' ' || cube FROM day_hours"), "0/0 []");
  store().settledDayCube("2026-06-09", "Europe/Berlin");
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{1}, std::int64_t{1}));
}

TEST_F(DayCubes, ADamagedCubeCountsAsMissingAndIsReplaced) {
  store().append(moment(1, dayStart("2026-06-10") + 3600));
  auto good = store().settledDayCube("2026-06-10", "Europe/Berlin");
  std::string bad = store::DayCubeCoding::encode(good);
  auto at = bad.find("0,0,0]");
  ASSERT_NE(at, std::string::npos);
  bad.replace(at, 6, "0,0]");  // 23 buckets
  exec("UPDATE day_hours SET cube = ?", {bad});
  EXPECT_EQ(store().settledDayCube("2026-06-10", "Europe/Berlin"), good);
  EXPECT_EQ(stats().second, 2);
  EXPECT_EQ(store::DayCubeCoding::decode(*scalar<std::string>("SELECT cube FROM day_hours")), good);
}

TEST_F(DayCubes, ADayAcrossAClockChangeKeepsItsLateMoments) {
  // 2026-03-29 has 23 hours in Berlin: the clocks jump from 02:00 to 03:00.
  auto span = engine::WallClock::span("2026-03-29");
  ASSERT_TRUE(span);
  EXPECT_NEAR(span->end.seconds - span->start.seconds, 23 * 3600, 1);
  auto late = moment(1, span->end.seconds - 1800);  // 23:30 local
  late.dwellAttended = 600;
  store().append(late);
  store().append(moment(2, span->end.seconds + 10));  // already the next day
  EXPECT_EQ(store().dayFingerprint(span->start, span->end).moments, 1);
  auto cube = store().settledDayCube("2026-03-29", "Europe/Berlin");
  ASSERT_EQ(cube.size(), 1u);
  EXPECT_EQ(cube[0].attended.byHour[23], 600);
}

// A cube banked by an older arithmetic (before the bank recorded its revision) is not
// served: the store computes the day again and banks the new cube over it.
TEST_F(DayCubes, ACubeOfAnOlderArithmeticIsRecomputed) {
  auto start = dayStart("2026-06-10");
  auto a = moment(1, start + 9 * 3600);
  a.dwellAttended = 600;
  auto b = moment(2, start + 9 * 3600 + 300);  // overlaps the first: counted once now
  b.dwellAttended = 600;
  store().append(a);
  store().append(b);
  auto fresh = store().settledDayCube("2026-06-10", "Europe/Berlin");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].attended.total, 900);
  // Make the bank look like an older build's: the overlap counted twice, no revision.
  auto stale = fresh;
  stale[0].attended.total = 1200;
  stale[0].attended.byHour[9] = 1200;
  exec("UPDATE day_hours SET cube = ?, arith = 0", {store::DayCubeCoding::encode(stale)});
  EXPECT_EQ(store().settledDayCube("2026-06-10", "Europe/Berlin"), fresh);
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{0}, std::int64_t{2}));
  EXPECT_EQ(scalar<std::int64_t>("SELECT arith FROM day_hours"), engine::HoursCube::arithmeticRevision);
  EXPECT_EQ(store().settledDayCube("2026-06-10", "Europe/Berlin"), fresh);
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{1}, std::int64_t{2}));
}

TEST_F(DayCubes, TheUpgradeMarksCubesOfEarlierBuildsAsOlderArithmetic) {
  store().append(moment(1, dayStart("2026-06-10") + 3600));
  auto fresh = store().settledDayCube("2026-06-10", "Europe/Berlin");
  // A bank table as an earlier build made it, without the revision column.
  exec("ALTER TABLE day_hours DROP COLUMN arith");
  holder.store.reset();
  holder.store = std::make_unique<store::EncryptedDataStore>((dir() / "truth.db").string(), (dir() / "frames").string(),
                                                             std::string("test passphrase"));
  EXPECT_EQ(scalar<std::int64_t>("SELECT arith FROM day_hours"), 0);
  EXPECT_EQ(store().settledDayCube("2026-06-10", "Europe/Berlin"), fresh);
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{0}, std::int64_t{1}));
}

// A platform whose presence rule writes a moment into the day the first time the
// presence arithmetic asks for it, so the day changes in the middle of the computation.
class WritingPlatform final : public engine::MeetingPlatform {
 public:
  WritingPlatform(store::EncryptedDataStore& s, engine::Moment m) : store_(s), moment_(std::move(m)) {}
  std::string id() const override { return "writer"; }
  std::optional<engine::PresencePolicy::CallAppRule> presenceRule() const override {
    if (!written_.exchange(true)) store_.append(moment_);
    return std::nullopt;
  }

 private:
  store::EncryptedDataStore& store_;
  engine::Moment moment_;
  mutable std::atomic<bool> written_{false};
};

TEST_F(DayCubes, ADayThatChangesDuringItsComputationIsNotBanked) {
  auto start = dayStart("2026-06-10");
  store().append(moment(1, start + 3600));
  auto& registry = engine::MeetingPlatformRegistry::shared();
  registry.registerPlatform(std::make_shared<WritingPlatform>(store(), moment(2, start + 7200)));
  struct Unregister {
    ~Unregister() { engine::MeetingPlatformRegistry::shared().removeAll(); }
  } unregister;
  auto during = store().settledDayCube("2026-06-10", "Europe/Berlin");
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].attended.total, 10) << "the cube was computed from the day before the write";
  EXPECT_EQ(bankedRows(), 0) << "a cube of a day that changed meanwhile must not be banked";
  auto after = store().settledDayCube("2026-06-10", "Europe/Berlin");
  EXPECT_EQ(after[0].attended.total, 20);
  EXPECT_EQ(bankedRows(), 1);
  EXPECT_EQ(stats(), std::make_pair(std::int64_t{0}, std::int64_t{2}));
}

}  // namespace
}  // namespace quorvan::testing
