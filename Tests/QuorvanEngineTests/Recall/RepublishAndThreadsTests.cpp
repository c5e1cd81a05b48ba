// The republish lane's one-wake rule, and the distiller's thread, entity-rank and
// meeting views.
#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvanEngine/Recall/RepublishLane.h"
#include "QuorvanEngine/Recall/Threads.h"

namespace quorvan::engine {
namespace {

struct ManualScheduler {
  std::vector<std::function<void()>> wakes;
  RepublishLane::Schedule schedule() {
    return [this](double delay, std::function<void()> wake) {
      EXPECT_EQ(delay, 0);
      wakes.push_back(std::move(wake));
    };
  }
};

TEST(RepublishLane, OneWakeForManySignals) {
  ManualScheduler s;
  auto lane = RepublishLane::make(s.schedule());
  int passes = 0;
  std::optional<RepublishLane::Work> taken;
  lane->setOnWake([&] {
    ++passes;
    taken = lane->take();
  });
  for (int i = 0; i < 100; ++i) lane->signal(TextKey::memory(i), TextKind::memory, true);
  ASSERT_EQ(s.wakes.size(), 1u);
  s.wakes[0]();
  EXPECT_EQ(passes, 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->keys.size(), 100u);
  EXPECT_EQ(taken->kinds, (std::set<TextKind>{TextKind::memory}));
  EXPECT_FALSE(lane->take());  // nothing left; an empty take changes nothing

  lane->signal(TextKey::moment(1), TextKind::moment, false);
  EXPECT_EQ(s.wakes.size(), 1u);  // not ready: recorded, nothing booked
  lane->signal(std::nullopt, TextKind::memory, true);
  ASSERT_EQ(s.wakes.size(), 2u);
  s.wakes[1]();
  EXPECT_EQ(taken->kinds, (std::set<TextKind>{TextKind::memory, TextKind::moment}));
  EXPECT_EQ(taken->keys.size(), 1u);
}

// A bounded take leaves the keys past its bound dirty and their kinds due, and the
// next take goes on from them; a kind all of whose keys were taken is not due again.
TEST(RepublishLane, ABoundedTakeLeavesTheRestDirtyAndTheirKindsDue) {
  ManualScheduler s;
  auto lane = RepublishLane::make(s.schedule());
  for (int i = 0; i < 3; ++i) lane->signal(TextKey::memory(i), TextKind::memory, false);
  for (int i = 0; i < 4; ++i) lane->signal(TextKey::moment(i), TextKind::moment, false);
  struct Step {
    std::size_t bound;
    std::size_t keys;
    std::set<TextKind> dueAfter;
  };
  for (const auto& [bound, keys, dueAfter] :
       {Step{2, 2, {TextKind::memory, TextKind::moment}}, Step{3, 3, {TextKind::moment}}, Step{5, 2, {}}}) {
    auto work = lane->take(bound);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->keys.size(), keys) << "bound " << bound;
    EXPECT_EQ(work->leftOver, dueAfter) << "bound " << bound;  // what the work tells its pass
    std::lock_guard<std::mutex> g(lane->lock);
    EXPECT_EQ(lane->due, dueAfter) << "bound " << bound;
  }
  EXPECT_FALSE(lane->take(5));
  std::lock_guard<std::mutex> g(lane->lock);
  EXPECT_TRUE(lane->dirty.empty());
}

// The dirty keys: each once, whatever its id (negative, far apart, at a block's edges),
// taken back in key order a bounded share at a time, the kinds apart.
TEST(RepublishLane, DirtyKeysHoldEachKeyOnceAndGiveThemBackInKeyOrder) {
  const std::vector<std::int64_t> ids{-4097, -4096, -1, 0, 63, 64, 4095, 4096, 4097, 1'000'000'007, 5};
  DirtyKeys d;
  for (auto id : ids) EXPECT_TRUE(d.insert(TextKey::moment(id))) << id;
  for (auto id : ids) EXPECT_FALSE(d.insert(TextKey::moment(id))) << id;  // already there
  EXPECT_TRUE(d.insert(TextKey::memory(5)));  // the same number, another kind
  EXPECT_TRUE(d.insert(TextKey::meeting("zoom:b")));
  EXPECT_TRUE(d.insert(TextKey::meeting("zoom:a")));
  EXPECT_FALSE(d.insert(TextKey::meeting("zoom:a")));
  EXPECT_EQ(d.size(), ids.size() + 3);
  for (auto id : ids) EXPECT_TRUE(d.contains(TextKey::moment(id))) << id;
  for (std::int64_t id : {-4098, -2, 1, 62, 4094, 1'000'000'006}) EXPECT_FALSE(d.contains(TextKey::moment(id))) << id;
  EXPECT_FALSE(d.contains(TextKey::memory(0)));
  EXPECT_FALSE(d.contains(TextKey::meeting("zoom:c")));

  auto sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::int64_t> taken;
  for (std::size_t bound : {4u, 0u, 3u, 100u}) {
    std::set<TextKey> into;
    d.take(TextKind::moment, bound, into);
    EXPECT_LE(into.size(), bound);
    for (const auto& k : into) taken.push_back(*k.number());
  }
  EXPECT_EQ(taken, sorted);
  EXPECT_FALSE(d.has(TextKind::moment));
  EXPECT_TRUE(d.has(TextKind::memory));
  std::set<TextKey> meetings;
  d.take(TextKind::meeting, 1, meetings);
  EXPECT_EQ(meetings, (std::set<TextKey>{TextKey::meeting("zoom:a")}));
  EXPECT_EQ(d.size(), 2u);
}

TEST(RepublishLane, KeysOfKindsNotDueStayDirty) {
  ManualScheduler s;
  auto lane = RepublishLane::make(s.schedule());
  lane->signal(TextKey::meeting("meeting:zoom:1"), TextKind::meeting, false);
  {
    std::lock_guard<std::mutex> g(lane->lock);
    lane->due.erase(TextKind::meeting);
  }
  lane->signal(TextKey::memory(3), TextKind::memory, false);
  auto work = lane->take();
  ASSERT_TRUE(work);
  EXPECT_EQ(work->keys.size(), 1u);
  std::lock_guard<std::mutex> g(lane->lock);
  EXPECT_EQ(lane->dirty.size(), 1u);
  EXPECT_TRUE(lane->dirty.contains(TextKey::meeting("meeting:zoom:1")));
}

TEST(RepublishLane, AWakeAfterTheLaneIsGoneDoesNothing) {
  ManualScheduler s;
  int passes = 0;
  {
    auto lane = RepublishLane::make(s.schedule());
    lane->setOnWake([&] { ++passes; });
    lane->signal(TextKey::memory(1), TextKind::memory, true);
  }
  ASSERT_EQ(s.wakes.size(), 1u);
  s.wakes[0]();
  EXPECT_EQ(passes, 0);
}

Moment at(std::int64_t id, std::int64_t dwell, std::optional<Sequence> sequence = std::nullopt) {
  Moment m;
  m.id = id;
  m.dwellAttended = dwell;
  m.sequence = std::move(sequence);
  return m;
}

TEST(ThreadsAndEntityRank, ChaptersAndDwell) {
  MomentStore cache;
  cache.append(at(1, 10), std::nullopt, std::nullopt, {"ticket:A-1", "url:https://x.io"});
  cache.append(at(2, 10), std::nullopt, std::nullopt, {"ticket:A-1"});
  cache.append(at(3, 10), std::nullopt, std::nullopt, {"ticket:A-1"});
  cache.append(at(4, 5), std::nullopt, std::nullopt, {"project:b", "project:b", "app:Editor", "ticket:B-2"});
  cache.append(at(5, 0), std::nullopt, std::nullopt, {"project:b", "ticket:B-2", "company:c"});
  cache.append(at(6, 15), std::nullopt, std::nullopt, {"project:b", "ticket:B-2", "url:https://x.io"});
  cache.append(at(7, 0), std::nullopt, std::nullopt, {"ticket:B-2", "company:c"});
  cache.append(at(8, 0), std::nullopt, std::nullopt, {"project:b", "company:c"});

  // The ticket seen three times in one chapter makes no thread.
  EXPECT_TRUE(Threads::view(cache, {Chapter{{1, 2, 3}}}).empty());
  auto threads = Threads::view(cache, {Chapter{{1, 4}}, Chapter{{5}}, Chapter{{2, 6}}, Chapter{{7, 8}}, Chapter{{99}}});
  EXPECT_EQ(threads, (std::vector<Thread>{{"project:b", {0, 1, 2, 3}},
                                          {"ticket:B-2", {0, 1, 2, 3}},
                                          {"company:c", {1, 3}},
                                          {"ticket:A-1", {0, 2}}}));
  for (const auto& t : threads) EXPECT_FALSE(t.subject.starts_with("url:"));

  auto ranked = EntityRank::rank(cache);
  EXPECT_EQ(ranked[0], (RankedEntity{"ticket:A-1", 30}));
  EXPECT_EQ(ranked[1], (RankedEntity{"url:https://x.io", 25}));  // first seen in 1
  EXPECT_EQ(ranked[2], (RankedEntity{"project:b", 20}));         // twice on moment 4, counted once; seen in 4
  EXPECT_EQ(ranked[3], (RankedEntity{"ticket:B-2", 20}));        // also first seen in 4: by ref
  EXPECT_EQ(ranked[4], (RankedEntity{"app:Editor", 5}));
  EXPECT_EQ(ranked[5], (RankedEntity{"company:c", 0}));
}

TEST(MeetingView, Foreground) {
  const auto call = Sequence::meeting("zoom", "1");
  const auto run = Sequence::run("claude", "s");
  EXPECT_EQ(MeetingView::foreground({at(1, 0, run), at(2, 0, call), at(3, 0), at(4, 0, call)}), call);
  EXPECT_EQ(MeetingView::foreground({at(1, 0, call), at(2, 0, Sequence::meeting("zoom", "2"))}), std::nullopt);
  EXPECT_EQ(MeetingView::foreground({at(1, 0, call), at(2, 0, Sequence::meeting("meet", "1"))}), std::nullopt);
  EXPECT_EQ(MeetingView::foreground({}), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
