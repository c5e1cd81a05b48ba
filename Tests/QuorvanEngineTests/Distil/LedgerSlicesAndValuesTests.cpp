#include <gtest/gtest.h>

#include "QuorvanEngine/Distil/Chapters/ArtifactRollup.h"
#include "QuorvanEngine/Distil/LedgerInvalidation.h"
#include "QuorvanEngine/Distil/LineLedger.h"
#include "QuorvanEngine/Distil/Meeting/MeetingLinker.h"
#include "QuorvanEngine/Distil/Slices/MomentSlicer.h"
#include "QuorvanEngine/Distil/Stores/LearnedCaches.h"
#include "QuorvanEngine/Distil/Stores/Wipe.h"

namespace quorvan::engine {
namespace {

LineLane lane(std::int64_t window, std::optional<Sub> sub = std::nullopt) {
  return LineLane(WindowID{"org.example.Editor", window}, std::move(sub));
}

TEST(ContentKey, KnownValues) {
  EXPECT_EQ(ContentKey::of(""), "cbf29ce484222325");
  EXPECT_EQ(ContentKey::of("abc"), "e71fa2190541574b");
  EXPECT_EQ(ContentKey::of("\xC3\xA9"), "ac21707b7181e01");  // é, no leading zero
}

TEST(LineLedger, SubtractsWhatTheLaneHasSeen) {
  LineLedger ledger;
  EXPECT_EQ(ledger.subtract(1, lane(1), "menu\nhello\n\nsidebar"), (LineLedger::Result{"menu\nhello\n\nsidebar", 0}));
  EXPECT_EQ(ledger.subtract(2, lane(1), "menu\nnew line\n \nsidebar"), (LineLedger::Result{"new line\n ", 2}));
  EXPECT_EQ(ledger.subtract(3, lane(1), "menu\n\nsidebar"), (LineLedger::Result{"", 2}));  // all repeats
  EXPECT_EQ(ledger.subtract(2, lane(1), "menu\nnew line"), (LineLedger::Result{"new line", 1}));  // same moment keeps its own
  EXPECT_EQ(ledger.subtract(4, lane(1), "menu \r\nx"), (LineLedger::Result{"menu \r\nx", 0}));  // CR LF does not split
  EXPECT_EQ(ledger.subtract(5, lane(2), "menu"), (LineLedger::Result{"menu", 0}));  // another window
  EXPECT_EQ(ledger.subtract(6, lane(1, Sub::url("https://a.example/")), "menu"), (LineLedger::Result{"menu", 0}));
  EXPECT_EQ(ledger.subtract(7, lane(3), ""), (LineLedger::Result{"", 0}));
  ledger.subtract(8, lane(4), "caf\xC3\xA9");
  EXPECT_EQ(ledger.subtract(9, lane(4), "cafe\xCC\x81").dropped, 1);  // canonically the same line
  LedgerInvalidation token(ledger);
  (void)token;
  EXPECT_EQ(ledger.laneCount(), 0u);
  EXPECT_EQ(ledger.subtract(9, lane(1), "menu"), (LineLedger::Result{"menu", 0}));
}

TEST(LineLedger, Bounds) {
  LineLedger oneLane(0, 10);  // 0 behaves as 1
  oneLane.subtract(1, lane(1), "a");
  oneLane.subtract(2, lane(2), "b");
  EXPECT_EQ(oneLane.subtract(3, lane(1), "a").dropped, 0);  // lane 1 was forgotten
  LineLedger oneLine(4, 1);
  for (std::int64_t id = 1; id <= 4; ++id)
    EXPECT_EQ(oneLine.subtract(id, lane(1), id % 2 ? "x" : "y").dropped, 0) << id;
}

TEST(MomentSlicer, WindowModelAndSlicer) {
  auto lines = [](int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("l" + std::to_string(i));
    return out;
  };
  auto ranges = [&](int n) {
    WindowCutModel model;
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& s : MomentSlicer::slices(lines(n), *model.cut(lines(n)))) out.emplace_back(s.lo, s.hi);
    return out;
  };
  using R = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(ranges(10), (R{{1, 10}}));
  EXPECT_EQ(ranges(12), (R{{1, 12}}));
  EXPECT_EQ(ranges(13), (R{{1, 10}, {11, 13}}));
  EXPECT_EQ(ranges(25), (R{{1, 10}, {11, 17}, {18, 25}}));
  EXPECT_EQ(ranges(60).size(), 8u);
  EXPECT_EQ(ranges(60).back(), (std::pair<std::int64_t, std::int64_t>{53, 60}));
  EXPECT_EQ(ranges(67).back(), (std::pair<std::int64_t, std::int64_t>{53, 67}));

  EXPECT_EQ(MomentSlicer::slices({}, {2}), (std::vector<SlicedLines>{{1, 0, ""}}));
  EXPECT_EQ(MomentSlicer::slices({"a", "b", "c"}, {2}).size(), 1u);
  auto s = MomentSlicer::slices({"a", "", "c", "d", "e"}, {9, 0, 1, -3, 4, 4});
  EXPECT_EQ(s, (std::vector<SlicedLines>{{1, 3, "a\n\nc"}, {4, 5, "d\ne"}}));
  EXPECT_EQ(MomentSlicer::slices({"a", "b", "c", "d", "e"}, {4, 2}), MomentSlicer::slices({"a", "b", "c", "d", "e"}, {2, 4}));
}

TEST(SmallValues, MinterCachesAndLinker) {
  CallSessionMinter minter;
  EXPECT_EQ(minter.id(true, std::nullopt, Instant(1700000000.9)), "s1700000000");
  EXPECT_EQ(minter.id(true, std::string("zoom-1"), Instant(1700000030)), "s1700000000");
  EXPECT_EQ(minter.id(false, std::nullopt, Instant(1700000060)), std::nullopt);
  EXPECT_EQ(minter.id(true, std::string("zoom-2"), Instant(1700000090)), "zoom-2");

  MaybeStore maybe;
  maybe.seen("a", 90);
  maybe.seen("b", 89.9);
  maybe.ageOut(100, 10);
  EXPECT_EQ(maybe.live(), (std::vector<std::string>{"a"}));
  AliasMap aliases;
  aliases.learn("/w/app", "project:x");
  EXPECT_EQ(aliases.project("/w/app"), "project:x");
  // After a store wipe every learned mirror forgets what it held.
  TicketRegistry registry;
  registry.learn("ABC", "tracker.example");
  BindingBook book;
  book.personID("ana@example.com");
  Wipe::learnedStores(registry, aliases, book);
  EXPECT_TRUE(aliases.isEmpty());
  EXPECT_TRUE(book.isEmpty());
  EXPECT_EQ(registry.site("ABC"), std::nullopt);

  MomentStore store;
  Moment m;
  m.id = 1;
  m.dwellAttended = 30;
  store.append(m, std::nullopt, std::nullopt, {"ticket:t:B-2", "project:p", "artifact:p#a.c", "artifact:p#a.c"},
               {{"Zed", std::nullopt, "to"}, {"Amy", std::nullopt, "from"}});
  m.id = 2;
  m.at = Instant(5);
  store.append(m, std::nullopt, std::nullopt, {"artifact:b", "artifact:p#a.c", "project:q"});
  EXPECT_EQ(MeetingLinker::links({1, 2}, store),
            (MeetingLinks{{"project:p", "project:q"}, {"ticket:t:B-2"}, {"artifact:b", "artifact:p#a.c"}, {"Amy", "Zed"}}));
  EXPECT_EQ(MeetingLinker::links({9}, MomentStore()), MeetingLinks{});

  auto arts = ArtifactRollup::rollup(store, {Chapter{{2}}});
  ASSERT_EQ(arts.size(), 2u);
  EXPECT_EQ(arts[0], (ArtifactEntity{"artifact:p#a.c", 60, {0}, "project:p", {"ticket:t:B-2"}, {"Amy", "Zed"}}));
  EXPECT_EQ(arts[1], (ArtifactEntity{"artifact:b", 30, {0}, "project:q", {}, {}}));

  EXPECT_EQ(Distil::pass(MomentStore(), Instant(0)), Distilled{});
  EXPECT_EQ(Distil::pass(store, Instant(100)), Distil::pass(store, Instant(100)));
}

}  // namespace
}  // namespace quorvan::engine
