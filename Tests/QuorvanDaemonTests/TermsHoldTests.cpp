// The terms taken back under a running daemon: capture is held from the first ask that
// finds the receipt gone, and the daemon stops once it stays gone; a store from before
// the terms were asked for, whose receipt was never seen, records as it did.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/IdRecord.h"
#include "QuorvanDaemon/StopCause.h"
#include "QuorvanDaemon/TermsHold.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"

namespace quorvan::daemon {
namespace {

struct HoldCase {
  const char* name;
  bool required;                // the store asks for the terms
  std::vector<bool> receipt;    // the receipt there at each ask, in order
  std::vector<bool> halted;     // what capture's hold says at each ask
  std::vector<bool> withdrawn;  // whether the daemon is told the terms were taken back
};

TEST(TermsHold, HoldsOnceTheReceiptGoesAndLeavesAStoreFromBeforeTheTermsAlone) {
  const std::vector<HoldCase> cases = {
      {"agreed at boot, then taken back", true, {true, true, false, false}, {false, false, true, true},
       {false, false, true, true}},
      {"agreed later in setup, then taken back", true, {false, true, false}, {true, false, true},
       {false, false, true}},
      {"never agreed: held as the gate holds, but nothing was taken back", true, {false, false}, {true, true},
       {false, false}},
      {"agreed again after it went", true, {true, false, true}, {false, true, false}, {false, true, false}},
      {"a store from before the terms, never agreed: records as it did", false, {false, false}, {false, false},
       {false, false}},
      {"a store from before the terms, agreed and then taken back", false, {true, false}, {false, true},
       {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto there = std::make_shared<bool>(c.receipt.front());
    TermsHold hold([there] { return *there; });
    if (c.required) hold.require();
    auto clock = std::make_shared<double>(100);
    auto timeline = std::make_shared<engine::HoldTimeline>([](const std::string&) { return true; }, [clock] { return *clock; });
    hold.recordInto(timeline);
    std::size_t runs = 0;
    bool before = false;
    for (std::size_t i = 0; i < c.receipt.size(); ++i) {
      *clock = 100 + static_cast<double>(i);
      *there = c.receipt[i];
      EXPECT_EQ(hold.withdrawn(), c.withdrawn[i]) << "ask " << i;
      EXPECT_EQ(hold.halted(), c.halted[i]) << "ask " << i;
      // A hold is one interval of the timeline, from the first ask that finds it to the
      // first that finds the receipt back, however many asks come between.
      const bool held = c.halted[i] || c.withdrawn[i];
      EXPECT_EQ(timeline->isOpen(engine::ChosenHold::terms), held) << "ask " << i;
      if (held && !before) ++runs;
      before = held;
    }
    const auto intervals = timeline->intervals();
    EXPECT_EQ(intervals.size(), runs);
    for (const auto& interval : intervals) EXPECT_EQ(interval.source, engine::ChosenHold::terms);
  }
}

TEST(TermsHold, TheHoldsEdgesAreTheAsksThatFoundTheReceiptGoneAndBack) {
  // Away for 3 s, asked every second: one interval from the first ask without it to the
  // first with it; a line stamped before, inside or after it is judged so.
  auto there = std::make_shared<bool>(true);
  auto clock = std::make_shared<double>(1000);
  TermsHold hold([there] { return *there; });
  hold.require();
  auto timeline = std::make_shared<engine::HoldTimeline>([](const std::string&) { return true; }, [clock] { return *clock; });
  hold.recordInto(timeline);
  for (double t = 1000; t <= 1010; t += 1) {
    *clock = t;
    *there = !(t >= 1003 && t < 1006);
    (void)hold.halted();
    (void)hold.withdrawn();
  }
  ASSERT_EQ(timeline->intervals().size(), 1u);
  EXPECT_EQ(timeline->intervals()[0], (engine::HoldInterval{engine::ChosenHold::terms, 1003, 1006.0}));
  struct Line {
    double at;
    bool held;
  };
  for (const auto& l : std::vector<Line>{{1002.9, false}, {1003, true}, {1005.9, true}, {1006, false}, {1007, false}, {1011, false}})
    EXPECT_EQ(timeline->holdAt(l.at).has_value(), l.held) << l.at;
}

TEST(TermsHold, AStartWithoutTheReceiptHoldsBeforeAnythingAsks) {
  // A gated start asks nothing of capture's hold until something reads its health: the
  // hold is open from the hand-over of the timeline all the same, so a line written while
  // the start waits for the terms is never kept, however late the first ask comes; one
  // written once the receipt is back is. The start is at 1000, the lanes last read at 950,
  // and the receipt comes back at 1020.
  struct Line {
    double at;
    bool held;
  };
  struct StartCase {
    const char* name;
    bool required;
    bool receiptAtStart;
    std::optional<double> leftOpen;  // a terms hold the daemon before left open, from
    std::optional<double> lastRead;
    std::vector<Line> lines;
  };
  const std::vector<StartCase> cases = {
      {"the daemon before saw it go, then was killed", true, false, 900.0, 950.0,
       {{899, false}, {900, true}, {960, true}, {1000, true}, {1005, true}, {1019.9, true}, {1020, false}, {1030, false}}},
      {"killed before it saw it go: held from the last read", true, false, std::nullopt, 950.0,
       {{949.9, false}, {950, true}, {1005, true}, {1019.9, true}, {1020, false}, {1030, false}}},
      {"the lanes never read: held from the start", true, false, std::nullopt, std::nullopt,
       {{999.9, false}, {1000, true}, {1005, true}, {1020, false}}},
      {"the receipt back before the start: the hold left open ends at it", true, true, 900.0, 950.0,
       {{899, false}, {960, true}, {1000, false}, {1005, false}, {1030, false}}},
      {"a store from before the terms, receipt never seen: records as it did", false, false, std::nullopt, 950.0,
       {{960, false}, {1005, false}, {1030, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto there = std::make_shared<bool>(c.receiptAtStart);
    auto clock = std::make_shared<double>(1000);
    TermsHold hold([there] { return *there; });
    if (c.required) hold.require();
    auto timeline = std::make_shared<engine::HoldTimeline>([](const std::string&) { return true; }, [clock] { return *clock; });
    if (c.leftOpen)
      timeline->restore(engine::HoldTimeline::format({engine::HoldInterval{engine::ChosenHold::terms, *c.leftOpen, std::nullopt}}));
    hold.recordInto(timeline, c.lastRead);
    // Nothing asks while the start waits; the first ask is the one that finds it back.
    *clock = 1020;
    *there = true;
    EXPECT_FALSE(hold.halted());
    EXPECT_FALSE(timeline->isOpen(engine::ChosenHold::terms));
    for (const auto& l : c.lines) {
      const auto at = timeline->holdAt(l.at);
      EXPECT_EQ(at.has_value(), l.held) << l.at;
      if (at) {
        EXPECT_EQ(*at, engine::ChosenHold::terms) << l.at;
      }
    }
  }
}

TEST(TermsWatch, StopsOnlyOnceTheReceiptStaysGoneForTheGrace) {
  using V = TermsWatch::Verdict;
  struct Step {
    double at;
    bool withdrawn;
    V verdict;
    bool justHeld;
  };
  const double grace = TermsWatch::graceSeconds;
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"gone and staying gone",
       {{0, false, V::agreed, false}, {1, true, V::held, true}, {2, true, V::held, false},
        {1 + grace - 0.5, true, V::held, false}, {1 + grace, true, V::stop, false}}},
      {"back within the grace: the count starts again",
       {{0, true, V::held, true}, {1, false, V::agreed, false}, {2, true, V::held, true},
        {grace + 1, true, V::held, false}, {grace + 2, true, V::stop, false}}},
      {"never gone", {{0, false, V::agreed, false}, {100, false, V::agreed, false}}},
  };
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    TermsWatch watch;
    for (const auto& s : steps) {
      EXPECT_EQ(watch.tick(s.withdrawn, s.at), s.verdict) << "at " << s.at;
      EXPECT_EQ(watch.justHeld(), s.justHeld) << "at " << s.at;
    }
  }
}

// Only a fresh home waits for the terms before its boot; every other home boots as it
// did (its store's doors hold what it serves). The folder's census is taken only when the
// rest leaves the answer open.
TEST(TermsWait, OnlyAFreshHomeWhoseTermsAreNotAgreedWaits) {
  struct Case {
    const char* name;
    bool agreed, quit, servedBefore, folderEmpty;
    bool waits, counted;
  };
  const std::vector<Case> cases = {
      {"a fresh home before the terms", false, false, false, true, true, true},
      {"the terms agreed", true, false, false, true, false, false},
      {"the user quit: the boot says so and stays down", false, true, false, true, false, false},
      {"a store served from this folder before (lost or emptied)", false, false, true, true, false, false},
      {"a store kept by a removal, its terms gone with it", false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool counted = false;
    EXPECT_EQ(TermsWait::owed(c.agreed, c.quit, c.servedBefore,
                              [&] {
                                counted = true;
                                return c.folderEmpty;
                              }),
              c.waits);
    EXPECT_EQ(counted, c.counted);
  }
}

// The ids record is shared by every data folder of the user: a store served from this
// folder before keeps it from waiting, one served from another folder (another copy of
// Quorvan, a folder used earlier) does not.
TEST(TermsWait, ServedBeforeIsThisFoldersWordInTheIdsRecordAlone) {
  quorvan::testing::TempDir dir;
  const std::string ids = (dir.path() / "ids").string(), root = (dir.path() / "Quorvan").string();
  struct Case {
    const char* name;
    std::string wrote;  // the folder the record names ("" for no record)
    IdRecord::Marks marks;
    bool served;
  };
  const std::vector<Case> cases = {
      {"no record at all", "", {}, false},
      {"another copy's folder only", (dir.path() / "Quorvan-other").string(), {4, 900}, false},
      {"this folder, memories and moments handed out", root, {4, 900}, true},
      {"this folder, written with a slash", root + "/", {0, 1000}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ids);
    if (!c.wrote.empty()) {
      ASSERT_TRUE(IdRecord::raise(ids, c.wrote, c.marks));
    }
    EXPECT_EQ(TermsWait::servedFrom(ids, root), c.served);
  }
}

TEST(StopCause, TermsTakenBackSaysWhyAndWhatTheDiskHolds) {
  const auto clean = StopCause::termsWithdrawn("/d/Quorvan/terms-agreed", {});
  EXPECT_NE(clean.find("agreement to the terms was taken back while Quorvan ran"), std::string::npos) << clean;
  EXPECT_NE(clean.find("/d/Quorvan/terms-agreed is gone"), std::string::npos) << clean;
  EXPECT_NE(clean.find("no login item, no service and no terms receipt"), std::string::npos) << clean;
  const auto left = StopCause::termsWithdrawn("/d/Quorvan/terms-agreed", {"/h/.config/autostart/x.desktop"});
  EXPECT_NE(left.find("still holds /h/.config/autostart/x.desktop"), std::string::npos) << left;
  EXPECT_EQ(left.find("nothing starts it"), std::string::npos) << left;
}

}  // namespace
}  // namespace quorvan::daemon
