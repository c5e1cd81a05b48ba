// The slice cutter working down a store's backlog on a real encrypted store: a store from
// before the owed lists (as a migration hands one over, every moment with its frozen clean
// text and no slices) reopened by this build, then the chore run after run as the daemon's
// distil cadence runs it, with no capture and with captures outpacing the cutter.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Distil/Slices/SliceCutChore.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace {

using namespace quorvan::engine;
using quorvan::store::EncryptedDataStore;
using quorvan::testing::TempDir;

constexpr std::int64_t kCarriedOver = 60;
constexpr const char* kOldestWord = "flamegraph";  // only in the oldest moment's screen text

struct BacklogStore {
  TempDir dir;
  std::unique_ptr<EncryptedDataStore> store;
  BacklogStore() { open(); }
  void open() {
    store = std::make_unique<EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                 std::string("backlog passphrase"));
  }
  // A closed moment of screen text with its clean text, as the migration freezes it.
  void screen(std::int64_t id) {
    Moment m;
    m.id = id;
    m.at = Instant(1786000000.0 + 600.0 * static_cast<double>(id));
    m.window = WindowID{"org.example.Editor", 1};
    m.app = "Editor";
    m.title = "doc " + std::to_string(id);
    m.focusState = FocusState::focused;
    std::string text = "Editor — Menu Bar\nstep one of " + std::to_string(id) + "\nstep two\nstep three";
    if (id == 1) text += std::string("\nprofile saved as ") + kOldestWord + ".svg";
    store->append(m, text, {}, {});
    store->putCleanText(id, text, true, 0);
  }
  // This store as an older build left it: no lists of owed work, so this build's open
  // fills them from the tables.
  void forgetTheOwedLists() {
    store->db().write([](quorvan::sql::Connection& c) {
      for (const char* t : {"moment_clean_paid", "moment_clean_dropped", "moment_cut_paid", "moment_cut_dropped",
                            "moment_owes_nothing"})
        c.execute(std::string("DROP TRIGGER IF EXISTS ") + t);
      c.execute("DROP TABLE moment_clean_owed");
      c.execute("DROP TABLE moment_cut_owed");
    });
    store.reset();
    open();
  }
  std::set<std::int64_t> uncut() {
    std::set<std::int64_t> out;
    for (const auto& m : store->uncutMoments(1000)) out.insert(m.id);
    return out;
  }
  bool foundByScreenText(std::int64_t id) {
    const auto hits = store->recallMatches(RecallTier::slice, Match::words(kOldestWord), 10);
    return std::any_of(hits.begin(), hits.end(), [&](const RecallMatch& h) { return h.owner == id; });
  }
};

std::set<std::int64_t> backlogIdsFromTo(std::int64_t from, std::int64_t to) {
  std::set<std::int64_t> out;
  for (auto id = from; id <= to; ++id) out.insert(id);
  return out;
}

// No capture: every run spends its 8 places, 6 on the newest owed moments and 2 on the
// oldest, so the carried-over moments are all cut within ceil(60 / 8) = 8 runs, and the
// oldest is findable by its screen text after the first.
TEST(SliceBacklogOnStore, ACarriedOverStoreIsCutEightARunFromBothEndsUntilNothingIsOwed) {
  BacklogStore s;
  for (std::int64_t id = 1; id <= kCarriedOver; ++id) s.screen(id);
  s.forgetTheOwedLists();
  ASSERT_EQ(s.uncut(), backlogIdsFromTo(1, kCarriedOver));  // the reopened store owes every moment its slices
  EXPECT_FALSE(s.foundByScreenText(1));

  SliceCutChore chore(*s.store, nullptr, SliceCutChore::defaultPerRun);  // one object across runs, as the daemon keeps it
  const auto before = s.uncut();
  chore.run();
  const auto after = s.uncut();
  std::set<std::int64_t> first;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(first, first.begin()));
  std::set<std::int64_t> expected = backlogIdsFromTo(kCarriedOver - 5, kCarriedOver);
  expected.merge(backlogIdsFromTo(1, 2));
  EXPECT_EQ(first, expected);
  EXPECT_TRUE(s.foundByScreenText(1));

  int runs = 1;
  while (!s.uncut().empty() && runs < 20) {
    const auto owed = s.uncut().size();
    chore.run();
    ++runs;
    EXPECT_EQ(owed - s.uncut().size(), std::min<std::size_t>(owed, 8)) << "run " << runs;
  }
  EXPECT_EQ(runs, 8);
  EXPECT_TRUE(s.uncut().empty());
}

// Captures outpacing the cutter (10 new moments a run against 8 places): the newest
// arrivals take the 6 newest places, and the carried-over moments still move by the
// oldest 2 every run instead of waiting behind the new ones for good.
TEST(SliceBacklogOnStore, NewMomentsArrivingFasterThanARunCutsNeverStallTheOldest) {
  BacklogStore s;
  for (std::int64_t id = 1; id <= kCarriedOver; ++id) s.screen(id);
  s.forgetTheOwedLists();
  SliceCutChore chore(*s.store, nullptr, SliceCutChore::defaultPerRun);
  std::int64_t next = kCarriedOver + 1;
  for (std::int64_t run = 1; run <= 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (int k = 0; k < 10; ++k) s.screen(next++);
    chore.run();
    const auto owed = s.uncut();
    for (std::int64_t id = 1; id <= 2 * run; ++id) EXPECT_FALSE(owed.contains(id)) << id;
    EXPECT_TRUE(owed.contains(2 * run + 1));
    for (std::int64_t id = next - 6; id < next; ++id) EXPECT_FALSE(owed.contains(id)) << id;
    EXPECT_TRUE(owed.contains(next - 7));
  }
}

}  // namespace
