#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "QuorvanFoundations/Json.h"
#include "QuorvanEngine/Moment/Sequence.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Moment/Sub.h"
#include "QuorvanEngine/Moment/WindowID.h"
#include "QuorvanEngine/Refs/Address.h"

namespace quorvan::engine {
namespace {

TEST(WindowIDText, RendersBundleAndSignedNumber) {
  EXPECT_EQ((WindowID{"a.b", 7}).description(), "win:a.b:7");
  EXPECT_EQ((WindowID{"a.b", -1}).description(), "win:a.b:-1");
  std::unordered_set<WindowID> set{{"a", 1}, {"a", 1}, {"a", 2}};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_THROW(json::decodeText<WindowID>(R"({"bundle":"a"})"), json::DecodeError);
}

TEST(RectValue, NaNIsNotEqualToItselfAndAllKeysRequired) {
  Rect r{std::numeric_limits<double>::quiet_NaN(), 0, 1, 1};
  EXPECT_FALSE(r == r);
  EXPECT_EQ(json::decodeText<Rect>(R"({"x":1,"y":2,"width":3,"height":4})"), (Rect{1, 2, 3, 4}));
  EXPECT_THROW(json::decodeText<Rect>(R"({"x":1,"y":2,"width":3})"), json::DecodeError);
}

TEST(SubText, EveryCaseRendersWithItsPrefix) {
  EXPECT_EQ(Sub::url("https://a").description(), "url:https://a");
  EXPECT_EQ(Sub::file("p", "src/x").description(), "file:p:src/x");
  EXPECT_EQ(Sub::file("p", "a:b").description(), "file:p:a:b");
  EXPECT_EQ(Sub::agent("", "s").description(), "agent::s");
  EXPECT_EQ(Sub::cwd("/tmp").description(), "cwd:/tmp");
  EXPECT_EQ(Sub::cwd("/tmp").kindName(), "cwd");
}

TEST(SubCoding, ShapesAndRefusals) {
  EXPECT_EQ(json::encodeText(Sub::url("u")), R"({"url":{"_0":"u"}})");
  EXPECT_EQ(json::encodeText(Sub::agent("t", "s")), R"({"agent":{"tool":"t","session":"s"}})");
  EXPECT_EQ(json::decodeText<Sub>(R"({"cwd":{"_0":"/x"}})"), Sub::cwd("/x"));
  for (const char* bad : {R"({"url":{"_0":"u"},"cwd":{"_0":"c"}})", "{}"}) {
    try {
      json::decodeText<Sub>(bad);
      ADD_FAILURE() << bad;
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(e.description(), json::kInvalidCaseCount) << bad;
    }
  }
  EXPECT_THROW(json::decodeText<Sub>(R"({"file":{"project":"p"}})"), json::DecodeError);
  EXPECT_THROW(json::decodeText<Sub>(R"({"page":{"_0":"u"}})"), json::DecodeError);
}

TEST(SubHelpers, LaneAndFactories) {
  EXPECT_FALSE(Sub::nonLane(std::nullopt));
  EXPECT_EQ(Sub::nonLane(Sub::cwd("/x")), Sub::cwd("/x"));
  EXPECT_FALSE(Sub::nonLane(Sub::agent("t", "s")));
  EXPECT_TRUE(Sub::agent("t", "s").isLaneOnly());
  EXPECT_EQ(Sub::agent("t", "s").agentTool(), "t");
  EXPECT_FALSE(Sub::url("u").agentTool());
  EXPECT_EQ(Sub::fromSessionRef("session:codex:a1"), Sub::agent("codex", "a1"));
  EXPECT_FALSE(Sub::fromSessionRef("parent:codex:a1"));
  std::unordered_set<Sub> set{Sub::url("a"), Sub::cwd("a"), Sub::url("a")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(SubFromURL, CanonicalFormsMeetAndNonWebAddressesGiveNothing) {
  EXPECT_EQ(Sub::fromURL("https://WWW.Example.com/x?utm_source=a"), Sub::fromURL("https://example.com/x"));
  EXPECT_EQ(Sub::fromURL("https://example.com/x?fbclid=1"), Sub::url("https://example.com/x"));
  EXPECT_FALSE(Sub::fromURL("file:///tmp/x"));
  EXPECT_FALSE(Sub::fromURL("https://"));
}

TEST(AddressCanonical, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"  HTTP://WWW.Host:80/a/b/?utm_source=x&b=2&A=1#  ", "http://host/a/b?A=1&b=2"},
      {"https://host/", "https://host"},
      {"https://host/?", "https://host"},
      {"https://host:443/x", "https://host/x"},
      {"https://host:80/x", "https://host:80/x"},
      {"http://host:8080", "http://host:8080"},
      {"https://www.www.host./", "https://host"},
      {"https://www.", std::nullopt},
      {"ftp://host/file", std::nullopt},
      {"mailto:someone", std::nullopt},
      {"host/page", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"https://host/%7euser/%2fx%2F", "https://host/~user/%2Fx%2F"},
      {"https://host/a%zz%4", "https://host/a%zz%4"},
      {"https://host/?gclid=1&FBCLID=2&Utm_Campaign=z&q=1", "https://host?q=1"},
      {"https://host/p?b&a=", "https://host/p?a=&b"},
      {"https://host/?utm%5Fsource=x&q=1", "https://host?q=1"},
      {"https://host//", "https://host"},
      {"http://[::1]:3000/x", "http://[::1]:3000/x"},
      {"https://user:pw@Host/p#frag", "https://host/p#frag"},
      {"https://host/a b", std::nullopt},
      {"https://host:x/", std::nullopt},
      {"https://a%2Fb%20c/x", std::nullopt},
      {"https://EX%41MPLE.com", "https://example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(Address::canonical(c.in), c.out) << c.in;
}

TEST(SessionRefParse, Table) {
  struct Case {
    const char* ref;
    std::optional<SessionRef::Parts> parts;
  };
  const Case cases[] = {
      {"session:t:s", SessionRef::Parts{"t", "s"}},
      {"session:t:a:b", SessionRef::Parts{"t", "a:b"}},
      {"session:t", std::nullopt},
      {"session:t:", std::nullopt},
      {"session::t:s", SessionRef::Parts{"t", "s"}},
      {"session:t::s", SessionRef::Parts{"t", ":s"}},
      {"sessions:t:s", std::nullopt},
      {"parent:t:s", std::nullopt},
      {"session:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionRef::parse(c.ref), c.parts) << c.ref;
  EXPECT_EQ(SessionRef::parseParent("parent:t:s"), (SessionRef::Parts{"t", "s"}));
  EXPECT_EQ(SessionRef::parseContinues("continues:t:s"), (SessionRef::Parts{"t", "s"}));
  EXPECT_FALSE(SessionRef::parseContinues("session:t:s"));
}

TEST(SessionRefLists, FirstParsingRefWinsAndBuildersJoin) {
  std::vector<std::string> refs{"url:a", "session:t", "session:a:b", "session:t:s"};
  EXPECT_EQ(SessionRef::first(refs), (SessionRef::Parts{"a", "b"}));
  EXPECT_FALSE(SessionRef::parent(refs));
  EXPECT_EQ(SessionRef::parent({"session:x:y", "parent:p:q"}), (SessionRef::Parts{"p", "q"}));
  EXPECT_EQ(SessionRef::continues({"continues:c:d"}), (SessionRef::Parts{"c", "d"}));
  EXPECT_EQ(SessionRef::parentRef("t", "s"), "parent:t:s");
  EXPECT_EQ(SessionRef::continuesRef("t", "s"), "continues:t:s");
}

TEST(SequenceValue, TextFormsCodingAndMeetingKeys) {
  EXPECT_EQ(Sequence::meeting("a", "b").description(), "meeting:a:b");
  EXPECT_EQ(Sequence::run("codex", "s1").description(), "run:codex:s1");
  EXPECT_EQ(Sequence::fromMeetingKey("meeting:a:b"), Sequence::meeting("a", "b"));
  EXPECT_EQ(Sequence::fromMeetingKey("meeting:zoom:1:2"), Sequence::meeting("zoom", "1:2"));
  EXPECT_FALSE(Sequence::fromMeetingKey(Sequence::meeting("", "b").description()));
  EXPECT_FALSE(Sequence::fromMeetingKey("run:a:b"));
  EXPECT_FALSE(Sequence::fromMeetingKey("meeting:a"));
  EXPECT_EQ(json::encodeText(Sequence::run("t", "s")), R"({"run":{"tool":"t","session":"s"}})");
  EXPECT_EQ(json::decodeText<Sequence>(R"({"meeting":{"app":"a","id":"b"}})"), Sequence::meeting("a", "b"));
  EXPECT_THROW(json::decodeText<Sequence>(R"({"run":{"tool":"t"}})"), json::DecodeError);
  EXPECT_THROW(json::decodeText<Sequence>(R"({"run":{"tool":"t","session":"s"},"meeting":{"app":"a","id":"b"}})"),
               json::DecodeError);
}

}  // namespace
}  // namespace quorvan::engine
