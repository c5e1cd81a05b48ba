// Paths, kinds, revisions, sanitising and scopes of notes.
#include <gtest/gtest.h>

#include <cmath>

#include "QuorvanEngine/Notes/MemoryPath.h"

using namespace quorvan::engine;

TEST(MemoryPath, NormalizeCleansCapsAndReportsChanges) {
  struct Case {
    std::string in, out;
    bool changed;
  };
  const Case cases[] = {
      {"", "/", true},
      {"   ", "/", true},
      {"///", "/", true},
      {"/", "/", false},
      {" /code ", "/code", false},
      {"/Code", "/code", true},
      {"/a/b/c/d", "/a/b/c", true},
      {"/!!/a/b/c", "/a/b/c", true},  // the empty-cleaned piece goes before the depth cap
      {"/a b/c", "/a-b/c", true},
      {"/a-/-b", "/a/b", true},
      {"/Code Review!", "/code-review", true},
      {"/--a__b--", "/a-b", true},
      {"/\xC3\x89t\xC3\xA9", "/t", true},        // Été
      {"/\xC3\xA9\xC3\xA9/x", "/x", true},       // a piece of only non-ASCII letters drops
      {"/e\xCC\x81x", "/x", true},               // e + combining acute is one non-ASCII character
      {"\t/code\xE2\x80\x83", "/code", false},   // tab and em space are trimmed
      // compatibility letters file as the plain letters they stand for
      {"/\xEF\xAC\x81le", "/file", true},                               // fi ligature
      {"/\xEF\xBC\xA3\xEF\xBD\x8F\xEF\xBD\x84\xEF\xBD\x85", "/code", true},  // full-width Code
      {"/\xF0\x9D\x90\x9C\xF0\x9D\x90\xA8", "/co", true},            // mathematical bold c, o
      {"/h\xE2\x84\x8C/x\xC2\xB2", "/hh/x2", true},                  // black-letter H, superscript two
      // what has no plain letters behind it still drops
      {"/\xCE\xB1\xCE\xB2\xCE\xB3/\xD0\xB4\xD0\xB0/ok", "/ok", true},        // Greek, Cyrillic
      {"/\xF0\x9F\x94\xA8x", "/x", true},                              // an emoji
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto n = MemoryPath::normalize(c.in);
    EXPECT_EQ(n.path, c.out);
    EXPECT_EQ(n.changed, c.changed);
  }
  // The cleaned pieces before the cut: more than three of them is a path normalize files
  // shallower than it was given.
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(MemoryPath::cleanedSegments("/Attic/library/maps/Fjords"), (Pieces{"attic", "library", "maps", "fjords"}));
  EXPECT_EQ(MemoryPath::cleanedSegments("/!!/a/b/c"), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(MemoryPath::cleanedSegments(" / "), Pieces{});
}

TEST(MemoryPath, SegmentsLevelsAndNearest) {
  EXPECT_EQ(MemoryPath::segments("//a//B c/"), (std::vector<std::string>{"a", "B c"}));
  EXPECT_EQ(MemoryPath::prefixLevels("/a/b"), (std::vector<std::string>{"/", "/a", "/a/b"}));
  EXPECT_EQ(MemoryPath::prefixLevels("/"), (std::vector<std::string>{"/"}));

  EXPECT_EQ(MemoryPath::nearestExisting("/a/b/c", {"/", "/a/b/c", "/a/x", "/a/b"}), "/a/b");
  EXPECT_EQ(MemoryPath::nearestExisting("/a/b/c", {"/", "/a/b/c"}), std::nullopt);
  EXPECT_EQ(MemoryPath::nearestExisting("/z", {"/b/c", "/a"}), "/a");
  // Equal score and depth: plain string order, whatever the input order.
  EXPECT_EQ(MemoryPath::nearestExisting("/z", {"/b", "/a"}), "/a");
  EXPECT_EQ(MemoryPath::nearestExisting("/a/q", {"/a/z/y", "/a/c", "/a/b"}), "/a/b");
}

TEST(MemoryPath, CanonicalFolderAndLegalKind) {
  EXPECT_EQ(MemoryPath::canonicalFolder("/Users/a//src/"), "/Users/a/src");
  EXPECT_EQ(MemoryPath::canonicalFolder("~/code/"), "~/code");
  EXPECT_EQ(MemoryPath::canonicalFolder(" /// "), "/");
  EXPECT_EQ(MemoryPath::canonicalFolder(""), "");
  EXPECT_EQ(MemoryPath::canonicalFolder("  name "), "name");

  EXPECT_EQ(MemoryPath::legalKind("Rule "), "rule");
  EXPECT_EQ(MemoryPath::legalKind("rules-file"), "rules-file");
  EXPECT_EQ(MemoryPath::legalKind("A1-b"), "a1-b");
  for (const char* bad : {"-x", "x-", "", "my kind", "\xC3\xA9", "\n"}) EXPECT_EQ(MemoryPath::legalKind(bad), std::nullopt) << bad;
}

TEST(MemoryPath, RulesFileRevReadsOnlyWholeRevisionsFromOne) {
  auto rev = [](FilterValue v) {
    Note n;
    n.filters["rev"] = v;
    return MemoryPath::rulesFileRev(n);
  };
  EXPECT_EQ(rev(FilterValue::string("3")), 3);
  EXPECT_EQ(rev(FilterValue::string("+3")), 3);
  EXPECT_EQ(rev(FilterValue::string(" 3")), std::nullopt);
  EXPECT_EQ(rev(FilterValue::string("3.0")), std::nullopt);
  EXPECT_EQ(rev(FilterValue::string("0")), std::nullopt);
  EXPECT_EQ(rev(FilterValue::string("99999999999999999999")), std::nullopt);
  EXPECT_EQ(rev(FilterValue::string("9223372036854775806")), 9223372036854775806LL);
  EXPECT_EQ(rev(FilterValue::string("9223372036854775807")), std::nullopt);  // above 2^63 - 2
  EXPECT_EQ(rev(FilterValue::number(2.9)), 2);
  EXPECT_EQ(rev(FilterValue::number(0.5)), std::nullopt);
  EXPECT_EQ(rev(FilterValue::number(NAN)), std::nullopt);
  EXPECT_EQ(rev(FilterValue::number(1e300)), std::nullopt);
  EXPECT_EQ(rev(FilterValue::boolean(true)), std::nullopt);
  EXPECT_EQ(MemoryPath::rulesFileRev(Note{}), std::nullopt);
  EXPECT_EQ(parseDecimalInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseDecimalInt64("+"), std::nullopt);
}

TEST(MemoryPath, SanitizerAndScope) {
  // What the sanitizer must remove, and what it must keep as typed.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xE2\x80\xAE" "abc", "abc"},                                    // right-to-left override
      {"a\xE2\x80\x8F" "b\xE2\x80\x8E" "c\xD8\x9C" "d", "abcd"},            // RLM, LRM, ALM in Latin text
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\xAE" "abc", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc"},  // override in Hebrew
      {"\xE2\x80\x8F\xE2\x81\xA7\xD7\x90\xE2\x81\xA9", "\xE2\x80\x8F\xD7\x90"},  // isolate in Hebrew goes, its RLM stays
      {"x\xE2\x81\xA6y\xE2\x81\xA9z\xE2\x80\xAAw\xE2\x80\xAC", "xyzw"},  // isolates, embeddings, pop
      {"be\x07ll\x0D", "bell"},                                        // C0 controls other than tab and LF
      // a control between words leaves a break; an escape sequence goes whole
      {"red \x1B[31mALERT\x1B[0m done", "red ALERT done"},             // colours
      {"\x1B]0;title\x07text", "text"},                                 // a window title
      {"a\x0C" "b\x0B" "c\x1F" "d", "a b c d"},                         // form feed, vertical tab, separator
      {"one\rtwo\r\nthree", "one\ntwo\nthree"},                         // a lone CR is a line break
      {"x\x0C y", "x y"},                                                // beside a space, no break added
      {"del\x7F" "ete \xC2\x85" "c1\xC2\x9B" "2Jx", "delete c1x"},      // DEL, NEL, C1 CSI with its sequence
      {"  deploy the app \xEF\xBB\xBF\n", "deploy the app"},             // BOM and blanks at the ends
      {"\xE2\x80\x8B \xEF\xBB\xBF\n", ""},                              // only invisible characters
      // kept as typed
      {"\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85"},  // Persian ZWNJ
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8C\xBE", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8C\xBE"},  // emoji ZWJ sequence
      {"hy\xC2\xADphen", "hy\xC2\xADphen"},                             // soft hyphen
      {"de\xE2\x80\x8Bploy", "de\xE2\x80\x8Bploy"},                       // zero-width space inside a word
      {"line one\n\tline two", "line one\n\tline two"},                  // tab and newline inside
      // the direction marks of right-to-left text, inside it and against its ends
      {"\xD7\x92\xD7\xA8\xD7\xA1\xD7\x94 2.0\xE2\x80\x8F \xD7\x97\xD7\x93\xD7\xA9\xD7\x94",
       "\xD7\x92\xD7\xA8\xD7\xA1\xD7\x94 2.0\xE2\x80\x8F \xD7\x97\xD7\x93\xD7\xA9\xD7\x94"},  // Hebrew RLM after a number
      {" \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D!\xE2\x80\x8F\n", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D!\xE2\x80\x8F"},  // RLM after the final "!"
      {"\xD8\xB9\xD8\xAF\xD8\xAF \xD8\x9C-5 \xD9\x85\xD9\x86", "\xD8\xB9\xD8\xAF\xD8\xAF \xD8\x9C-5 \xD9\x85\xD9\x86"},  // Arabic ALM before a minus
      {"\xD7\x90 C\xE2\x80\x8E++ \xD7\x91", "\xD7\x90 C\xE2\x80\x8E++ \xD7\x91"},  // LRM in a Latin word inside Hebrew
  };
  for (const auto& c : cases) EXPECT_EQ(NoteSanitizer::strip(c.in), c.out) << c.in;
  EXPECT_EQ(NoteSanitizer::strip(std::string("before\0after", 12)), "before after");
  EXPECT_EQ(NoteSanitizer::strip(std::string("a\0\0b", 4)), "a b");
  // The marks kept are no change to report; the override beside them is.
  EXPECT_EQ(NoteSanitizer::controls("\xD7\xA9\xE2\x80\x8F\xD8\x9C"), 0u);
  EXPECT_EQ(NoteSanitizer::controls("\xD7\xA9\xE2\x80\x8F\xE2\x80\xAE"), 1u);
  EXPECT_EQ(NoteSanitizer::strip("\xE2\x80\x8F \xE2\x80\x8B"), "");  // only invisible characters, marks too

  EXPECT_TRUE(KindFilter::inScope("/code", std::string("/code")));
  EXPECT_TRUE(KindFilter::inScope("/code/x", std::string("/code")));
  EXPECT_FALSE(KindFilter::inScope("/codex", std::string("/code")));
  EXPECT_TRUE(KindFilter::inScope("/a/b/c", std::string("/")));
  EXPECT_TRUE(KindFilter::inScope("/a", std::nullopt));
  EXPECT_FALSE(KindFilter::inScope("/", std::string("/a")));
}
