#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/JsonBounded.h"

namespace quorvan::json {
namespace {

// A small union that exercises every shape the conventions allow.
struct Ping {
  static constexpr std::string_view caseName = "ping";
};
struct Echo {
  static constexpr std::string_view caseName = "echo";
  std::string _0;  // unlabelled
  friend bool operator==(const Echo&, const Echo&) = default;
};
struct Move {
  static constexpr std::string_view caseName = "move";
  std::int64_t by = 0;
  std::optional<std::string> why;
  friend bool operator==(const Move&, const Move&) = default;
};
inline bool operator==(const Ping&, const Ping&) { return true; }
using Sample = std::variant<Ping, Echo, Move>;

void toJson(Json& out, const Echo& v) {
  out = Json::object();
  put(out, "_0", v._0);
}
void fromJson(const JsonIn& in, Echo& v) { v._0 = in.req<std::string>("_0"); }
void toJson(Json& out, const Move& v) {
  out = Json::object();
  put(out, "by", v.by);
  put(out, "why", v.why);
}
void fromJson(const JsonIn& in, Move& v) {
  v.by = in.req<std::int64_t>("by");
  v.why = in.opt<std::string>("why");
}

Sample decodeSample(std::string_view text) {
  Json j = parse(text);
  return decodeUnion<Sample>(JsonIn(j));
}

TEST(Json, UnionsWriteOneCaseKey) {
  struct Case {
    Sample value;
    std::string text;
  };
  const Case cases[] = {
      {Ping{}, R"({"ping":{}})"},
      {Echo{"hi"}, R"({"echo":{"_0":"hi"}})"},
      {Move{3, std::nullopt}, R"({"move":{"by":3}})"},  // absent optional left out
      {Move{3, "x"}, R"({"move":{"by":3,"why":"x"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(encodeUnion(c.value)), c.text);
    EXPECT_EQ(decodeSample(c.text), c.value) << c.text;
  }
}

TEST(Json, UnionReadingRules) {
  // Unknown keys are ignored, also beside the one known case; null optionals are absent.
  EXPECT_EQ(decodeSample(R"({"zzz":1,"move":{"by":2,"why":null,"extra":[1]}})"), Sample(Move{2, std::nullopt}));
  // A whole-valued float reads as an integer.
  EXPECT_EQ(decodeSample(R"({"move":{"by":2.0}})"), Sample(Move{2, std::nullopt}));

  struct Bad {
    const char* text;
    DecodeError::Kind kind;
    std::string description;
  };
  const Bad bad[] = {
      {R"({})", DecodeError::Kind::typeMismatch, std::string(kInvalidCaseCount)},
      {R"({"nope":{}})", DecodeError::Kind::typeMismatch, std::string(kInvalidCaseCount)},
      {R"({"ping":{},"echo":{"_0":"a"}})", DecodeError::Kind::typeMismatch, std::string(kInvalidCaseCount)},
      {R"({"move":{}})", DecodeError::Kind::keyNotFound, "No value associated with key \"by\"."},
      {R"({"move":{"by":null}})", DecodeError::Kind::valueNotFound, "Expected a value but found null instead."},
      {R"({"move":{"by":"3"}})", DecodeError::Kind::typeMismatch, "Expected to decode Int64 but found a string instead."},
      {R"({"move":{"by":2.5}})", DecodeError::Kind::dataCorrupted, "Parsed JSON number <2.5> does not fit in Int64."},
      {R"({"ping":[]})", DecodeError::Kind::typeMismatch, "Expected to decode a dictionary but found an array instead."},
      {R"([1])", DecodeError::Kind::typeMismatch, "Expected to decode a dictionary but found an array instead."},
  };
  for (const auto& b : bad) {
    try {
      decodeSample(b.text);
      ADD_FAILURE() << "decoded: " << b.text;
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), b.kind) << b.text;
      EXPECT_EQ(e.description(), b.description) << b.text;
    }
  }
}

TEST(Json, ErrorsCarryTheCodingPath) {
  try {
    decodeSample(R"({"move":{"by":true}})");
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.path(), "move.by");
  }
  try {
    decodeText<std::vector<std::int64_t>>("[1, 2, \"x\"]");
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.path(), "[2]");
  }
}

TEST(Json, TextAndNumbers) {
  EXPECT_THROW(parse("{"), DecodeError);
  try {
    parse("nope");
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.description(), kNotValidJSON);
  }
  EXPECT_THROW(encode(std::numeric_limits<double>::quiet_NaN()), EncodeError);
  EXPECT_THROW(encode(std::vector<double>{1, INFINITY}), EncodeError);
  EXPECT_THROW(decodeText<std::uint64_t>("-1"), DecodeError);
  EXPECT_THROW(decodeText<std::int32_t>("4294967296"), DecodeError);
  EXPECT_THROW(decodeText<std::int64_t>("1e300"), DecodeError);
  EXPECT_THROW(decodeText<bool>("1"), DecodeError);
  EXPECT_EQ(decodeText<double>("5"), 5.0);
  EXPECT_EQ(decodeText<double>("5.0"), 5.0);
  // Whole doubles are written as integers while an integer holds them exactly.
  EXPECT_EQ(encodeText(std::vector<double>{3.0, -2.0, 0.5, 9007199254740992.0, 1e300}),
            "[3,-2,0.5,9007199254740992,1e+300]");
  auto m = decodeText<std::map<std::string, std::int64_t>>(R"({"b":2,"a":1})");
  EXPECT_EQ(encodeText(m), R"({"a":1,"b":2})");
}

// The reader builds what the library's own parser builds, member order and repeated
// keys included, and refuses nesting past its bound wherever it occurs.
TEST(Json, ParseMatchesTheLibraryAndBoundsNesting) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
  wide += "\"last\":[1,{\"a\":null}]}";
  const std::string good[] = {
      "null", "true", "-3", "18446744073709551615", "2.5", "\"h\\u00e9\"", "[]", "{}",
      R"({"b":1,"a":{"x":[1,2,{"y":"z"}],"b":2},"b":3})", R"([[],{},[[{}]],{"":""}])", wide,
  };
  for (const auto& text : good) {
    SCOPED_TRACE(text);
    const Json ours = parse(text);
    EXPECT_EQ(ours, Json::parse(text));
    EXPECT_EQ(dump(ours), Json::parse(text).dump());
  }

  auto nested = [](std::size_t depth, char open, char close, std::string_view inner) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    text += inner;
    text.append(depth, close);
    return text;
  };
  struct Case {
    std::string text;
    std::string_view refusal;  // empty: read
  };
  const Case cases[] = {
      {nested(kMaxNesting, '[', ']', "1"), {}},
      {nested(kMaxNesting, '{', '}', "1"), {}},
      {nested(kMaxNesting + 1, '[', ']', "1"), kNestedTooDeep},
      {nested(kMaxNesting + 1, '{', '}', "1"), kNestedTooDeep},
      {"[1,2," + nested(kMaxNesting, '[', ']', "[]") + "]", kNestedTooDeep},
      // Unclosed: refused at the bound, before the reader ever learns the text is cut.
      {std::string(8u << 20, '['), kNestedTooDeep},
      {nested(10, '[', ']', "1") + "]", kNotValidJSON},
      {"[1,2", kNotValidJSON},
      {"", kNotValidJSON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(parse(c.text));
      continue;
    }
    try {
      parse(c.text);
      ADD_FAILURE() << "read";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), DecodeError::Kind::dataCorrupted);
      EXPECT_EQ(e.description(), c.refusal);
    }
  }
}

// Text from another process read under a bound on its values: a text at the bound reads
// as parse() reads it; one value more is refused as soon as the reader reaches it, also
// when the text is cut short past it, and an object's keys count nothing.
TEST(Json, ABoundedParseReadsUpToItsValuesAndRefusesOneMore) {
  auto wideArray = [](std::size_t values) {  // the array itself and values - 1 empty arrays
    std::string text = "[";
    for (std::size_t i = 1; i < values; ++i) text += i == 1 ? "[]" : ",[]";
    return text + "]";
  };
  struct Case {
    std::string text;
    std::size_t bound;
    std::string_view refusal;  // empty: read
  };
  const Case cases[] = {
      {wideArray(1000), 1000, {}},
      {wideArray(1001), 1000, kTooManyValues},
      {R"({"a":1,"b":"x","c":null})", 4, {}},
      {R"({"a":1,"b":"x","c":null})", 3, kTooManyValues},
      {std::string(1, '[') + std::string(3u << 20, ']'), 1, kNotValidJSON},
      {wideArray(5000).substr(0, 9000), 1000, kTooManyValues},
      {"\"text\"", 1, {}},
      {"\"text\"", 0, kTooManyValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " within " + std::to_string(c.bound));
    if (c.refusal.empty()) {
      EXPECT_EQ(parseBounded(c.text, c.bound), parse(c.text));
      continue;
    }
    try {
      parseBounded(c.text, c.bound);
      ADD_FAILURE() << "read";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), DecodeError::Kind::dataCorrupted);
      EXPECT_EQ(e.description(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace quorvan::json

namespace quorvan::engine {
namespace {

TEST(Instant, CodesAsSecondsObject) {
  EXPECT_EQ(json::encodeText(Instant(1.5)), R"({"seconds":1.5})");
  EXPECT_EQ(json::encodeText(Instant(1700000000)), R"({"seconds":1700000000})");
  EXPECT_EQ(json::decodeText<Instant>(R"({"seconds":5})"), Instant(5.0));
  EXPECT_EQ(json::decodeText<Instant>(R"({"seconds":5,"other":"x"})"), Instant(5.0));
  EXPECT_THROW(json::decodeText<Instant>(R"({})"), json::DecodeError);
  EXPECT_THROW(json::decodeText<Instant>(R"({"seconds":"5"})"), json::DecodeError);
}

TEST(Instant, EqualityOrderAndHash) {
  EXPECT_EQ(Instant(0.0), Instant(-0.0));
  EXPECT_EQ(std::hash<Instant>{}(Instant(0.0)), std::hash<Instant>{}(Instant(-0.0)));
  std::vector<Instant> v{Instant(3), Instant(-1), Instant(2.5)};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<Instant>{Instant(-1), Instant(2.5), Instant(3)}));
  EXPECT_TRUE(Instant(1) <= Instant(1));
  EXPECT_TRUE(Instant(2) >= Instant(1));
  EXPECT_TRUE(Instant(2) > Instant(1));
}

}  // namespace
}  // namespace quorvan::engine
