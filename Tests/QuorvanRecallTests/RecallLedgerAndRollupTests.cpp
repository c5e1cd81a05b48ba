#include <gtest/gtest.h>

#include "QuorvanRecall/Attention.h"
#include "QuorvanRecall/Browse/CompanyUnion.h"
#include "QuorvanRecall/Store/InMemoryRecallServeStore.h"

namespace quorvan::recall {
namespace {

using engine::Instant;
using Groups = std::vector<std::vector<std::string>>;

TEST(CompanyUnion, SlugsAndGroups) {
  EXPECT_EQ(CompanyUnion::slug("company:larkfield.example"), "larkfield");
  EXPECT_EQ(CompanyUnion::slug("company:site:larkfield"), "larkfield");
  EXPECT_EQ(CompanyUnion::slug("company:..."), "...");
  EXPECT_EQ(CompanyUnion::slug("Larkfield"), "Larkfield");
  EXPECT_TRUE(CompanyUnion::union_({}).empty());
  EXPECT_EQ(CompanyUnion::union_({"company:larkfield.test", "Larkfield", "larkfield", "company:larkfield.example"}),
            (Groups{{"Larkfield"}, {"company:larkfield.example", "company:larkfield.test", "larkfield"}}));
}

engine::Moment moment(std::int64_t id, std::int64_t window, std::optional<engine::Sub> sub, std::string title,
                      std::int64_t dwell, engine::FocusState state = engine::FocusState::focused) {
  engine::Moment m;
  m.id = id;
  m.at = Instant(100);
  m.window = {"org.example.editor", window};
  m.sub = std::move(sub);
  m.title = std::move(title);
  m.dwellAttended = dwell;
  m.focusState = state;
  return m;
}

TEST(Attention, RollsUpByWindowAndSubject) {
  EXPECT_TRUE(Attention::rollup({}).empty());
  auto live = moment(1, 1, std::nullopt, "live", 30, engine::FocusState::live);
  EXPECT_EQ(Attention::rollup({live}, Instant(190.9))[0].seconds, 120);
  EXPECT_EQ(Attention::rollup({live}, Instant(50))[0].seconds, 30);
  EXPECT_EQ(Attention::rollup({moment(1, 1, std::nullopt, "x", 30)}, Instant(190))[0].seconds, 30);

  auto three = moment(3, 2, std::nullopt, "three", 10);
  three.minedTitle = "mined";
  auto groups = Attention::rollup({moment(7, 2, std::nullopt, "seven", 50), three,
                                   moment(12, 4, std::nullopt, "twelve", 60), moment(5, 5, std::nullopt, "five", 60),
                                   moment(6, 2, engine::Sub::url("https://x.example"), "sub", 1)});
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].title, "mined");  // window 2: 60 s, titled by its first moment, 3
  EXPECT_EQ(groups[1].title, "five");   // 60 s too: ties go to the smaller first id
  EXPECT_EQ(groups[2].title, "twelve");
  EXPECT_EQ(groups[3].title, "sub");   // the same window with a subject is its own group
}

TEST(InMemoryRecallServeStore, ServesStampsAndTotals) {
  InMemoryRecallServeStore empty;
  EXPECT_EQ(empty.totals(std::nullopt), engine::RecallTotals{});
  EXPECT_TRUE(empty.foundByTotals(std::nullopt).empty());

  InMemoryRecallServeStore s([](const std::string& session) -> std::optional<std::string> {
    if (session == "cursor-sub") return std::string("parent");
    return std::nullopt;
  });
  s.serve("a", "/code", {}, std::nullopt, Instant(1));
  EXPECT_TRUE(s.serves().empty());
  s.serve("a", "/code", {"m:1", "ch:2", "42"}, std::vector<std::string>{"asked"}, Instant(10));
  auto rows = s.serves();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].kind, "chapter");
  EXPECT_EQ(rows[2].kind, "moment");
  EXPECT_EQ(rows[2].pos, 3);
  EXPECT_EQ(rows[0].foundBy, "asked");
  EXPECT_EQ(rows[1].foundBy, std::nullopt);

  // A subagent opens first; the main agent takes the card over and keeps the time.
  s.stampOpened("m:1", "a", std::string("helper"), Instant(11));
  s.stampOpened("m:1", "a", std::nullopt, Instant(12));
  EXPECT_EQ(s.serves()[0].openedAt, Instant(11));
  EXPECT_EQ(s.serves()[0].openedBy, "main");

  // Served twice: newer first, then older, then a miss.
  s.serve("b", std::nullopt, {"7", "7"}, std::nullopt, Instant(20));
  s.stampOpened("7", "b", std::nullopt, Instant(21));
  EXPECT_TRUE(s.serves()[4].openedAt);
  EXPECT_FALSE(s.serves()[3].openedAt);
  s.stampOpened("7", "b", std::nullopt, Instant(22));
  EXPECT_TRUE(s.serves()[3].openedAt);
  s.stampOpened("9", "b", std::string("helper"), Instant(23));  // a subagent's stray open: nothing

  // A Cursor subagent opens what its parent was served earlier.
  s.serve("parent", std::nullopt, {"m:5"}, std::nullopt, Instant(30));
  s.stampOpened("m:5", "cursor-sub", std::nullopt, Instant(31));
  s.serve("parent", std::nullopt, {"m:5"}, std::nullopt, Instant(40));  // after the open: not credited

  auto t = s.totals(std::nullopt);
  EXPECT_EQ(t.shown, 7);
  EXPECT_EQ(t.distinct, 5);
  EXPECT_EQ(t.opened, 3);
  EXPECT_EQ(t.subagentOpened, 1);
  EXPECT_EQ(t.promptsWithCards, 4);
  EXPECT_EQ(t.ledgerStart, Instant(10));
  auto late = s.totals(Instant(100));
  EXPECT_EQ(late.shown, 0);
  EXPECT_EQ(late.ledgerStart, Instant(10));
  auto found = s.foundByTotals(std::nullopt);
  EXPECT_EQ(found.at("asked").shown, 1);
  EXPECT_EQ(found.at("unknown").shown, 6);

  s.serveNow("c", std::nullopt, "memory", "k1", Instant(5));
  s.stampNowOpened("k1", "c", std::string("helper"), Instant(6));
  EXPECT_TRUE(s.nowOpened("c").empty());
  s.stampNowOpened("k1", "c", std::nullopt, Instant(7));
  EXPECT_EQ(s.nowOpened("c"), (std::set<std::string>{"k1"}));
  EXPECT_EQ(s.nowTotals(std::nullopt), (engine::RecallNowTotals{1, 1, 0, 0}));
  EXPECT_EQ(s.totals(std::nullopt).shown, 7);               // "now" rows stay out of the totals
  EXPECT_EQ(s.totals(std::nullopt).ledgerStart, Instant(5));  // but can start the ledger
}

}  // namespace
}  // namespace quorvan::recall
