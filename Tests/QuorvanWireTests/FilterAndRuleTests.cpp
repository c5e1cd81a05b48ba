#include <gtest/gtest.h>

#include <unordered_set>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/Rule.h"

namespace quorvan::wire {
namespace {

using json::decodeText;
using json::encodeText;

TEST(FilterValue, ReadsEachScalarWithoutCoercion) {
  struct Case {
    const char* text;
    FilterValue expected;
  };
  const Case cases[] = {
      {R"({"key":"k","value":false})", FilterValue::boolean(false)},
      {R"({"key":"k","value":2})", FilterValue::number(2)},
      {R"({"key":"k","value":2.0})", FilterValue::number(2)},
      {R"({"key":"k","value":"2"})", FilterValue::string("2")},
      {R"({"key":"k","value":"true"})", FilterValue::string("true")},
  };
  for (const auto& c : cases) {
    auto pair = decodeText<FilterPair>(c.text);
    EXPECT_EQ(pair, (FilterPair{"k", c.expected})) << c.text;
    EXPECT_EQ(decodeText<FilterPair>(encodeText(pair)), pair) << c.text;
  }
  auto map = decodeText<std::map<std::string, FilterValue>>(R"({"status":"open","urgent":true,"rank":1.5})");
  EXPECT_EQ(map.at("status"), FilterValue::string("open"));
  EXPECT_EQ(map.at("urgent"), FilterValue::boolean(true));
  EXPECT_EQ(map.at("rank"), FilterValue::number(1.5));
  EXPECT_EQ(encodeText(FilterValue::number(3)), "3");  // a whole number as one
  EXPECT_EQ(encodeText(FilterValue::number(2.5)), "2.5");
}

TEST(FilterValue, RefusesNonScalars) {
  for (const char* text : {R"({"key":"k","value":null})", R"({"key":"k","value":[1]})", R"({"key":"k","value":{"a":1}})"}) {
    try {
      decodeText<FilterPair>(text);
      ADD_FAILURE() << text;
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(e.description(), kFilterValueNotScalar) << text;
    }
  }
  // One bad value fails the whole map.
  EXPECT_THROW((decodeText<std::map<std::string, FilterValue>>(R"({"a":1,"b":[2]})")), json::DecodeError);
  EXPECT_THROW(decodeText<FilterPair>(R"({"value":1})"), json::DecodeError);
}

TEST(FilterValue, EqualityAndHash) {
  EXPECT_EQ(FilterValue::number(0.0), FilterValue::number(-0.0));
  EXPECT_NE(FilterValue::number(NAN), FilterValue::number(NAN));
  EXPECT_NE(FilterValue::number(1), FilterValue::boolean(true));
  std::hash<FilterValue> h;
  EXPECT_EQ(h(FilterValue::number(0.0)), h(FilterValue::number(-0.0)));
  std::unordered_set<FilterValue> set{FilterValue::string("a"), FilterValue::string("a"), FilterValue::boolean(true)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Rule, CodesInFieldOrderAndRequiresEveryMember) {
  const std::string text =
      R"({"id":"a","kind":"topic","value":"health","tier":"usageOnly","origin":"shipped","enabled":false})";
  auto rule = decodeText<Rule>(text);
  EXPECT_EQ(rule, (Rule{"a", RuleKind::topic, "health", RuleTier::usageOnly, RuleOrigin::shipped, false}));
  EXPECT_EQ(encodeText(rule), text);

  for (const char* bad : {
           R"({"id":"a","kind":"topic","value":"health","tier":"usage_only","origin":"shipped","enabled":false})",
           R"({"id":"a","kind":"Topic","value":"health","tier":"usageOnly","origin":"shipped","enabled":false})",
           R"({"id":"a","kind":"topic","value":"health","tier":"usageOnly","origin":"shipped"})",
           R"({"id":"a","kind":"topic","value":null,"tier":"usageOnly","origin":"shipped","enabled":true})",
       }) {
    EXPECT_THROW(decodeText<Rule>(bad), json::DecodeError) << bad;
  }
  EXPECT_THROW(decodeText<std::vector<Rule>>("[" + text + ",{}]"), json::DecodeError);
}

TEST(Rule, RawTexts) {
  EXPECT_EQ(json::allCases<RuleKind>(),
            (std::vector<RuleKind>{RuleKind::app, RuleKind::site, RuleKind::word, RuleKind::phrase, RuleKind::topic}));
  EXPECT_EQ(json::fromRawText<RuleTier>("never"), RuleTier::never);
  EXPECT_FALSE(json::fromRawText<RuleTier>(" never"));
  EXPECT_FALSE(json::fromRawText<RuleKind>("App"));
  Rule a{"1", RuleKind::app, "x", RuleTier::never, RuleOrigin::user, true};
  Rule b = a;
  b.enabled = false;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id, b.id);
}

}  // namespace
}  // namespace quorvan::wire
