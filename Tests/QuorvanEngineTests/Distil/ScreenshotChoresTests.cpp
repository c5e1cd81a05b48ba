#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "QuorvanEngine/Distil/FramePurgeChore.h"
#include "QuorvanEngine/Distil/FreePagesChore.h"
#include "QuorvanEngine/Distil/ReelChores.h"

namespace quorvan::engine {
namespace {

// Day-files with a number of frame-linked moments and reel rows each; any call can be
// made to fail by naming its day.
struct FakeFrames final : FramePurges {
  std::map<std::string, std::int64_t> linked;
  std::map<std::string, std::int64_t> reel;
  std::set<std::string> censusFails, dropFails;
  bool listFails = false;
  std::vector<std::int64_t> clearCalls;
  std::vector<std::string> dropped;
  std::function<void()> betweenUnlinkAndDrop;

  std::vector<std::string> frameDayFiles() override {
    if (listFails) throw std::runtime_error("disk gone");
    std::vector<std::string> out;
    for (auto& [d, n] : linked) out.push_back(d);
    return out;
  }
  FrameDayCensus frameDayCensus(const std::string& day) override {
    if (censusFails.contains(day)) throw std::runtime_error("will not open");
    if (!linked.contains(day)) return {};
    return {linked[day], reel[day]};
  }
  std::int64_t frameDayBytes(const std::string&) override { return 0; }
  std::int64_t clearFramePointers(const std::string& day, std::int64_t limit) override {
    const std::int64_t n = std::min(limit, linked[day]);
    linked[day] -= n;
    clearCalls.push_back(n);
    if (n < limit && betweenUnlinkAndDrop) betweenUnlinkAndDrop();
    return n;
  }
  void dropFrameDay(const std::string& day) override {
    if (dropFails.contains(day)) throw std::runtime_error("busy");
    linked.erase(day);
    reel.erase(day);
    dropped.push_back(day);
  }
};

struct ChoreGate {
  MeetingQuiet answer = MeetingQuiet::quiet();
  std::function<MeetingQuiet()> fn() {
    return [this] { return answer; };
  }
};

TEST(FramePurgeChore, KeepingOnOrInCallDoesNothingButOwedExportsAreCleared) {
  FakeFrames store;
  store.linked = {{"2026-01-01", 3}};
  FrameKeep keep(true);
  ChoreGate gate;
  int exportClears = 0;
  FramePurgeChore chore(store, keep, gate.fn(), nullptr, [&] { return ++exportClears, std::int64_t{2}; });
  EXPECT_EQ(chore.run(), std::nullopt);
  EXPECT_EQ(exportClears, 1);  // owed at boot
  keep.set(false);
  gate.answer = MeetingQuiet::inCall("zoom");
  EXPECT_EQ(chore.run(), std::nullopt);
  EXPECT_EQ(exportClears, 1);
  EXPECT_TRUE(store.dropped.empty());
  gate.answer = MeetingQuiet::stale();
  EXPECT_EQ(chore.run(), (FramePurgePass{"2026-01-01", 3, {}}));
}

TEST(FramePurgeChore, UnlinksInBatchesThenDropsOneDayPerRun) {
  struct Case {
    std::int64_t linked;
    std::vector<std::int64_t> calls;
  };
  for (const Case& c : {Case{4500, {2000, 2000, 500}}, Case{2000, {2000, 0}}, Case{0, {0}}}) {
    FakeFrames store;
    store.linked = {{"2026-01-01", c.linked}, {"2026-01-02", 1}};
    FrameKeep keep(false);
    ChoreGate gate;
    int drains = 0;
    FramePurgeChore chore(store, keep, gate.fn(), [&] { ++drains; }, nullptr);
    EXPECT_EQ(chore.run(), (FramePurgePass{"2026-01-01", c.linked, {}}));
    EXPECT_EQ(store.clearCalls, c.calls);
    EXPECT_EQ(drains, 1);
    EXPECT_EQ(store.dropped, std::vector<std::string>{"2026-01-01"});
  }
}

TEST(FramePurgeChore, ReelHeldAndFailingDaysAreSkippedThenRetriedWhenAllAreSkipped) {
  FakeFrames store;
  store.linked = {{"2026-01-01", 5}, {"2026-01-02", 5}, {"2026-01-03", 5}};
  store.reel = {{"2026-01-01", 2}};
  store.censusFails = {"2026-01-02"};
  store.dropFails = {"2026-01-03"};
  FrameKeep keep(false);
  ChoreGate gate;
  FramePurgeChore chore(store, keep, gate.fn(), nullptr, nullptr);
  const std::vector<std::string> all{"2026-01-01", "2026-01-02", "2026-01-03"};
  EXPECT_EQ(chore.run(), (FramePurgePass{std::nullopt, 0, all}));
  // Every day is skipped: the next run tries them all again; the reel has left meanwhile.
  store.reel.clear();
  EXPECT_EQ(chore.run(), (FramePurgePass{"2026-01-01", 5, {}}));
  // A vanished day leaves the skip set.
  store.linked.erase("2026-01-02");
  store.censusFails.clear();
  EXPECT_EQ(chore.run(), (FramePurgePass{std::nullopt, 0, {"2026-01-03"}}));
}

TEST(FramePurgeChore, KeepingSwitchedOnBeforeTheDropLeavesTheDayFile) {
  FakeFrames store;
  store.linked = {{"2026-01-01", 10}};
  FrameKeep keep(false);
  ChoreGate gate;
  store.betweenUnlinkAndDrop = [&] { keep.set(true); };
  FramePurgeChore chore(store, keep, gate.fn(), nullptr, nullptr);
  EXPECT_EQ(chore.run(), std::nullopt);
  EXPECT_TRUE(store.dropped.empty());
  EXPECT_EQ(store.linked.at("2026-01-01"), 0);
}

TEST(FramePurgeChore, LooksAtNoMoreDayFilesThanItsLimit) {
  FakeFrames store;
  for (int d = 1; d <= 5; ++d) store.linked["2026-01-0" + std::to_string(d)] = 1;
  for (auto& [d, n] : store.linked) store.reel[d] = 1;
  FrameKeep keep(false);
  ChoreGate gate;
  FramePurgeChore chore(store, keep, gate.fn(), nullptr, nullptr, 2, 10);
  EXPECT_EQ(chore.run()->skipped, (std::vector<std::string>{"2026-01-01", "2026-01-02"}));
  EXPECT_EQ(chore.run()->skipped, (std::vector<std::string>{"2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"}));
}

struct FakeReels final : ReelMoves {
  std::map<std::string, std::map<std::string, std::int64_t>> rows;  // day -> meeting -> rows of 10 bytes
  std::set<std::string> unreadable, refuse;
  bool listFails = false;
  int calls = 0;
  std::vector<std::string> released, releasedDays;

  std::vector<std::string> reelDayFiles() override {
    ++calls;
    if (listFails) throw std::runtime_error("gone");
    std::vector<std::string> out;
    for (auto& [d, m] : rows) out.push_back(d);
    return out;
  }
  std::vector<std::string> reelMeetings(const std::string& day) override {
    ++calls;
    if (unreadable.contains(day)) throw std::runtime_error("corrupt");
    std::vector<std::string> out;
    for (auto& [m, n] : rows[day])
      if (n > 0) out.push_back(m);
    return out;
  }
  ReelMoved moveReel(const std::string& day, const std::string& meeting, std::int64_t budget) override {
    ++calls;
    if (refuse.contains(meeting)) throw std::runtime_error("full");
    std::int64_t& left = rows[day][meeting];
    std::int64_t moved = 0;
    while (left > 0 && moved * 10 < budget) --left, ++moved;
    return {moved, moved * 10, left == 0};
  }
  void releaseReel(const std::string& meeting) override { released.push_back(meeting); }
  void releaseReelDay(const std::string& day) override { releasedDays.push_back(day); }
};

TEST(ReelMoveChore, NoDayFilesIsDoneAtOnceAndStaysDoneWithoutTouchingTheStore) {
  FakeReels store;
  ChoreGate gate;
  ReelMoveChore chore(store, gate.fn());
  EXPECT_EQ(chore.run(), (ReelMovePass{0, 0, true}));
  const int calls = store.calls;
  EXPECT_EQ(chore.run(), (ReelMovePass{0, 0, true}));
  EXPECT_EQ(store.calls, calls);
}

TEST(ReelMoveChore, ALargeMeetingMovesOverSeveralRunsUnderTheBudget) {
  FakeReels store;
  store.rows["2026-01-01"] = {{"m1", 25}};
  store.rows["2026-01-02"] = {{"m2", 1}};
  ChoreGate gate;
  ReelMoveChore chore(store, gate.fn(), 100, 8);
  EXPECT_EQ(chore.run(), (ReelMovePass{10, 100, false}));
  EXPECT_TRUE(store.releasedDays.empty());
  gate.answer = MeetingQuiet::inCall("meet");
  EXPECT_EQ(chore.run(), std::nullopt);
  gate.answer = MeetingQuiet::quiet();
  EXPECT_EQ(chore.run(), (ReelMovePass{10, 100, false}));
  EXPECT_EQ(chore.run(), (ReelMovePass{6, 60, true}));
  EXPECT_EQ(store.released, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(store.releasedDays, (std::vector<std::string>{"2026-01-01", "2026-01-02"}));
}

TEST(ReelMoveChore, RefusedAndUnreadableDaysWaitForARestart) {
  FakeReels store;
  store.rows["2026-01-01"] = {{"bad", 1}, {"ok", 1}};
  store.rows["2026-01-02"] = {{"x", 1}};
  store.refuse = {"bad"};
  store.unreadable = {"2026-01-02"};
  ChoreGate gate;
  ReelMoveChore chore(store, gate.fn());
  EXPECT_EQ(chore.run(), (ReelMovePass{1, 10, false}));
  store.refuse.clear();
  EXPECT_EQ(chore.run(), (ReelMovePass{0, 0, false}));  // still refused this session
  // After a restart the refused meeting moves; the unreadable day is named in the done line.
  ReelMoveChore restarted(store, gate.fn());
  EXPECT_EQ(restarted.run(), (ReelMovePass{1, 10, true}));
  store.unreadable.clear();
  ReelMoveChore again(store, gate.fn());
  EXPECT_EQ(again.run(), (ReelMovePass{1, 10, true}));
}

TEST(ReelMoveChore, AFailedListingGivesNoPass) {
  FakeReels store;
  store.listFails = true;
  ChoreGate gate;
  ReelMoveChore chore(store, gate.fn());
  EXPECT_EQ(chore.run(), std::nullopt);
}

struct FakeReelFiles final : ReelPurges {
  std::int64_t files = 0;
  bool dropFails = false;
  int touched = 0;
  std::int64_t reelMeetingsListed() override { return files; }
  std::int64_t reelBytes() override { return files * 100; }
  std::int64_t reelFileCount() override {
    ++touched;
    return files;
  }
  void dropAllReels() override {
    ++touched;
    if (dropFails) throw std::runtime_error("busy");
    files = 0;
  }
};

TEST(ReelPurgeChore, DeletesEveryReelWhileOffAndClearsExportsOnTheNextRun) {
  FakeReelFiles store;
  store.files = 3;
  ReelKeep keep(true);
  ChoreGate gate;
  int exportClears = 0;
  ReelPurgeChore chore(store, keep, gate.fn(), [&] { return ++exportClears, std::int64_t{0}; });
  EXPECT_EQ(chore.run(), std::nullopt);
  EXPECT_EQ(store.touched, 0);
  keep.set(false);
  gate.answer = MeetingQuiet::inCall("zoom");
  EXPECT_EQ(chore.run(), std::nullopt);  // notices the switch, owes a clearing
  EXPECT_EQ(store.touched, 0);
  EXPECT_EQ(exportClears, 0);
  gate.answer = MeetingQuiet::quiet();
  EXPECT_EQ(chore.run(), 3);
  EXPECT_EQ(exportClears, 2);  // the owed clearing, then the one after the drop
  EXPECT_EQ(chore.run(), std::nullopt);  // empty folder
  EXPECT_EQ(exportClears, 3);
  EXPECT_EQ(chore.run(), std::nullopt);
  EXPECT_EQ(exportClears, 3);
}

TEST(ReelPurgeChore, AFailedDropIsRetriedNextRun) {
  FakeReelFiles store;
  store.files = 2;
  store.dropFails = true;
  ReelKeep keep(false);
  ChoreGate gate;
  ReelPurgeChore chore(store, keep, gate.fn(), nullptr);
  EXPECT_EQ(chore.run(), std::nullopt);
  store.dropFails = false;
  EXPECT_EQ(chore.run(), 2);
}

}  // namespace
}  // namespace quorvan::engine

// The free pages chore against a store stand-in: when it gives pages back and when it
// leaves the file alone, how its steps stop at the share and at its time budget, and
// that a store failing a step ends the call without throwing.
namespace free_pages_chore {

using namespace quorvan::engine;

struct FakeFreePages final : FreePages {
  std::optional<FreePageCount> count = FreePageCount{10000, 0};
  std::vector<std::int64_t> asked;
  bool fails = false;
  double* clock = nullptr;
  double stepSeconds = 0;

  std::optional<FreePageCount> freePageCount() override { return count; }
  std::int64_t giveBackFreePages(std::int64_t atMost) override {
    if (fails) throw std::runtime_error("disk I/O error");
    asked.push_back(atMost);
    if (clock) *clock += stepSeconds;
    const auto given = std::min(atMost, count->free);
    count->free -= given;
    count->pages -= given;
    return given;
  }
};

TEST(FreePagesChore, GivesBackOnlyWhatIsWorthAWrite) {
  const FreePagesChore::Limits limits{256, 0.04, 256, 0.05};
  struct Case {
    FreePageCount count;
    bool owes;
  } cases[] = {
      {{10000, 0}, false},        // nothing free
      {{10000, 255}, false},      // under the smallest worth giving back
      {{100000, 4000}, false},    // a large file, its free share within bounds
      {{100000, 4000 + 1}, true}, // just past the share
      {{10000, 500}, true},       // past both
      {{1000, 256}, true},        // a small file, mostly free
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FreePagesChore::owes(c.count, limits), c.owes) << c.count.pages << " pages, " << c.count.free << " free";
  }
}

TEST(FreePagesChore, StepsStopAtTheShareAtTheBudgetAndInACall) {
  double now = 0;
  FakeFreePages store;
  store.clock = &now;
  const FreePagesChore::Limits limits{256, 0.04, 256, 0.05};

  // Quiet, free well past the share: steps of 256 until the share is reached.
  store.count = FreePageCount{20000, 1500};
  auto verdict = MeetingQuiet::quiet();
  FreePagesChore chore(store, [&] { return verdict; }, limits, [&] { return now; });
  auto pass = chore.run();
  EXPECT_EQ(store.count->free, 732);  // 1500 - 3 × 256: 732 free of 19,232 is within 4 %
  EXPECT_EQ(pass.given, 768);
  EXPECT_EQ(pass.steps, 3);
  EXPECT_EQ(store.asked, (std::vector<std::int64_t>{256, 256, 256}));

  // Each step taking 20 ms: the call stops once 50 ms of work are spent.
  store.asked.clear();
  store.stepSeconds = 0.02;
  store.count = FreePageCount{100000, 50000};
  pass = chore.run();
  EXPECT_EQ(pass.steps, 3);
  EXPECT_EQ(store.count->free, 50000 - 768);

  // Kept to 1 % of a core over the calls: the 60 ms that call worked keep the chore
  // still until 6 s after it began, however often it is asked meanwhile.
  struct Paced {
    double at;
    std::int64_t steps;
  };
  // A clock gone back behind the call it rests from (11.9 after the call at 12.06)
  // holds no rest: the next ask works.
  for (const auto& c : std::vector<Paced>{{1, 0}, {5.99, 0}, {6, 3}, {11.9, 0}, {12.06, 3}, {12.1, 0}, {11.9, 3}}) {
    now = c.at;
    EXPECT_EQ(chore.run().steps, c.steps) << "asked at " << c.at << " s";
  }
  // A step that outlasts the budget halves the next; quick ones grow back to 256.
  store.asked.clear();
  store.stepSeconds = 0.08;
  now = 100;
  (void)chore.run();
  now = 200;
  (void)chore.run();
  store.stepSeconds = 0.001;
  now = 300;
  (void)chore.run();
  ASSERT_GE(store.asked.size(), 5u);
  EXPECT_EQ(std::vector<std::int64_t>(store.asked.begin(), store.asked.begin() + 5),
            (std::vector<std::int64_t>{256, 128, 64, 128, 256}));

  // In a call, or a store that cannot give pages back: nothing asked.
  store.asked.clear();
  verdict = MeetingQuiet::inCall("zoom");
  EXPECT_EQ(chore.run(), FreePagesPass{});
  verdict = MeetingQuiet::quiet();
  store.count = std::nullopt;
  EXPECT_EQ(chore.run(), FreePagesPass{});
  EXPECT_TRUE(store.asked.empty());

  // A failing step ends the call, and the call does not throw.
  store.count = FreePageCount{100000, 50000};
  store.fails = true;
  now = 1000;
  EXPECT_NO_THROW(pass = chore.run());
  EXPECT_EQ(pass.given, 0);
}

}  // namespace free_pages_chore
