// Filter values, keys, matching, census, the stored JSON text and ticket statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Notes/NoteFilters.h"

using namespace quorvan::engine;

TEST(FilterValue, EqualityAndHashFollowTheCaseRules) {
  EXPECT_EQ(FilterValue::number(2), FilterValue::number(2.0));
  EXPECT_FALSE(FilterValue::number(NAN) == FilterValue::number(NAN));
  EXPECT_FALSE(FilterValue::string("2") == FilterValue::number(2));
  EXPECT_FALSE(FilterValue::string("true") == FilterValue::boolean(true));
  // Composed and decomposed spellings of "é" are the same text.
  const auto composed = FilterValue::string("caf\xC3\xA9");
  const auto decomposed = FilterValue::string("cafe\xCC\x81");
  EXPECT_EQ(composed, decomposed);
  std::hash<FilterValue> h;
  EXPECT_EQ(h(composed), h(decomposed));
  EXPECT_EQ(h(FilterValue::number(0.0)), h(FilterValue::number(-0.0)));
  std::unordered_set<FilterValue> set{composed, FilterValue::number(0.0)};
  EXPECT_TRUE(set.count(decomposed));
  EXPECT_TRUE(set.count(FilterValue::number(-0.0)));
}

TEST(NoteFilters, KeyLegality) {
  const std::string k64(64, 'a');
  EXPECT_EQ(FilterKey::legal(k64), k64);
  EXPECT_EQ(FilterKey::legal(k64 + "a"), std::nullopt);
  EXPECT_EQ(FilterKey::legal("Status "), "status");
  EXPECT_EQ(FilterKey::legal("A-1"), "a-1");
  EXPECT_EQ(FilterKey::legal("due_at"), "due_at");
  for (const char* bad : {"--", "_", "_x", "a b", "\xC3\xBC" "ber", "", "x-"}) EXPECT_EQ(FilterKey::legal(bad), std::nullopt) << bad;
}

TEST(NoteFilters, MatchingCensusAndKindOrder) {
  NoteFilters stored{{"n", FilterValue::number(2.0)}, {"s", FilterValue::string("open")}};
  EXPECT_TRUE(FilterMatch::matches(stored, {{"n", FilterValue::number(2)}}));
  EXPECT_FALSE(FilterMatch::matches({{"n", FilterValue::string("2")}}, {{"n", FilterValue::number(2)}}));
  EXPECT_FALSE(FilterMatch::matches(stored, {{"missing", FilterValue::boolean(true)}}));
  EXPECT_TRUE(FilterMatch::matches(stored, {}));

  const auto t = FilterValue::boolean(true);
  auto census = FilterCensus::order({{{"a", t}, {"b", t}}, {{"b", t}}, {{"c", t}}});
  EXPECT_EQ(census, (std::vector<FilterKeyCount>{{"b", 2}, {"a", 1}, {"c", 1}}));

  auto kinds = KindFilter::orderKindCounts({{"rule", 2}, {"note", 2}, {"shortcut", 5}});
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::int64_t>>{{"shortcut", 5}, {"note", 2}, {"rule", 2}}));
}

TEST(NoteFilters, StoredJsonText) {
  EXPECT_EQ(FiltersJSON::encode({}), "{}");
  EXPECT_EQ(FiltersJSON::encode({{"b", FilterValue::number(5)},
                                 {"a", FilterValue::number(5.5)},
                                 {"c", FilterValue::number(1e15)},
                                 {"d", FilterValue::number(-3)},
                                 {"e", FilterValue::string("x/y \"q\"\n")},
                                 {"f", FilterValue::boolean(false)}}),
            R"({"a":5.5,"b":5,"c":1e+15,"d":-3,"e":"x\/y \"q\"\n","f":false})");
  EXPECT_EQ(FiltersJSON::encode({{"a", FilterValue::number(INFINITY)}, {"b", FilterValue::number(1)}}), "{}");

  for (const char* empty : {"{}", "[1]", "null", "{\"a\":null}", "", "   ", "{broken", "{\"a\":1e400}"})
    EXPECT_TRUE(FiltersJSON::decode(std::string(empty)).empty()) << empty;
  EXPECT_TRUE(FiltersJSON::decode(std::optional<std::string>()).empty());

  auto decoded = FiltersJSON::decode(std::string(R"({"a":true,"b":1,"c":"x","d":[1],"e":{"z":1},"f":0})"));
  EXPECT_EQ(decoded, (NoteFilters{{"a", FilterValue::boolean(true)},
                                  {"b", FilterValue::number(1)},
                                  {"c", FilterValue::string("x")},
                                  {"f", FilterValue::number(0)}}));
  EXPECT_TRUE(decoded["b"].isNumber());

  // Whatever is encoded reads back equal.
  NoteFilters round{{"rev", FilterValue::number(3)}, {"name", FilterValue::string("caf\xC3\xA9/\\")}, {"x", FilterValue::number(0.1)}};
  EXPECT_EQ(FiltersJSON::decode(FiltersJSON::encode(round)), round);
}

TEST(NoteFilters, TicketStatusLead) {
  struct Case {
    const char* text;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {"Shipped: the fix is out", "shipped"},
      {"building.", "building"},
      {"  QUEUED \xE2\x80\x94 waiting on review", "queued"},
      {"shipped2", "shipped"},
      {"queued", "queued"},
      {"queuedness", std::nullopt},
      {"buildings", std::nullopt},
      {"in queue", std::nullopt},
      {"shipped\xC3\xA9", std::nullopt},  // a non-ASCII letter still continues the word
  };
  for (const auto& c : cases) EXPECT_EQ(TicketStatus::fromLead(c.text), c.status) << c.text;
}
