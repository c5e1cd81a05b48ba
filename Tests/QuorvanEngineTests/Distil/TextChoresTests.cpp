#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "../Data/FakeStore.h"
#include "../InMemory/InMemoryFixtures.h"
#include "QuorvanEngine/Distil/CleanTextChore.h"
#include "QuorvanEngine/Distil/Slices/SliceCutChore.h"
#include "QuorvanFoundations/WorkPacer.h"

namespace quorvan::engine {
namespace {

using quorvan::testing::inmem::moment;

// The in-memory store behind the chores' requirements, with reads and writes that can
// be made to fail per moment.
class FlakyStore final : public testing::FakeDataStore {
 public:
  using DataStore::append;
  InMemoryDataStore real;
  std::set<std::int64_t> textFails, writeFails, momentGone;
  int sliceWrites = 0;
  // A change stamp that every write here moves, when set; and how often the chores
  // asked for their candidates.
  std::optional<std::uint64_t> stamp;
  int selections = 0;
  bool selectionFails = false;
  std::optional<std::uint64_t> changeStamp() override { return stamp; }
  void moved() {
    if (stamp) ++*stamp;
  }

  void append(const Moment& m, const std::optional<std::string>& t, const std::optional<std::vector<TextLine>>& boxes,
              const std::vector<std::string>& e, const std::vector<MomentSighting>& s,
              const std::optional<std::string>& session) override {
    real.append(m, t, boxes, e, s, session);
    moved();
  }
  std::optional<std::string> text(std::int64_t id) override {
    if (textFails.contains(id)) throw std::runtime_error("read failed");
    return real.text(id);
  }
  std::optional<Moment> moment(std::int64_t id) override {
    if (momentGone.contains(id)) return std::nullopt;
    return real.moment(id);
  }
  std::vector<std::string> recentAppTexts(const std::string& app, std::int64_t limit) override {
    return real.recentAppTexts(app, limit);
  }
  std::vector<Moment> uncleanedMoments(std::int64_t limit) override {
    ++selections;
    if (selectionFails) throw std::runtime_error("busy");
    return real.uncleanedMoments(limit);
  }
  std::vector<std::string> verbatimApps() override { return real.verbatimApps(); }
  std::vector<std::int64_t> verbatimMoments(const std::string& app, std::int64_t limit) override {
    return real.verbatimMoments(app, limit);
  }
  std::function<void()> onCleanText;  // a moment's read, for a test's clock to take time
  std::optional<CleanText> cleanText(std::int64_t id) override {
    if (onCleanText) onCleanText();
    return real.cleanText(id);
  }
  void putCleanText(std::int64_t id, const std::string& t, bool verbatim, std::int64_t stripped) override {
    moved();
    if (writeFails.contains(id)) throw std::runtime_error("disk full");
    real.putCleanText(id, t, verbatim, stripped);
  }
  void putRecleanedText(std::int64_t id, const std::string& t, std::int64_t stripped) override {
    moved();
    real.putRecleanedText(id, t, stripped);
  }
  std::vector<std::int64_t> uncutMomentIds(std::int64_t limit) override {
    ++selections;
    if (selectionFails) throw std::runtime_error("busy");
    return real.uncutMomentIds(limit);
  }
  std::vector<MomentSlice> momentSlices(std::int64_t id) override { return real.momentSlices(id); }
  void putMomentSlices(std::int64_t id, const std::vector<MomentSlice>& slices) override {
    ++sliceWrites;
    moved();
    if (writeFails.contains(id)) throw std::runtime_error("disk full");
    real.putMomentSlices(id, slices);
  }
};

// One window of the chat app: a sidebar on every screen and a line of its own per screen.
void addScreen(DataStore& store, std::int64_t id, const std::string& extra = "") {
  Moment m = moment(id, 100.0 + static_cast<double>(id), "Chat");
  m.window.number = 1;
  store.append(m, "Home\nDMs\nmessage " + std::to_string(id) + extra, {}, {});
}

TEST(CleanTextChore, AnImmatureAppIsVerbatimButTheLedgerStillDropsRepeats) {
  FlakyStore store;
  for (std::int64_t id = 1; id <= 7; ++id) addScreen(store, id);
  LineLedger ledger;
  CleanTextChore chore(store, 64, 32, ledger);
  chore.run();
  EXPECT_EQ(store.cleanText(1), (CleanText{"Home\nDMs\nmessage 1", true, std::nullopt}));
  EXPECT_EQ(store.cleanText(7), (CleanText{"message 7", true, std::nullopt}));
  chore.run();  // idempotent: nothing left to clean, nothing to sweep
  EXPECT_EQ(store.cleanText(7), (CleanText{"message 7", true, std::nullopt}));
}

TEST(CleanTextChore, AMaturedAppIsStrippedAndItsVerbatimMomentsAreSweptNewestFirst) {
  FlakyStore store;
  for (std::int64_t id = 1; id <= 7; ++id) addScreen(store, id);
  LineLedger ledger;
  CleanTextChore(store, 64, 32, ledger).run();
  addScreen(store, 8);  // the eighth distinct state matures the app
  store.momentGone = {7};
  LineLedger fresh;
  CleanTextChore chore(store, 64, 3, fresh);
  chore.run();
  EXPECT_EQ(store.cleanText(8), (CleanText{"message 8", false, 2}));
  // The sweep re-cleans the three newest verbatim moments; 7 has no row and skips the ledger.
  EXPECT_EQ(store.cleanText(7), (CleanText{"message 7", false, 2}));
  EXPECT_EQ(store.cleanText(5), (CleanText{"message 5", false, 2}));
  EXPECT_TRUE(store.cleanText(4)->verbatim);
  chore.run();
  EXPECT_FALSE(store.cleanText(2)->verbatim);
  EXPECT_TRUE(store.cleanText(1)->verbatim);
}

TEST(CleanTextChore, FailedReadsAndWritesLeaveTheMomentForALaterRun) {
  FlakyStore store;
  for (std::int64_t id = 1; id <= 3; ++id) addScreen(store, id);
  store.textFails = {1};
  store.writeFails = {2};
  LineLedger ledger;
  CleanTextChore chore(store, 64, 0, ledger);
  chore.run();
  EXPECT_FALSE(store.cleanText(1));
  EXPECT_FALSE(store.cleanText(2));
  EXPECT_TRUE(store.cleanText(3));
  store.textFails.clear();
  store.writeFails.clear();
  chore.run();
  EXPECT_TRUE(store.cleanText(1));
  // 2 was recorded by the ledger on the failed try; its own lines are kept on the retry.
  EXPECT_EQ(store.cleanText(2)->text, "message 2");
}

TEST(LineLedger, DropsLinesAnEarlierMomentOfTheLaneShowed) {
  LineLedger ledger(1, 4096);
  const LineLane a{WindowID{"app", 1}, std::nullopt}, b{WindowID{"app", 2}, std::nullopt};
  EXPECT_EQ(ledger.subtract(1, a, "x\n\ny").text, "x\n\ny");
  EXPECT_EQ(ledger.subtract(1, a, "x\n\ny").dropped, 0);  // the same moment again
  const auto repeat = ledger.subtract(2, a, "y\n \nx");
  EXPECT_EQ(repeat.text, "");
  EXPECT_EQ(repeat.dropped, 2);
  EXPECT_EQ(ledger.subtract(3, a, "x\nz").text, "z");
  EXPECT_EQ(ledger.subtract(4, b, "x").text, "x");  // another lane; capacity 1 forgets a
  EXPECT_EQ(ledger.subtract(5, a, "x").text, "x");
}

struct FixedCut final : MomentCutModel {
  std::optional<std::vector<std::int64_t>> answer;
  int asked = 0;
  std::optional<std::vector<std::int64_t>> cut(const std::vector<std::string>&) override {
    ++asked;
    return answer;
  }
};

TEST(SliceCutChore, CutsCleanTextsNewestFirstAndWaitsForTheRest) {
  FlakyStore store;
  for (std::int64_t id = 1; id <= 4; ++id) store.append(moment(id, 10.0 * static_cast<double>(id)), "raw", {}, {});
  store.putCleanText(1, "a\nb\nc", true, 0);
  store.putCleanText(2, "1\n2\n3\n4\n5\n6", false, 0);
  store.putCleanText(3, "", true, 0);
  FixedCut model;
  model.answer = std::vector<std::int64_t>{4, 1, 4, 99};
  SliceCutChore(store, &model, 8).run();
  EXPECT_EQ(store.momentSlices(1), (std::vector<MomentSlice>{{0, 1, 3}}));
  EXPECT_EQ(store.momentSlices(2), (std::vector<MomentSlice>{{0, 1, 3}, {1, 4, 6}}));
  EXPECT_EQ(store.momentSlices(3), (std::vector<MomentSlice>{{0, 1, 0}}));
  EXPECT_TRUE(store.momentSlices(4).empty());  // no clean text yet
  EXPECT_EQ(model.asked, 1);                   // short texts are never offered
}

// More owed moments than a run cuts: the newest take most of the budget, the oldest
// the backlog's share, so a steady stream of new moments never starves the old ones.
TEST(SliceCutChore, ABacklogLongerThanARunLosesItsOldestEveryRun) {
  FlakyStore store;
  auto add = [](FlakyStore& s, std::int64_t id) {
    s.append(moment(id, 10.0 * static_cast<double>(id)), "raw", {}, {});
    s.putCleanText(id, "x", false, 0);
  };
  for (std::int64_t id = 1; id <= 40; ++id) add(store, id);
  SliceCutChore chore(store, nullptr, 8);
  ASSERT_EQ(SliceCutChore::backlogShare(8), 2);
  chore.run();
  std::vector<std::int64_t> cut;
  for (std::int64_t id = 1; id <= 40; ++id)
    if (!store.momentSlices(id).empty()) cut.push_back(id);
  EXPECT_EQ(cut, (std::vector<std::int64_t>{1, 2, 35, 36, 37, 38, 39, 40}));
  // New moments keep arriving faster than a run cuts; the oldest still move every run.
  for (std::int64_t id = 41; id <= 50; ++id) add(store, id);
  chore.run();
  EXPECT_FALSE(store.momentSlices(3).empty());
  EXPECT_FALSE(store.momentSlices(4).empty());
  EXPECT_TRUE(store.momentSlices(5).empty());
  EXPECT_FALSE(store.momentSlices(45).empty());
  EXPECT_TRUE(store.momentSlices(44).empty());
  // A list shorter than the budget is cut whole in one run.
  FlakyStore few;
  for (std::int64_t id = 1; id <= 7; ++id) add(few, id);
  SliceCutChore(few, nullptr, 8).run();
  EXPECT_EQ(few.sliceWrites, 7);
}

// The pace behind the backlog's catch-up, on a clock of the test's. While the user
// works, the grants in any window add up to one budget at most, and a run that takes
// longer than it was granted (a slice far slower than its budget) is paid back by a
// longer wait, so the share over the whole stays within the pace; while they are away,
// runs follow back to back.
TEST(WorkPacer, WhileTheUserWorksTheShareHoldsHoweverLongRunsTakeAndAwayRunsBackToBack) {
  const WorkPacer::Pace pace{0.05, 2, 0.5};
  struct Case {
    const char* what;
    bool working;
    double runs;  // what a run takes, in its grants
    double least, most;  // the share of the clock worked
  };
  const Case cases[] = {
      {"working, runs as long as granted", true, 1, 0.024, 0.026},
      {"working, runs six times as long as granted", true, 6, 0.024, 0.026},
      {"working, runs a tenth of their grant", true, 0.1, 0.024, 0.026},
      {"away", false, 1, 0.99, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double now = 100;
    WorkPacer pacer(pace, [&] { return now; });
    pacer.userWorking([&] { return c.working; });
    std::vector<std::pair<double, double>> runs;  // (started, took)
    double worked = 0;
    const double from = now;
    while (now < from + 600) {
      const double granted = pacer.grant();
      if (granted <= 0) {
        const double wait = pacer.wait();
        ASSERT_GT(wait, 0) << "a pacer that grants nothing names a wait";
        now += wait;
        continue;
      }
      EXPECT_EQ(granted, c.working ? pace.budget : pace.awayBudget);
      const double took = granted * c.runs;
      runs.emplace_back(now, took);
      now += took;
      worked += took;
      pacer.spent(took);
    }
    const double share = worked / (now - from);
    EXPECT_GE(share, c.least);
    EXPECT_LE(share, c.most);
    if (!c.working) continue;
    // Work started in any window: one budget, or the one run that overshot it.
    for (std::size_t i = 0; i < runs.size(); ++i) {
      double inWindow = 0;
      for (std::size_t j = i; j < runs.size() && runs[j].first < runs[i].first + pace.window - 1e-6; ++j)
        inWindow += runs[j].second;
      ASSERT_LE(inWindow, std::max(pace.budget, runs[i].second) + 1e-6) << "at " << runs[i].first;
    }
  }
}

// A paced run stops where its grant does, read before every moment: moments that take
// most of the budget each are cut a couple a run, not a batch of 32 a run. The run is
// charged what it took, so the next waits until the window has given it back; a run
// granted nothing cuts nothing and says more is owed; away, a run takes the away budget.
TEST(SliceCutChore, APacedRunStopsWhereItsGrantDoesAndIsChargedWhatItTook) {
  FlakyStore store;
  for (std::int64_t id = 1; id <= 200; ++id) {
    store.append(moment(id, 10.0 * static_cast<double>(id)), "raw", {}, {});
    store.putCleanText(id, "x", false, 0);
  }
  double now = 0;
  const double read = 3.0 / 64;  // a moment's read, of a budget of 4/64 s
  store.onCleanText = [&] { now += read; };
  bool working = true;
  auto pacer = std::make_shared<WorkPacer>(WorkPacer::Pace{4.0 / 64, 2, 1.0}, [&] { return now; });
  pacer->userWorking([&] { return working; });
  SliceCutChore chore(store, nullptr, 32);
  chore.paceBy(pacer);

  chore.run();
  EXPECT_EQ(store.sliceWrites, 2);  // the first at 0, the second at 3/64: then the time is up
  EXPECT_TRUE(chore.owesMore());
  EXPECT_EQ(pacer->grant(), 0);
  EXPECT_GT(pacer->wait(), 2.0);  // the run's 6/64 s, half again its budget, are paid back

  chore.run();  // within the wait: nothing is cut, more is owed
  EXPECT_EQ(store.sliceWrites, 2);
  EXPECT_TRUE(chore.owesMore());

  now += pacer->wait();
  chore.run();
  EXPECT_EQ(store.sliceWrites, 4);

  working = false;  // away: one run takes a second's worth, 22 moments, and no wait
  chore.run();
  EXPECT_EQ(store.sliceWrites, 4 + 22);
  EXPECT_EQ(pacer->wait(), 0);
  EXPECT_TRUE(chore.owesMore());
}

TEST(SliceCutChore, ADecliningModelOrAFailingWriteLeavesTheMomentUncut) {
  FlakyStore store;
  for (std::int64_t id = 1; id <= 3; ++id) {
    store.append(moment(id, 10.0 * static_cast<double>(id)), "raw", {}, {});
    store.putCleanText(id, "1\n2\n3\n4", false, 0);
  }
  FixedCut model;  // declines
  SliceCutChore(store, &model, 8).run();
  EXPECT_EQ(store.sliceWrites, 0);
  store.writeFails = {3, 2};
  SliceCutChore(store, nullptr, 2).run();  // two failed writes use up both places
  EXPECT_EQ(store.sliceWrites, 2);
  EXPECT_TRUE(store.momentSlices(1).empty());
  store.writeFails.clear();
  SliceCutChore(store, nullptr, 8).run();
  EXPECT_EQ(store.momentSlices(1), (std::vector<MomentSlice>{{0, 1, 4}}));
  EXPECT_EQ(store.momentSlices(3), (std::vector<MomentSlice>{{0, 1, 4}}));
}

// With a change stamp, a run that found nothing to do is not repeated until the store
// changes; a run whose reads failed is never taken as idle; without a stamp every run looks.
TEST(TextChores, PassOverRunsWhileTheStoreIsUnchangedSinceAnIdleRun) {
  using Make = std::function<std::function<void()>(FlakyStore&, LineLedger&)>;
  const std::pair<const char*, Make> cases[] = {
      {"clean text",
       [](FlakyStore& s, LineLedger& l) {
         auto c = std::make_shared<CleanTextChore>(s, 64, 32, l);
         return std::function<void()>([c] { c->run(); });
       }},
      {"slice cut",
       [](FlakyStore& s, LineLedger&) {
         auto c = std::make_shared<SliceCutChore>(s, nullptr, 8);
         return std::function<void()>([c] { c->run(); });
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    FlakyStore store;
    store.stamp = 0;
    LineLedger ledger;
    const auto run = make(store, ledger);  // one chore object across runs, as the daemon keeps it
    addScreen(store, 1);
    run();
    run();
    const int looked = store.selections;
    run();
    run();
    EXPECT_EQ(store.selections, looked);

    addScreen(store, 2);  // any write moves the stamp
    store.putCleanText(2, "message", false, 0);
    run();
    EXPECT_EQ(store.selections, looked + 1);

    store.moved();
    store.selectionFails = true;
    run();
    run();
    EXPECT_EQ(store.selections, looked + 3);
    store.selectionFails = false;

    store.stamp.reset();
    run();
    run();
    EXPECT_EQ(store.selections, looked + 5);
  }
}

}  // namespace
}  // namespace quorvan::engine
