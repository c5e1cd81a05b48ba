#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Store/MemoryBrowseStore.h"

namespace quorvan::recall {
namespace {

using F = FilterValue;
using Rids = std::vector<std::int64_t>;

TextRow browseNote(std::int64_t id, double at, std::string type, std::string scope, std::string text, NoteFilters f = {}) {
  return TextRow("m:" + std::to_string(id), TextKind::memory, std::move(type), std::move(scope), "", std::move(text),
                 Instant(at), std::nullopt, std::move(f));
}

struct Corpus {
  MemoryBrowseStore store;
  BrowseDirectory dir;
  // rid order (newest first): m:1 .. m:5 at 50 .. 10.
  Corpus() {
    std::map<TextKey, std::vector<TextRow>> rows{
        {TextKey::memory(1), {browseNote(1, 50, "todo", "/code", "report alpha", {{"status", F::string("open")}})}},
        {TextKey::memory(2), {browseNote(2, 40, "todo", "/home", "repo beta", {{"status", F::string("done")}})}},
        {TextKey::memory(3), {browseNote(3, 30, "idea", "/code/x", "report gamma", {{"status", F::string("open")}})}},
        {TextKey::memory(4), {browseNote(4, 20, "idea", "/codex", "alpha", {})}},
        {TextKey::memory(5), {browseNote(5, 10, "", "", "unrelated report")}},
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
  c.dir = BrowseIndex::apply({{TextKey::memory(6), {browseNote(6, 35, "", "", "report delta")}}},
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

// The counts, pages and scores of a directory kept by build and many applies
// (replaced rows, removed keys, new rows landing between and level with base rows)
// equal those counted from scratch over the live rows, for every order and facet.
struct Truth {
  std::map<TextKey, std::vector<TextRow>> rows;

  static bool hasPrefix(const TextRow& r, const std::string& needle) {
    return std::any_of(r.words.begin(), r.words.end(), [&](const std::string& w) { return w.starts_with(needle); });
  }

  BrowseIndex::KindAnswer answer(const BrowseDirectory& d, const std::string& term,
                                 const std::optional<std::string>& type, const std::vector<std::string>& scopes,
                                 const BrowseIndex::Picks& picks, std::int64_t limit, std::int64_t offset,
                                 BrowseOrder order, const BrowseIndex::Score& score) const {
    std::vector<const TextRow*> matched;
    for (const auto& [key, list] : rows) {
      for (const auto& r : list) {
        bool all = true;
        for (const auto& n : BrowseIndex::needles(term)) all = all && hasPrefix(r, n);
        if (all) matched.push_back(&r);
      }
    }
    std::sort(matched.begin(), matched.end(), [](const TextRow* a, const TextRow* b) {
      return BrowseIndex::displayOrder({a->at.seconds, a->id}, {b->at.seconds, b->id});
    });
    BrowseIndex::KindAnswer a;
    std::vector<std::int64_t> tally(d.filterBags.size(), 0);
    std::set<std::string> owners;
    std::vector<const TextRow*> fitting;
    for (const auto* r : matched) {
      const bool typeFits = !type || r->type == *type;
      bool scopeFits = scopes.empty();
      for (const auto& s : scopes) scopeFits = scopeFits || engine::KindFilter::inScope(r->scope, s);
      const bool bagFits = picks.empty() || (!r->filters.empty() && BrowseIndex::bagMatches(r->filters, picks));
      if (scopeFits && bagFits) ++a.byType[r->type];
      if (typeFits && bagFits) ++a.byScope[r->scope];
      if (typeFits && scopeFits && !r->filters.empty()) {
        ++tally[static_cast<std::size_t>(d.filterCode.at(BrowseIndex::filterKey(r->filters)))];
      }
      if (!(typeFits && scopeFits && bagFits)) continue;
      ++a.total;
      owners.insert(r->id.substr(0, r->id.find('#')));
      fitting.push_back(r);
    }
    a.owners = static_cast<std::int64_t>(owners.size());
    a.byFilter = BrowseValueCensus::panel(tally, d.filterBags, picks, false, a.valuesSkipped);
    if (order == BrowseOrder::oldest) std::reverse(fitting.begin(), fitting.end());
    std::vector<double> scores;
    if (order == BrowseOrder::relevance && score && limit > 0) {
      for (const auto* r : fitting) scores.push_back(score(r->id));
    }
    const auto [lo, hi] = std::minmax_element(scores.begin(), scores.end());
    const double best = scores.empty() ? 0 : *hi;
    std::vector<std::size_t> at(fitting.size());
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
    const bool byScore = !scores.empty() && best > 0 && *lo < best;
    if (byScore) {
      std::stable_sort(at.begin(), at.end(), [&](std::size_t x, std::size_t y) { return scores[x] > scores[y]; });
    }
    for (std::size_t i = static_cast<std::size_t>(offset); i < at.size() && static_cast<std::int64_t>(a.page.size()) < limit;
         ++i) {
      a.page.push_back(d.ridsOfKey.at(keyOf(fitting[at[i]]->id)).front());
      if (byScore) a.pageScoreByRid[a.page.back()] = scores[at[i]] / best;
    }
    return a;
  }

  TextKey keyOf(const std::string& id) const {
    for (const auto& [key, list] : rows) {
      for (const auto& r : list) {
        if (r.id == id) return key;
      }
    }
    throw std::runtime_error("no row " + id);
  }
};

TEST(BrowseQuery, KeptCountsEqualCountsFromScratchAfterManyApplies) {
  static const std::vector<std::string> words{"report", "repo", "alpha", "alpine", "beta", "gamma", "delta", "rex"};
  static const std::vector<std::string> types{"todo", "idea", ""};
  static const std::vector<std::string> scopes{"/code", "/code/x", "/codex", "/home", ""};
  std::mt19937_64 rng(5);
  auto makeRow = [&](std::int64_t id) {
    std::string text;
    for (int i = 1 + static_cast<int>(rng() % 4); i > 0; --i) text += words[rng() % words.size()] + " ";
    NoteFilters f;
    if (rng() % 3) f["status"] = F::string(rng() % 2 ? "open" : "done");
    if (rng() % 4 == 0) f["rev"] = F::number(static_cast<double>(rng() % 3));
    // Times on a coarse grid, so rows share them and the id settles the order.
    return browseNote(id, static_cast<double>(rng() % 40), types[rng() % types.size()], scopes[rng() % scopes.size()], text,
                f);
  };
  Truth truth;
  for (std::int64_t id = 1; id <= 60; ++id) truth.rows[TextKey::memory(id)] = {makeRow(id)};
  MemoryBrowseStore store;
  BrowseDirectory dir = BrowseIndex::build(MapTextRowSource(truth.rows), TextKind::memory, store, false);
  std::int64_t next = 61;
  for (int round = 0; round < 6; ++round) {
    std::map<TextKey, std::vector<TextRow>> changed;
    std::vector<TextKey> keys;
    for (int i = 0; i < 8; ++i) {
      const auto key = TextKey::memory(1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(next - 1)));
      keys.push_back(key);
      if (rng() % 4 == 0) {
        truth.rows.erase(key);  // removed
      } else {
        changed[key] = truth.rows[key] = {makeRow(*key.number())};  // replaced (or back again)
      }
    }
    for (int i = 0; i < 5; ++i, ++next) {
      keys.push_back(TextKey::memory(next));
      changed[keys.back()] = truth.rows[keys.back()] = {makeRow(next)};
    }
    dir = BrowseIndex::apply(changed, keys, TextKind::memory, std::move(dir), store);

    // Each live row's codes name its own type, scope and filters.
    ASSERT_EQ(dir.codes.size(), dir.slots.size());
    std::int64_t live = 0;
    for (std::size_t rid = 0; rid < dir.slots.size(); ++rid) {
      const auto& c = dir.codes[rid];
      if (!c.live) continue;
      ++live;
      const auto& row = truth.rows.at(truth.keyOf(dir.slots[rid].id.str())).front();
      EXPECT_EQ(dir.type(c.type), row.type) << rid;
      EXPECT_EQ(dir.scope(c.scope), row.scope) << rid;
      EXPECT_EQ(dir.filters(c.filters), row.filters) << rid;
    }
    EXPECT_EQ(live, dir.liveCount);
    auto score = [](const std::string& id) { return static_cast<double>(id.size() % 3); };
    for (const std::string term : {"", "re", "rep alp", "alpha", "zz", "g"}) {
      for (auto order : {BrowseOrder::newest, BrowseOrder::oldest, BrowseOrder::relevance}) {
        struct Facets {
          std::optional<std::string> type;
          std::vector<std::string> scopes;
          BrowseIndex::Picks picks;
          std::int64_t limit, offset;
        };
        for (const auto& f : {Facets{std::nullopt, {}, {}, 7, 0}, Facets{std::string("todo"), {"/code"}, {}, 3, 2},
                              Facets{std::nullopt, {}, {{"status", {F::string("open")}}}, 50, 0},
                              Facets{std::string("idea"), {"/home", "/code"}, {{"rev", {F::number(1), F::number(2)}}}, 2, 1},
                              Facets{std::nullopt, {}, {}, 0, 0}}) {
          const auto want = truth.answer(dir, term, f.type, f.scopes, f.picks, f.limit, f.offset, order, score);
          // Without distinct owners a common word's counts may come from the kept
          // sums of all base rows less the rows it misses.
          for (const bool distinct : {true, false}) {
            const auto got = BrowseIndex::query(term, TextKind::memory, dir, store, f.type, f.scopes, f.picks, f.limit,
                                                f.offset, BrowseDrift::none, order, score, distinct);
            const auto where = "round " + std::to_string(round) + " term '" + term + "' order " +
                               std::string(BrowseOrders::rawValue(order)) + " limit " + std::to_string(f.limit) +
                               (distinct ? "" : " (no owners)");
            EXPECT_EQ(got.total, want.total) << where;
            EXPECT_EQ(got.owners, distinct ? want.owners : 0) << where;
            EXPECT_EQ(got.byType, want.byType) << where;
            EXPECT_EQ(got.byScope, want.byScope) << where;
            EXPECT_EQ(got.byFilter, want.byFilter) << where;
            EXPECT_EQ(got.page, want.page) << where;
            EXPECT_EQ(got.pageScoreByRid, want.pageScoreByRid) << where;
          }
        }
      }
    }
  }
}

// Thousands of rows, so the packed lists hold long runs of one-byte gaps (read eight at
// a time) beside gaps of two bytes and more, and bitmaps for the words on most rows:
// counts and pages are those of the rows themselves, and a long list damaged at its
// very end is still skipped whole.
TEST(BrowseQuery, LongListsCountLikeTheirRows) {
  static const std::vector<std::string> types{"todo", "idea", ""};
  std::mt19937_64 rng(9);
  Truth truth;
  for (std::int64_t id = 1; id <= 5000; ++id) {
    std::string text = id % 37 ? "common " : "";           // nearly every row: runs of gap 1
    if (id % 300 == 0) text += "sparse ";                    // gaps of two bytes
    if (id == 2 || id == 4990) text += "farapart ";          // one gap of two bytes near the top
    if (id % 2 == 0) text += "half ";
    if (id % 10 == 0) text += "tenth ";                      // runs of one-byte gaps, smaller than a bitmap
    text += "w" + std::to_string(rng() % 50);
    truth.rows[TextKey::memory(id)] = {browseNote(id, static_cast<double>(id), types[rng() % types.size()],
                                                  rng() % 2 ? "/code" : "/home", text)};
  }
  MemoryBrowseStore store;
  auto dir = BrowseIndex::build(MapTextRowSource(truth.rows), TextKind::memory, store, false);
  for (const std::string term : {"common", "sparse", "farapart", "half", "tenth", "common half", "co sp", "w1", "te ha"}) {
    for (const auto& type : {std::optional<std::string>(), std::optional<std::string>("idea")}) for (const bool distinct : {true, false}) {
      const auto want = truth.answer(dir, term, type, {}, {}, 20, 3, BrowseOrder::newest, nullptr);
      const auto got = BrowseIndex::query(term, TextKind::memory, dir, store, type, {}, {}, 20, 3, BrowseDrift::none,
                                          BrowseOrder::newest, nullptr, distinct);
      EXPECT_EQ(got.total, want.total) << term;
      EXPECT_EQ(got.owners, distinct ? want.owners : 0) << term;
      EXPECT_EQ(got.byType, want.byType) << term;
      EXPECT_EQ(got.byScope, want.byScope) << term;
      EXPECT_EQ(got.page, want.page) << term;
    }
  }
  // A list of a thousand one-byte gaps that breaks off inside a number at its end.
  Bytes broken(1000, 0x01);
  broken.push_back(0x80);
  std::vector<BrowseRowRecord> all = store.browseFetch("memory", [&] {
    std::vector<std::int64_t> rids;
    for (std::int64_t rid = 0; rid < static_cast<std::int64_t>(dir.slots.size()); ++rid) rids.push_back(rid);
    return rids;
  }()).rows;
  dir.generation = store.browseReplace("memory", all, {{"runbroken", 1000, broken}, {"runwhole", 2, BrowseIndex::pack({5, 7})}});
  const auto answer = BrowseIndex::query("run", TextKind::memory, dir, store, std::nullopt, {}, {}, 10, 0,
                                         BrowseDrift::none, BrowseOrder::newest);
  EXPECT_EQ(answer.total, 2);
  EXPECT_EQ(answer.page, (Rids{5, 7}));
}

// A short prefix that many words share is read as the one union of their lists: its
// counts and pages, beside the delta rows and tombstones of later applies, are those
// counted from scratch, as are a longer prefix's, read list by list. "re" and "ж" (two
// bytes) have unions; "re1" (11 words) and the three bytes "ж" plus half a letter none.
TEST(BrowseQuery, AShortPrefixsUnionCountsLikeItsWordsLists) {
  std::vector<std::string> words;
  for (int i = 0; i < 100; ++i) words.push_back("re" + std::to_string(i));
  for (int i = 0; i < 70; ++i) words.push_back("жа" + std::to_string(i));
  words.push_back("other");
  std::mt19937_64 rng(3);
  auto makeRow = [&](std::int64_t id) {
    std::string text;
    for (int i = 1 + static_cast<int>(rng() % 4); i > 0; --i) text += words[rng() % words.size()] + " ";
    return browseNote(id, static_cast<double>(rng() % 50), rng() % 2 ? "todo" : "idea", "/code", text);
  };
  Truth truth;
  for (std::int64_t id = 1; id <= 400; ++id) truth.rows[TextKey::memory(id)] = {makeRow(id)};
  MemoryBrowseStore store;
  BrowseDirectory dir = BrowseIndex::build(MapTextRowSource(truth.rows), TextKind::memory, store, false);
  std::int64_t next = 401;
  for (int round = 0; round < 3; ++round) {
    for (const std::string term : {"re", "re1", "re4 ж", "ж", "жа", "re other"}) {
      for (const auto& type : {std::optional<std::string>(), std::optional<std::string>("idea")}) {
        const auto want = truth.answer(dir, term, type, {}, {}, 20, 5, BrowseOrder::newest, nullptr);
        const auto got = BrowseIndex::query(term, TextKind::memory, dir, store, type, {}, {}, 20, 5, BrowseDrift::none,
                                            BrowseOrder::newest, nullptr, true);
        const auto where = "round " + std::to_string(round) + " term '" + term + "'";
        EXPECT_EQ(got.total, want.total) << where;
        EXPECT_EQ(got.owners, want.owners) << where;
        EXPECT_EQ(got.byType, want.byType) << where;
        EXPECT_EQ(got.page, want.page) << where;
      }
    }
    EXPECT_EQ(store.browseRange("memory", "re").terms, 1);
    EXPECT_EQ(store.browseRange("memory", "\xD0\xB6").terms, 1);
    EXPECT_EQ(store.browseRange("memory", "re1").terms, 11);
    EXPECT_EQ(store.browseRange("memory", "\xD0\xB6\xD0").terms, 70);
    std::map<TextKey, std::vector<TextRow>> changed;
    std::vector<TextKey> keys;
    for (int i = 0; i < 30; ++i) {
      const auto key = TextKey::memory(1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(next - 1)));
      keys.push_back(key);
      if (rng() % 3 == 0) {
        truth.rows.erase(key);
      } else {
        changed[key] = truth.rows[key] = {makeRow(*key.number())};
      }
      keys.push_back(TextKey::memory(next));
      changed[keys.back()] = truth.rows[keys.back()] = {makeRow(next)};
      ++next;
    }
    dir = BrowseIndex::apply(changed, keys, TextKind::memory, std::move(dir), store);
  }
}

TEST(BrowseQuery, ADamagedListIsSkippedWholeAndTheOthersStillCount) {
  Corpus c;  // m:1 .. m:5 are rids 0 .. 4
  const auto rows = c.store.browseFetch("memory", {0, 1, 2, 3, 4}).rows;
  // "repx" holds rid 1, then breaks off inside a number.
  c.dir.generation = c.store.browseReplace(
      "memory", rows, {{"report", 3, BrowseIndex::pack({0, 2, 4})}, {"repx", 2, Bytes{0x01, 0x80}}});
  const auto rep = c.q("rep");
  EXPECT_EQ(rep.page, (Rids{0, 2, 4}));
  EXPECT_EQ(rep.total, 3);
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
