// The byte-offset JSON reader and the splicing editor: errors with their offsets, the
// node tree's spans, and edits that keep every byte they do not own.
#include <gtest/gtest.h>

#include <string>

#include "QuorvanConnectors/ConfigFile/JSONEdit.h"
#include "QuorvanConnectors/ConfigFile/JSONText.h"

namespace quorvan::connectors {
namespace {

std::string scanError(const std::string& doc, JSONDialect d = JSONDialect::json, const JSONScanOptions& o = {}) {
  try {
    JSONText::scanWithTrivia(doc, d, o);
  } catch (const JSONTextError& e) {
    return e.what();
  }
  return "";
}

TEST(JSONText, RefusesWhatIsNotStrictJSONWithTheOffset) {
  struct Case {
    std::string doc;
    JSONDialect dialect;
    std::string error;
  };
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  const std::vector<Case> cases = {
      {"", JSONDialect::json, "the document ended where a value was expected (at byte 0)"},
      {"  // c\n", JSONDialect::jsonWithComments, "the document ended where a value was expected (at byte 7)"},
      {"// c\n{}", JSONDialect::json, "a value was expected (at byte 0)"},
      {"{\"a\":1,}", JSONDialect::json, "a member name was expected (at byte 7)"},
      {"[1,]", JSONDialect::json, "a value was expected (at byte 3)"},
      {"{\"a\":1} x", JSONDialect::json, "there are bytes after the top-level value (at byte 8)"},
      {"{\"a\":1 // c", JSONDialect::jsonWithComments, "the document ended inside an object (at byte 11)"},
      {"{} /* open", JSONDialect::jsonWithComments, "the document ended inside a comment (at byte 3)"},
      {deep65, JSONDialect::json, "the document nests deeper than 64 levels (at byte 64)"},
      {"[\"\\ud83d\"]", JSONDialect::json, "a string holds an unpaired surrogate (at byte 1)"},
      {"[\"\\u12\"]", JSONDialect::json, "a string holds a \\u escape that is not four hex digits (at byte 1)"},
      {"[\"a\tb\"]", JSONDialect::json, "a string holds an unescaped control character (at byte 1)"},
      {"[\"\xff\"]", JSONDialect::json, "a string holds bytes that are not UTF-8 (at byte 1)"},
      {"[\"\\x\"]", JSONDialect::json, "a string holds an escape that is not JSON's (at byte 1)"},
      {"\xEF\xBB\xBF{}", JSONDialect::json,
       "the file starts with an invisible byte-order mark, which JSON does not allow (at byte 0)"},
      {"-", JSONDialect::json, "a value was expected (at byte 0)"},
      {"1.", JSONDialect::json, "a value was expected (at byte 0)"},
      {"1e", JSONDialect::json, "a value was expected (at byte 0)"},
      {".5", JSONDialect::json, "a value was expected (at byte 0)"},
      {"01", JSONDialect::json, "there are bytes after the top-level value (at byte 1)"},
      {"truex", JSONDialect::json, "there are bytes after the top-level value (at byte 4)"},
      {"{\"a\" 1}", JSONDialect::json, "a colon was expected after a member name (at byte 5)"},
      {"{\"a\":1 \"b\":2}", JSONDialect::json, "a comma or a closing brace was expected (at byte 7)"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanError(c.doc, c.dialect), c.error) << c.doc;
  for (const std::string& ok : std::vector<std::string>{"-0", "0.5", "1E+2", "[\"\x7f\"]", std::string(64, '[') + std::string(64, ']')})
    EXPECT_EQ(scanError(ok), "") << ok;
}

// A top-level member that is skimmed (checked, not built) goes through its own reader;
// it must refuse exactly what the building reader refuses, at the same byte, and find
// the same spans. Long strings put the special byte on either side of an 8-byte step.
TEST(JSONText, ASkimmedMemberIsCheckedLikeABuiltOne) {
  const std::string deep = std::string(64, '[') + std::string(64, ']');
  const std::vector<std::string> inner = {
      "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":1 \"b\":2}", "[\"\\ud83d\"]", "[\"\\u12\"]", "[\"\\x\"]",
      "[\"a\tb\"]", "[\"\xff\"]", "[\"abcdefgh\xff\\n\x01\"]", "[\"abcdefghijklmno\x01\xff\"]",
      "[\"abcdefgh\xc3\"]", "[\"abcdefghijklmnop", "[\"abcdefg\\", "[tru]", "[-]", "[1.]", "[01]", "{\"a\":nul}",
      "[\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \\\" \\u00e9 \\ud83d\\ude00 abcdefgh\"]", deep, "[" + deep + "]",
      "{\"k\":{\"k\":[true,false,null,-0.5e+3,\"\\/\"]}}", "\"12345678\\\"12345678\"", "[\"\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\"]"};
  for (const auto& v : inner) {
    const std::string doc = "{\"keep\": 1, \"big\": " + v + "\n}";
    const std::string built = scanError(doc);
    EXPECT_EQ(scanError(doc, JSONDialect::json, JSONText::keeping({"keep"})), built) << v;
    EXPECT_EQ(scanError(doc, JSONDialect::jsonWithComments, JSONText::keeping({})),
              scanError(doc, JSONDialect::jsonWithComments))
        << v;
    if (!built.empty()) continue;
    const JSONNode full = JSONText::scan(doc);
    const JSONNode skim = JSONText::scan(doc, JSONDialect::json, JSONText::keeping({"keep"}));
    ASSERT_EQ(skim.members.size(), 2u);
    EXPECT_TRUE(skim.members[1].value.skimmed);
    EXPECT_EQ(skim.members[1].value, full.members[1].value) << v;  // span and kind
    EXPECT_EQ(skim.members[1].value.value(doc), full.members[1].value.value(doc)) << v;
  }
}

TEST(JSONText, TreeKeepsSpansDuplicatesAndComments) {
  const std::string doc = "{\"k\":1,\"k\":2, \"s\":\"\\ud83d\\ude00\"} // end\r\n";
  const JSONScan scan = JSONText::scanWithTrivia(doc, JSONDialect::jsonWithComments);
  ASSERT_EQ(scan.root.members.size(), 3u);
  EXPECT_EQ(scan.root.member("k")->value.start, 5u);
  EXPECT_EQ(scan.root.node({JSONStep::key("k")})->start, 5u);
  const JSONValue v = scan.root.value(doc);
  EXPECT_EQ(v.object.at("k").text, "2");  // the later duplicate wins in the plain value
  EXPECT_EQ(v.object.at("s").text, "\U0001F600");
  ASSERT_EQ(scan.comments.size(), 1u);
  EXPECT_EQ(scan.comments[0], (ByteRange{34, 40}));  // stops before the CR
  EXPECT_EQ(scan.root.members[2].keyStart, 14u);
}

TEST(JSONText, PreservedCommentKeepsItsOwnLineBeforeAClosingBrace) {
  const std::string doc = "{\"a\":1 // note\n}";
  const auto scan = JSONText::scanWithTrivia(doc, JSONDialect::jsonWithComments);
  ASSERT_EQ(scan.comments, (std::vector<ByteRange>{{7, 14}}));
  // A span ending right after the comment, with the brace next: a line ending is added.
  EXPECT_EQ(JSONComments::preserved("{\"a\":1 // note}", {6, 14}, {{7, 14}}, "\n"), " // note\n");
  EXPECT_EQ(JSONComments::preserved(doc, {6, 14}, scan.comments, "\n"), " // note");
}

TEST(JSONEdit, SplicesInTheFilesOwnStyle) {
  using L = JSONLiteral;
  struct Case {
    std::string name, before;
    std::function<std::string(const std::string&)> edit;
    std::string after;
  };
  const JSONPath top{};
  const JSONPath hooks{JSONStep::key("hooks")};
  const std::vector<Case> cases = {
      {"append member", "{\n  \"a\": 1\n}\n", [&](auto& b) { return JSONEdit::setMember(b, top, "b", L::integer(2)); },
       "{\n  \"a\": 1,\n  \"b\": 2\n}\n"},
      {"append member crlf", "{\r\n  \"a\": 1\r\n}\r\n",
       [&](auto& b) { return JSONEdit::setMember(b, top, "b", L::integer(2)); }, "{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}\r\n"},
      {"single line", "{\"a\":1}", [&](auto& b) { return JSONEdit::setMember(b, top, "b", L::string("x")); },
       "{\"a\":1,\"b\":\"x\"}"},
      {"spaced single line", "{ \"a\": 1 }", [&](auto& b) { return JSONEdit::setMember(b, top, "b", L::string("x")); },
       "{ \"a\": 1, \"b\":\"x\" }"},
      {"into empty nested", "{\n  \"hooks\": {}\n}\n",
       [&](auto& b) { return JSONEdit::setMember(b, hooks, "x", L::boolean(true)); },
       "{\n  \"hooks\": {\n    \"x\": true\n  }\n}\n"},
      {"into empty no newline", "{}",
       [&](auto& b) {
         return JSONEdit::setMember(
             b, top, "k", L::object({{"a", L::integer(1)}, {"b", L::array({L::integer(2)})}}));
       },
       "{\"k\":{\"a\":1,\"b\":[2]}}"},
      {"replace multi", "{\n  \"a\": [1]\n}",
       [&](auto& b) { return JSONEdit::setMember(b, top, "a", L::array({L::integer(2), L::integer(3)})); },
       "{\n  \"a\": [\n    2,\n    3\n  ]\n}"},
      {"replace single", "{\"a\": 1}",
       [&](auto& b) { return JSONEdit::setMember(b, top, "a", L::object({{"k", L::string("v")}})); },
       "{\"a\": {\"k\":\"v\"}}"},
      {"tabs", "{\n\t\"a\": 1\n}", [&](auto& b) { return JSONEdit::setMember(b, top, "b", L::object({{"c", L::integer(1)}})); },
       "{\n\t\"a\": 1,\n\t\"b\": {\n\t\t\"c\": 1\n\t}\n}"},
      {"first duplicate only", "{\"k\":1,\"k\":2}", [&](auto& b) { return JSONEdit::setMember(b, top, "k", L::integer(9)); },
       "{\"k\":9,\"k\":2}"},
      {"remove last", "{\n  \"a\": 1,\n  \"b\": 2\n}", [&](auto& b) { return JSONEdit::removeMember(b, top, "b"); },
       "{\n  \"a\": 1\n}"},
      {"remove first", "{\n  \"a\": 1,\n  \"b\": 2\n}", [&](auto& b) { return JSONEdit::removeMember(b, top, "a"); },
       "{\n  \"b\": 2\n}"},
      {"remove only", "{\n  \"a\": 1\n}", [&](auto& b) { return JSONEdit::removeMember(b, top, "a"); }, "{}"},
      {"remove keeps comment", "{\n  \"a\": 1, // about a\n  \"b\": 2\n}",
       [&](auto& b) { return JSONEdit::removeMember(b, top, "a", JSONDialect::jsonWithComments); },
       "{\n   // about a\n\"b\": 2\n}"},
      {"remove only keeps comment", "{\n  // keep me\n  \"a\": 1\n}",
       [&](auto& b) { return JSONEdit::removeMember(b, top, "a", JSONDialect::jsonWithComments); },
       "{\n  // keep me\n}"},
      {"remove element 1", "[1, 2, 3]", [&](auto& b) { return JSONEdit::removeElement(b, top, 1); }, "[1, 3]"},
      {"remove element 0", "[1, 2, 3]", [&](auto& b) { return JSONEdit::removeElement(b, top, 0); }, "[2, 3]"},
      {"remove only element", "[1]", [&](auto& b) { return JSONEdit::removeElement(b, top, 0); }, "[]"},
      {"append element", "[\n  \"x\"\n]", [&](auto& b) { return JSONEdit::appendElement(b, top, L::string("y")); },
       "[\n  \"x\",\n  \"y\"\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.edit(c.before), c.after) << c.name;
}

TEST(JSONEdit, ErrorsNameThePath) {
  auto err = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const JSONEditError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(err([] { JSONEdit::removeElement("[1, 2, 3]", {}, 3); }), "the top-level value has no element 3");
  EXPECT_EQ(err([] { JSONEdit::setMember("{\"a\":\"s\"}", {JSONStep::key("a")}, "x", JSONLiteral::integer(1)); }),
            "a is not an object");
  EXPECT_EQ(err([] { JSONEdit::removeMember("{}", {}, "k"); }), "k is not in the top-level value");
  EXPECT_EQ(JSONEditError::name({JSONStep::key("hooks"), JSONStep::key("Stop"), JSONStep::index(0)}), "hooks.Stop.[0]");
}

TEST(JSONEdit, LiteralsQuoteAndCompareAsValues) {
  EXPECT_EQ(JSONLiteral::quote("\t\"\x01"), "\"\\t\\\"\\u0001\"");
  EXPECT_EQ(JSONLiteral::quote("a/b"), "\"a/b\"");
  const std::string minus5 = "-5";
  const std::string minus5f = "-5.0";
  EXPECT_EQ(JSONLiteral::integer(-5).value(), JSONText::scan(minus5).value(minus5));
  EXPECT_FALSE(JSONLiteral::integer(-5).value() == JSONText::scan(minus5f).value(minus5f));
  // Objects compare without regard to member order; canonically equal strings are equal.
  const std::string doc = "{\"b\":\"e\xCC\x81\",\"a\":1}";
  EXPECT_EQ(JSONText::scan(doc).value(doc),
            JSONLiteral::object({{"a", JSONLiteral::integer(1)}, {"b", JSONLiteral::string("\xC3\xA9")}}).value());
}

}  // namespace
}  // namespace quorvan::connectors
