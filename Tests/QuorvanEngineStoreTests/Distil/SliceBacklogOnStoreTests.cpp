// The slice cutter working down a store's backlog on a real encrypted store: a store from
// before the owed lists (as a migration hands one over, every moment with its frozen clean
// text and no slices) reopened by this build, then the chore run after run as the daemon's
// distil cadence runs it, with no capture and with captures outpacing the cutter.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Distil/Slices/SliceCutChore.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/WorkPacer.h"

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
  void screen(std::int64_t id, const std::string& extraLine = "") {
    Moment m;
    m.id = id;
    m.at = Instant(1786000000.0 + 600.0 * static_cast<double>(id));
    m.window = WindowID{"org.example.Editor", 1};
    m.app = "Editor";
    m.title = "doc " + std::to_string(id);
    m.focusState = FocusState::focused;
    std::string text = "Editor — Menu Bar\nstep one of " + std::to_string(id) + "\nstep two\nstep three";
    if (id == 1) text += std::string("\nprofile saved as ") + kOldestWord + ".svg";
    if (!extraLine.empty()) text += "\n" + extraLine;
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
    for (auto id : store->uncutMomentIds(1000)) out.insert(id);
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
// oldest, so the carried-over moments are all cut within ceil(60 / 8) = 8 runs; the
// oldest is findable by its screen text before and after its cut.
TEST(SliceBacklogOnStore, ACarriedOverStoreIsCutEightARunFromBothEndsUntilNothingIsOwed) {
  BacklogStore s;
  for (std::int64_t id = 1; id <= kCarriedOver; ++id) s.screen(id);
  s.forgetTheOwedLists();
  ASSERT_EQ(s.uncut(), backlogIdsFromTo(1, kCarriedOver));  // the reopened store owes every moment its slices
  EXPECT_TRUE(s.foundByScreenText(1));  // by its raw text while it waits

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

// A run paced by time cuts batches, with the same share for the oldest, until the time
// its pacer granted is spent (read before every moment but a run's first, and after
// each batch) or a batch comes up short; it says more is owed when the time ran out
// with moments still coming. The clock moves a second each time it is read: the run's
// start is 0 and its grant reads 1, the second moment reads 2, and so on. The user is
// away, so a run is granted the away budget.
TEST(SliceBacklogOnStore, ARunPacedByTimeCutsUntilItsTimeIsSpent) {
  struct Case {
    const char* what;
    std::optional<double> budget;  // none: no pacer
    std::int64_t owed;
    std::size_t cut;
    bool owesMore;
  };
  const Case cases[] = {
      {"no pacer: one batch, as a count-paced run", std::nullopt, 60, 8, false},
      {"time for part of a batch: it stops there, more owed", 5.5, 60, 5, true},
      {"time for three batches of a long backlog", 26.5, 60, 24, true},
      {"time to spare: the whole backlog, the last batch short", 1000, 60, 60, false},
      {"a backlog of exactly two batches, read again and found empty", 1000, 16, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BacklogStore s;
    for (std::int64_t id = 1; id <= c.owed; ++id) s.screen(id);
    SliceCutChore chore(*s.store, nullptr, SliceCutChore::defaultPerRun);
    double now = 0;
    if (c.budget) {
      auto pacer = std::make_shared<WorkPacer>(WorkPacer::Pace{1, 2, *c.budget}, [&now] { return now++; });
      pacer->userWorking([] { return false; });
      chore.paceBy(pacer);
    }
    chore.run();
    EXPECT_EQ(static_cast<std::size_t>(c.owed) - s.uncut().size(), c.cut);
    EXPECT_EQ(chore.owesMore(), c.owesMore);
    if (c.cut >= 8) {  // the first batch's two oldest places went to the oldest moments
      EXPECT_FALSE(s.uncut().contains(1));
      EXPECT_FALSE(s.uncut().contains(2));
    }
  }
}

// The owed list is walked by each moment's time, whatever order the ids run in, and a
// moment whose time is rewritten moves with it; what is not owed stays out either way.
TEST(SliceBacklogOnStore, OwedMomentsComeNewestFirstByTheirTimeNotTheirId) {
  BacklogStore s;
  for (std::int64_t id = 1; id <= 5; ++id) s.screen(id);
  const auto at = [&](std::int64_t id, double seconds) {
    s.store->db().write([&](quorvan::sql::Connection& c) { c.execute("UPDATE moment SET at = ? WHERE id = ?", {seconds, id}); });
  };
  at(1, 1786009000);  // the oldest id, the newest time
  at(4, 1786000100);  // the oldest time
  s.store->putMomentSlices(3, {{0, 1, 1}});  // cut: owes nothing
  const auto order = [&] {
    std::vector<std::int64_t> out;
    for (auto id : s.store->uncutMomentIds(10)) out.push_back(id);
    return out;
  };
  EXPECT_EQ(order(), (std::vector<std::int64_t>{1, 5, 2, 4}));
  at(4, 1786090000);
  EXPECT_EQ(order(), (std::vector<std::int64_t>{4, 1, 5, 2}));
  // A store whose owed lists carry no times (an older build's) gets them on open.
  s.forgetTheOwedLists();
  EXPECT_EQ(order(), (std::vector<std::int64_t>{4, 1, 5, 2}));
}

// Until a moment is cut, search finds it by its raw text; once cut, by its slices, and
// only once. The raw-text search keeps the asked window, and finds the live moment (the
// window in front, cut only once the user leaves it) by its words meanwhile.
TEST(SliceBacklogOnStore, AMomentNotCutYetIsFoundByItsRawTextWithinTheTiersRules) {
  BacklogStore s;
  s.screen(1);
  Moment live;
  live.id = 3;
  live.at = Instant(1786000000.0 + 1800.0);
  live.window = WindowID{"org.example.Editor", 2};
  live.app = "Editor";
  live.focusState = FocusState::live;
  s.store->append(live, std::string("live draft ") + kOldestWord, {}, {});
  s.screen(4, std::string("copied ") + kOldestWord);
  s.screen(2, std::string("opened ") + kOldestWord);
  s.store->putMomentSlices(2, {{0, 1, 9}});
  const auto owners = [&](const TimeWindow& window) {
    std::vector<std::int64_t> out;
    for (const auto& h : s.store->recallMatches(RecallTier::slice, Match::words(kOldestWord), 10, window))
      out.push_back(h.owner);
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const char* what;
    TimeWindow window;
    std::vector<std::int64_t> found;
  };
  const Case cases[] = {
      {"every time: the cut one by its slice, the uncut and the live one by their text", TimeWindow::unbounded(),
       {1, 2, 3, 4}},
      {"a window holding only moment 4", TimeWindow{Instant(1786000000.0 + 2000), Instant(1786000000.0 + 2600)}, {4}},
      {"a window before every moment", TimeWindow{Instant(1000), Instant(2000)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(owners(c.window), c.found);
  }
  // Cut, moment 1 is found once, through its slices.
  s.store->putMomentSlices(1, {{0, 1, 9}});
  EXPECT_EQ(owners(TimeWindow::unbounded()), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

// The window in front through every state of its moment, searched as grep searches
// (the keyword engine over the store): live and growing, closed and cut, then written
// again with more text. Every word it has shown is found at every step, as one card of
// that moment, and a word it has not shown yet is not.
TEST(SliceBacklogOnStore, AMomentGivenMoreTextAfterItsCutIsFoundByEveryWordOnce) {
  BacklogStore s;
  s.screen(2);  // another moment, so the search has more than one document to rank
  const auto engine = KeywordEngine::standard(nullptr);
  const std::vector<std::string> words = {"walrusteacup", "heronsaddle", "quokkalantern"};
  Moment m;
  m.id = 5;
  m.at = Instant(1786000000.0 + 6000.0);
  m.window = WindowID{"org.example.Dashboard", 3};
  m.app = "Dashboard";
  m.title = "Throughput";
  m.focusState = FocusState::live;
  SliceCutChore chore(*s.store, nullptr, 8);
  const auto cut = [&] {
    s.store->putCleanText(5, *s.store->text(5), true, 0);
    chore.run();
    ASSERT_FALSE(s.store->momentSlices(5).empty());
  };
  const auto show = [&](std::size_t lines, FocusState state) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += (i ? "\n" : "") + std::string("now showing ") + words[i];
    m.focusState = state;
    s.store->append(m, text, {}, {});
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::size_t shown;  // the first `shown` words are on the moment
  } steps[] = {
      {"live, its first state", [&] { show(1, FocusState::live); }, 1},
      {"live, read again with a second state", [&] { show(2, FocusState::live); }, 2},
      {"closed, not cut yet", [&] { s.store->close(5, 30, 0, 30, false); }, 2},
      {"cut", [&] { cut(); }, 2},
      {"written again with a third state after its cut", [&] { show(3, FocusState::focused); }, 3},
      {"cut again", [&] { cut(); }, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    for (std::size_t w = 0; w < words.size(); ++w) {
      SCOPED_TRACE(words[w]);
      std::size_t cards = 0;
      for (const auto& card : engine.rankedCards(words[w], *s.store, TimeWindow::unbounded(), true, true))
        cards += card.id == "5";
      EXPECT_EQ(cards, w < step.shown ? 1u : 0u);
    }
  }
}

}  // namespace
