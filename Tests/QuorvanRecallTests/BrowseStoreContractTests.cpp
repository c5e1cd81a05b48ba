// One table of BrowseStore cases, run against the in-memory store and the encrypted
// store on a real keyed database file, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Store/EncryptedBrowseStore.h"
#include "QuorvanRecall/Store/MemoryBrowseStore.h"

namespace quorvan::recall {
namespace {

using Rids = std::vector<std::int64_t>;

BrowseRowRecord row(std::int64_t rid, std::string id, NoteFilters filters = {}) {
  return {rid, std::move(id), "todo", "/code", "Title", "text", Instant(1000.5 + static_cast<double>(rid)),
          rid % 2 ? std::optional<std::string>("p") : std::nullopt, std::move(filters)};
}
BrowseTermBlob blob(std::string term, Rids rids) {
  return {std::move(term), static_cast<std::int64_t>(rids.size()), BrowseIndex::pack(rids)};
}
Rids sorted(Rids r) {
  std::sort(r.begin(), r.end());
  return r;
}
Rids baseRids(const BrowseRange& r) {
  Rids out;
  for (const auto& b : r.base) {
    auto u = BrowseIndex::unpack(b);
    out.insert(out.end(), u->begin(), u->end());
  }
  return sorted(out);
}
Rids ridsOf(const std::vector<BrowseRowRecord>& rows) {
  Rids out;
  for (const auto& r : rows) out.push_back(r.rid);
  return out;
}

struct ContractCase {
  const char* name;
  std::function<void(BrowseStore&)> run;
};

const std::vector<ContractCase>& cases() {
  static const std::vector<ContractCase> all = {
      {"NeverWrittenKindIsEmptyAtGenerationZero",
       [](BrowseStore& s) {
         auto r = s.browseRange("memory", "a");
         EXPECT_EQ(r.generation, 0);
         EXPECT_TRUE(r.base.empty());
         EXPECT_TRUE(r.delta.empty());
         EXPECT_EQ(s.browseFetch("memory", {1}).generation, 0);
         EXPECT_TRUE(s.browseFetch("memory", {1}).rows.empty());
         bool called = false;
         auto c = s.browseCounted("memory", {}, [&](std::int64_t g, const std::vector<BrowseRange>& ranges) {
           called = true;
           EXPECT_EQ(g, 0);
           EXPECT_TRUE(ranges.empty());
           return Rids{};
         });
         EXPECT_TRUE(called);
         EXPECT_EQ(c.generation, 0);
       }},
      {"ReplaceStoresRowsAndTermsAndRaisesTheGeneration",
       [](BrowseStore& s) {
         const auto rows = std::vector<BrowseRowRecord>{row(0, "m:1", {{"s", FilterValue::string("open")}}), row(1, "m:2")};
         EXPECT_EQ(s.browseReplace("memory", rows, {blob("alpha", {0, 1}), blob("alpine", {1}), blob("beta", {0})}), 1);
         auto r = s.browseRange("memory", "alp");
         EXPECT_EQ(r.generation, 1);
         EXPECT_EQ(r.terms, 2);
         EXPECT_EQ(r.storedN, 3);
         EXPECT_EQ(baseRids(r), (Rids{0, 1, 1}));
         EXPECT_EQ(s.browseFetch("memory", {1, 0}).rows, (std::vector<BrowseRowRecord>{rows[1], rows[0]}));
         EXPECT_EQ(s.browseRange("memory", "").terms, 3);  // the empty prefix matches every term
         EXPECT_EQ(s.browseRange("moment", "a").generation, 0);  // kinds are apart
       }},
      {"AShortPrefixsUnionStandsForItsWordsLists",
       [](BrowseStore& s) {
         s.browseReplace("memory", {row(0, "m:0"), row(1, "m:1"), row(2, "m:2")},
                         {blob(*BrowseIndex::unionTerm("al"), {0, 1, 2}), blob("alpha", {0}), blob("alpine", {1, 2}),
                          blob("beta", {1})});
         s.browseAppend("memory", {row(3, "m:3")}, {{"alpha", 3}}, {});
         const auto al = s.browseRange("memory", "al");
         EXPECT_EQ(al.terms, 1);
         EXPECT_EQ(al.storedN, 3);
         EXPECT_EQ(baseRids(al), (Rids{0, 1, 2}));
         EXPECT_EQ(al.delta, Rids{3});  // delta postings are read by their words
         const auto alp = s.browseRange("memory", "alp");  // no union kept: the words' lists
         EXPECT_EQ(alp.terms, 2);
         EXPECT_EQ(baseRids(alp), (Rids{0, 1, 2}));
         EXPECT_EQ(s.browseRange("memory", "a").terms, 2);  // no word's range meets a union
         EXPECT_EQ(baseRids(s.browseRange("memory", "be")), Rids{1});
       }},
      {"AppendsForgetDeadRidsFirstAndKeepBaseLists",
       [](BrowseStore& s) {
         EXPECT_EQ(s.browseAppend("memory", {row(5, "m:5"), row(6, "m:6")},
                                  {{"alpha", 5}, {"alphabet", 5}, {"alphabet", 6}}, {}),
                   1);
         EXPECT_EQ(s.browseAppend("memory", {row(5, "m:5b")}, {{"omega", 5}}, {5}), 2);
         EXPECT_TRUE(s.browseRange("memory", "alpha").delta == Rids{6});
         EXPECT_EQ(s.browseRange("memory", "omega").delta, Rids{5});
         auto fetched = s.browseFetch("memory", {6, 5, 6});
         EXPECT_EQ(ridsOf(fetched.rows), (Rids{6, 5, 6}));
         EXPECT_EQ(fetched.rows[1].id, "m:5b");  // dead and re-added: the new row stands
         s.browseReplace("memory", {row(0, "m:0")}, {blob("alpha", {0, 5})});
         s.browseAppend("memory", {}, {}, {5});
         EXPECT_EQ(baseRids(s.browseRange("memory", "alpha")), (Rids{0, 5}));  // base lists keep dead rids
         EXPECT_TRUE(s.browseRange("memory", "alpha").delta.empty());
       }},
      {"RepublishIsAReplaceForReaders",
       [](BrowseStore& s) {
         s.browseReplace("moment", {row(0, "1")}, {blob("x", {0})});
         s.browseAppend("moment", {row(1, "2")}, {{"x", 1}}, {});
         EXPECT_EQ(s.browseRepublish("moment", {row(0, "2"), row(1, "1")}, {blob("x", {0, 1}), blob("y", {1})}), 3);
         s.browseRetire("moment");
         auto r = s.browseRange("moment", "");
         EXPECT_EQ(r.generation, 3);
         EXPECT_TRUE(r.delta.empty());
         EXPECT_EQ(baseRids(r), (Rids{0, 1, 1}));
         EXPECT_EQ(s.browseFetch("moment", {0}).rows.at(0).id, "2");
         s.browseRetire("moment");  // again: nothing changes
         EXPECT_EQ(s.browseFetch("moment", {0, 1}).generation, 3);
         EXPECT_EQ(s.browseFetch("moment", {0, 1}).rows.size(), 2u);
       }},
      {"AStagedRepublishShowsNothingUntilItsPromoteAndAHalfStagedOneIsThrownAway",
       [](BrowseStore& s) {
         s.browseReplace("moment", {row(0, "1")}, {blob("x", {0})});
         s.browseAppend("moment", {row(1, "2")}, {{"x", 1}}, {});
         // A builder that failed half way: its rows never show, and the next begin drops them.
         s.browseStageBegin("moment");
         s.browseStage("moment", std::vector{row(0, "half")}, std::vector{blob("half", {0})});
         EXPECT_EQ(s.browseRange("moment", "").generation, 2);
         EXPECT_EQ(s.browseFetch("moment", {0}).rows.at(0).id, "1");
         s.browseStageBegin("moment");
         s.browseStage("moment", std::vector{row(2, "c")}, {});
         s.browseStage("moment", {}, std::vector{blob("y", {0, 2})});
         s.browseStage("moment", std::vector{row(0, "a"), row(1, "b")}, std::vector{blob("x", {1})});
         EXPECT_EQ(baseRids(s.browseRange("moment", "x")), (Rids{0}));  // readers keep the old index
         EXPECT_EQ(s.browseRange("moment", "x").delta, (Rids{1}));
         EXPECT_EQ(s.browsePromote("moment"), 3);
         s.browseRetire("moment");
         auto r = s.browseRange("moment", "");
         EXPECT_EQ(r.generation, 3);
         EXPECT_TRUE(r.delta.empty());
         EXPECT_EQ(baseRids(r), (Rids{0, 1, 2}));
         EXPECT_TRUE(s.browseRange("moment", "half").base.empty());
         EXPECT_EQ(ridsOf(s.browseFetch("moment", {2, 0, 1}).rows), (Rids{2, 0, 1}));
         EXPECT_EQ(s.browseFetch("moment", {0}).rows.at(0).id, "a");
         // A promote with nothing staged empties the kind, as a replace with nothing does.
         s.browseStageBegin("moment");
         EXPECT_EQ(s.browsePromote("moment"), 4);
         EXPECT_TRUE(s.browseFetch("moment", {0, 1, 2}).rows.empty());
       }},
      {"CountedReadsRangesAndPageInOneGeneration",
       [](BrowseStore& s) {
         s.browseReplace("meeting", {row(0, "k#1"), row(1, "k#2"), row(2, "k#3")},
                         {blob("hello", {0, 2}), blob("help", {1})});
         auto c = s.browseCounted("meeting", {"hel", "zzz"}, [](std::int64_t g, const std::vector<BrowseRange>& ranges) {
           EXPECT_EQ(g, 1);
           EXPECT_EQ(ranges.size(), 2u);
           EXPECT_EQ(ranges[0].terms, 2);
           EXPECT_EQ(ranges[1].terms, 0);
           return Rids{2, 0};
         });
         EXPECT_EQ(c.generation, 1);
         EXPECT_EQ(ridsOf(c.rows), (Rids{2, 0}));
         // A page that throws: the error comes back and the store stays usable.
         EXPECT_THROW(s.browseCounted("meeting", {"hel"},
                                      [](std::int64_t, const std::vector<BrowseRange>&) -> Rids {
                                        throw std::runtime_error("page failed");
                                      }),
                      std::runtime_error);
         EXPECT_EQ(s.browseAppend("meeting", {}, {}, {0}), 2);
         EXPECT_EQ(ridsOf(s.browseFetch("meeting", {0, 1}).rows), Rids{1});
       }},
      {"FiltersRoundTripAndEmptyFiltersStayEmpty",
       [](BrowseStore& s) {
         NoteFilters f{{"n", FilterValue::number(2.5)}, {"b", FilterValue::boolean(false)},
                       {"s", FilterValue::string("a/b")}};
         s.browseReplace("memory", {row(0, "m:1", f), row(1, "m:2")}, {});
         auto rows = s.browseFetch("memory", {0, 1}).rows;
         ASSERT_EQ(rows.size(), 2u);
         EXPECT_EQ(rows[0].filters, f);
         EXPECT_TRUE(rows[1].filters.empty());
         EXPECT_EQ(rows[1].parent, "p");
         EXPECT_EQ(rows[0].parent, std::nullopt);
         EXPECT_EQ(rows[0].at, Instant(1000.5));
       }},
  };
  return all;
}

std::vector<std::size_t> indexes() {
  std::vector<std::size_t> out(cases().size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

std::string caseName(const ::testing::TestParamInfo<std::size_t>& info) { return cases()[info.param].name; }

class MemoryBrowseContract : public ::testing::TestWithParam<std::size_t> {};
TEST_P(MemoryBrowseContract, Case) {
  MemoryBrowseStore s;
  cases()[GetParam()].run(s);
}
INSTANTIATE_TEST_SUITE_P(Memory, MemoryBrowseContract, ::testing::ValuesIn(indexes()), caseName);

class EncryptedBrowseContract : public ::testing::TestWithParam<std::size_t> {};
TEST_P(EncryptedBrowseContract, Case) {
  testing::TempDir dir;
  store::EncryptedDataStore data((dir / "truth.db").string(), std::nullopt, std::string("contract key"));
  EncryptedBrowseStore s(data);
  cases()[GetParam()].run(s);
}
INSTANTIATE_TEST_SUITE_P(Encrypted, EncryptedBrowseContract, ::testing::ValuesIn(indexes()), caseName);

}  // namespace
}  // namespace quorvan::recall
