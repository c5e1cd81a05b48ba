#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Store/MemoryBrowseStore.h"

namespace quorvan::recall {
namespace {

using F = FilterValue;
using Rids = std::vector<std::int64_t>;

TextRow note(std::int64_t id, double at, std::string type, std::string scope, std::string text, NoteFilters f = {}) {
  return TextRow("m:" + std::to_string(id), TextKind::memory, std::move(type), std::move(scope), "", std::move(text),
                 Instant(at), std::nullopt, std::move(f));
}

struct Corpus {
  MemoryBrowseStore store;
  BrowseDirectory dir;
  // rid order (newest first): m:1 .. m:5 at 50 .. 10.
  Corpus() {
    std::map<TextKey, std::vector<TextRow>> rows{
        {TextKey::memory(1), {note(1, 50, "todo", "/code", "report alpha", {{"status", F::string("open")}})}},
        {TextKey::memory(2), {note(2, 40, "todo", "/home", "repo beta", {{"status", F::string("done")}})}},
        {TextKey::memory(3), {note(3, 30, "idea", "/code/x", "report gamma", {{"status", F::string("open")}})}},
        {TextKey::memory(4), {note(4, 20, "idea", "/codex", "alpha", {})}},
        {TextKey::memory(5), {note(5, 10, "", "", "unrelated report")}},
    };
    dir = BrowseIndex::build(MapTextRowSource(rows), TextKind::memory, store, false);
  }
  BrowseIndex::KindAnswer q(const std::string& term, std::optional<std::string> type = std::nullopt,
                            std::vector<std::string> scopes = {}, BrowseIndex::Picks picks = {}, std::int64_t limit = 10,
                            std::int64_t offset = 0, BrowseOrder order = BrowseOrder::newest,
                            BrowseIndex::Score score = nullptr) {
    return BrowseIndex::query(term, TextKind::memory, dir, store, type, scopes, picks, limit, offset, BrowseDrift::none,
                              order, score, true);
  }
};

TEST(BrowseQuery, WordsMatchByPrefixAndFacetsCountAroundTheirOwnAxis) {
  Corpus c;
  EXPECT_EQ(c.q("").total, 5);
  EXPECT_EQ(c.q("a b").total, 5);  // one-character words narrow nothing
  auto rep = c.q("rep");
  EXPECT_EQ(rep.page, (Rids{0, 1, 2, 4}));
  EXPECT_EQ(rep.rows.size(), 4u);
  auto both = c.q("report alp");
  EXPECT_EQ(both.page, Rids{0});
  EXPECT_EQ(both.rangesRead, 2);

  auto typed = c.q("", std::string("todo"), {"/code"});
  EXPECT_EQ(typed.total, 1);
  EXPECT_EQ(typed.byType, (std::map<std::string, std::int64_t>{{"todo", 1}, {"idea", 1}}));  // /codex is no /code
  EXPECT_EQ(typed.byScope, (std::map<std::string, std::int64_t>{{"/code", 1}, {"/home", 1}}));

  // With filters, rows without filter values never pass.
  auto open = c.q("", std::nullopt, {}, {{"status", {F::string("open")}}});
  EXPECT_EQ(open.total, 2);
  EXPECT_EQ(c.q("", std::nullopt, {}, {{"status", {}}}).total, 3);
  ASSERT_EQ(open.byFilter.size(), 1u);
  EXPECT_EQ(open.byFilter[0].count, 3);  // the picked key still shows its alternatives

  auto none = c.q("", std::nullopt, {}, {}, 0, -3);
  EXPECT_TRUE(none.page.empty());
  EXPECT_EQ(none.total, 5);
  EXPECT_EQ(none.owners, 5);
}

TEST(BrowseQuery, OldestAndRelevancePages) {
  Corpus c;
  EXPECT_EQ(c.q("", std::nullopt, {}, {}, 2, 1, BrowseOrder::oldest).page, (Rids{3, 2}));
  // A client's limit and offset near the integer's end are clamped, never summed past it.
  constexpr auto huge = std::numeric_limits<std::int64_t>::max();
  for (auto order : {BrowseOrder::oldest, BrowseOrder::newest, BrowseOrder::relevance}) {
    EXPECT_EQ(c.q("", std::nullopt, {}, {}, huge, 1, order, [](const std::string&) { return 1.0; }).page.size(), 4u);
    auto past = c.q("", std::nullopt, {}, {}, huge, huge - 1, order, [](const std::string&) { return 1.0; });
    EXPECT_TRUE(past.page.empty());
    EXPECT_EQ(past.total, 5);
  }
  std::map<std::string, double> scores{{"m:1", 2}, {"m:2", 4}, {"m:3", 2}};
  auto rel = c.q("", std::nullopt, {}, {}, 3, 0, BrowseOrder::relevance,
                 [&](const std::string& id) { return scores.contains(id) ? scores[id] : 0.0; });
  EXPECT_EQ(rel.page, (Rids{1, 0, 2}));
  EXPECT_EQ(rel.pageScoreByRid.at(1), 1.0);
  EXPECT_EQ(rel.pageScoreByRid.at(2), 0.5);
  auto flat = c.q("", std::nullopt, {}, {}, 2, 0, BrowseOrder::relevance, [](const std::string&) { return 1.0; });
  EXPECT_EQ(flat.page, (Rids{0, 1}));
  EXPECT_TRUE(flat.pageScoreByRid.empty());
  EXPECT_EQ(BrowseOrders::defaulting(std::nullopt, true), BrowseOrder::relevance);
  EXPECT_EQ(BrowseOrders::defaulting(BrowseOrder::relevance, false), BrowseOrder::newest);
  EXPECT_EQ(BrowseOrders::defaulting(BrowseOrder::oldest, true), BrowseOrder::oldest);
}

TEST(BrowseQuery, DeltasJoinTheWalkAndAMovedStoreIsStale) {
  Corpus c;
  c.dir = BrowseIndex::apply({{TextKey::memory(6), {note(6, 35, "", "", "report delta")}}},
                             {TextKey::memory(6), TextKey::memory(1)}, TextKind::memory, c.dir, c.store);
  auto rep = c.q("report");
  ASSERT_EQ(rep.rows.size(), 3u);
  EXPECT_EQ(rep.rows[0].id, "m:6");  // 35 sits between the base rows at 40 and 30
  EXPECT_EQ(rep.rows[1].id, "m:3");
  c.store.browseAppend("memory", {}, {}, {});
  try {
    c.q("report");
    FAIL() << "expected BrowseStale";
  } catch (const BrowseStale& e) {
    EXPECT_EQ(e, BrowseStale("memory", c.dir.generation, c.dir.generation + 1));
  }
}

TEST(BrowseValueCensus, PanelsPicksAndSizes) {
  std::vector<NoteFilters> bags{{{"status", F::string("open")}, {"p", F::number(1)}},
                                {{"status", F::string("done")}, {"p", F::string("1")}},
                                {{"x", F::number(std::numeric_limits<double>::infinity())}}};
  std::int64_t skipped = 0;
  auto all = BrowseValueCensus::panel({2, 1, 5}, bags, {}, false, skipped);
  EXPECT_EQ(skipped, 1);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].key, "p");
  EXPECT_TRUE(all[0].values[0].value.isNumber());  // count 2 first
  auto picked = BrowseValueCensus::panel({2, 1, 0}, bags, {{"status", {F::string("open")}}}, false, skipped);
  EXPECT_EQ(picked[0].key, "status");
  EXPECT_EQ(picked[0].values.size(), 2u);  // alternatives stay visible
  EXPECT_EQ(picked[1].values.size(), 1u);  // other keys narrow to open rows
  auto self = BrowseValueCensus::panel({2, 1, 0}, bags, {{"status", {F::string("open")}}}, true, skipped);
  EXPECT_EQ(self[1].values.size(), 1u);
  EXPECT_EQ(BrowseValueCensus::plain(F::number(-0.0)), "0");
  EXPECT_EQ(BrowseValueCensus::plain(F::number(2.5)), "2.5");
  EXPECT_EQ(BrowseValueCensus::wireBytes({{"ab", 2, {{F::string("x"), 1}, {F::boolean(true), 1}}}}), 87);
  EXPECT_EQ(BrowseValueCensus::wireBytes({}), 2);
}

}  // namespace
}  // namespace quorvan::recall
