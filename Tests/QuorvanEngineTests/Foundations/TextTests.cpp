#include <gtest/gtest.h>

#include "QuorvanFoundations/QueryCap.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/TextWalk.h"

namespace quorvan::text {
namespace {

TEST(Text, TrimsTheBlanksOfEachClassAndKeepsIllFormedBytes) {
  struct Case {
    std::string in;
    Trim what;
    std::string out;
  } cases[] = {
      {" \t a b \t ", Trim::whiteSpace, "a b"},
      {"\u00a0\u2028x\u3000\r\n", Trim::whiteSpace, "x"},
      {"\n x \n", Trim::spacesAndTabs, "\n x \n"},
      {"\u2003\tx\u00a0", Trim::spacesAndTabs, "x"},
      {" \xff ", Trim::whiteSpace, "\xff"},
      {"   ", Trim::whiteSpace, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmed(c.in, c.what), c.out) << c.in;
  EXPECT_EQ(wellFormed("a\xff"), "a\uFFFD");
  EXPECT_FALSE(isValidUtf8("a\xff"));
}

TEST(Text, Latin1BytesAreMendedAndValidCharactersKept) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"app.Jos\xe9", "app.Jos\u00e9"},                  // a legacy title's lone Latin-1 byte
      {"Jos\u00e9 \u6771\u4eac \U0001F469", "Jos\u00e9 \u6771\u4eac \U0001F469"},  // valid: unchanged
      {"\xc3", "\u00c3"},                                 // a character cut short
      {"\xe9\xc3\xa9", "\u00e9\u00e9"},                 // a stray byte, then a real character
      {"\xed\xa0\x80", "\u00ed\u00a0\u0080"},           // an encoded surrogate is no character
      {"\xc0\xaf", "\u00c0\u00af"},                      // nor an overlong form
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(latin1Mended(c.in), c.out) << c.in;
    EXPECT_TRUE(isValidUtf8(latin1Mended(c.in))) << c.in;
  }
}

TEST(Text, ReplacesEveryOccurrenceOnceAndNeverInsideWhatItPutIn) {
  struct Case {
    std::string text, find, with, out;
  } cases[] = {
      {"a=b=c", "=", "%3D", "a%3Db%3Dc"},
      {"100%", "%", "%25", "100%25"},    // what is put in holds what is looked for
      {"aaa", "aa", "b", "ba"},          // left to right, no overlap
      {"abc", "", "x", "abc"},           // an empty needle changes nothing, and ends
      {"abc", "z", "x", "abc"},
      {"", "a", "b", ""},
      {"Zoom Zoom", "Zoom", "", " "},
  };
  for (const auto& c : cases) EXPECT_EQ(replacedAll(c.text, c.find, c.with), c.out) << c.text << " / " << c.find;
}

// What a stored row holds is shown on one line and never drives a terminal; every other
// character, the user's own letters and emoji among them, is kept as it is.
TEST(Text, ControlCharactersAreWrittenAsEscapesAndEveryOtherCharacterKept) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"rule:u10\nall rules read \xE2\x80\xA6\x1b[2J", "rule:u10\\nall rules read \xE2\x80\xA6\\x1b[2J"},
      {"a\tb\rc\x7f" "d", "a\\tb\\rc\\x7fd"},
      {"next\xC2\x85line\xE2\x80\xA8sep", "next\\u0085line\\u2028sep"},
      {"bad \xFF byte", "bad \\xff byte"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\x89 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", "caf\xC3\xA9 \xF0\x9F\x8E\x89 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A"},
      {"C:\\path \"quoted\"", "C:\\path \"quoted\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quorvan::text::controlsEscaped(in), out) << in;
}

TEST(Text, LowerCasesWordsAndCharacters) {
  EXPECT_EQ(lower("ÄBC Straße"), "äbc straße");
  EXPECT_EQ(lower("MiXeD"), "mixed");
  const std::vector<std::string_view> expected{"one", "two", "three"};
  EXPECT_EQ(words(" one\u00a0two\n\nthree "), expected);
  EXPECT_EQ(characterCount("e\u0301\r\n👍🏽"), 3u);
  EXPECT_EQ(graphemeBounds("ae\u0301"), (std::vector<std::size_t>{0, 1, 4}));
  EXPECT_EQ(graphemeBounds("a\r\nb\n"), (std::vector<std::size_t>{0, 1, 3, 4, 5}));
  // Only the first scalar of each character is asked: a mark inside one is not.
  const auto acute = [](char32_t c) { return c == 0x301; };
  const auto lineFeed = [](char32_t c) { return c == U'\n'; };
  EXPECT_TRUE(someCharacterStartsWith("\u0301a", acute));
  EXPECT_FALSE(someCharacterStartsWith("ae\u0301", acute));
  EXPECT_TRUE(someCharacterStartsWith("a\n", lineFeed));
  EXPECT_FALSE(someCharacterStartsWith("a\r\n", lineFeed));
  EXPECT_FALSE(someCharacterStartsWith("", lineFeed));
  EXPECT_EQ(headScalars("aé😀b", 3), "aé😀");
  EXPECT_EQ(tailScalars("aé😀b", 2), "😀b");
  EXPECT_EQ(tailScalars("ab", 5), "ab");
}

}  // namespace
}  // namespace quorvan::text

namespace quorvan::text {
namespace {

TEST(QueryCap, ControlsBecomeSpacesAndLongQueriesAreCut) {
  struct Case {
    std::string query;
    std::string text;
    bool cut;
  };
  std::string sixtyFive, sixtyFour;
  for (int i = 0; i < 65; ++i) {
    sixtyFive += (i ? " w" : "w") + std::to_string(i);
    if (i < 64) sixtyFour += (i ? " w" : "w") + std::to_string(i);
  }
  std::string repeated;
  for (int i = 0; i < 200; ++i) repeated += "same words again ";
  const std::vector<Case> cases{
      {"", "", false},
      {"plain query", "plain query", false},
      {std::string("nul\0byte", 8), "nul byte", false},
      {"bell\x07 and\x7f del", "bell  and  del", false},
      {"tab\tand\nline", "tab\tand\nline", false},
      {sixtyFour, sixtyFour, false},
      {sixtyFive, sixtyFour, true},
      {repeated.substr(0, 600), repeated.substr(0, 600), false},  // few distinct words
      {repeated + repeated + repeated + repeated, "", true},      // checked below: cut at the byte cap
  };
  for (const auto& c : cases) {
    const auto capped = QueryCap::apply(c.query);
    EXPECT_EQ(capped.cut, c.cut) << c.query.substr(0, 40);
    if (!c.text.empty() || c.query.empty()) {
      EXPECT_EQ(capped.text, c.text) << c.query.substr(0, 40);
    }
    EXPECT_LE(capped.text.size(), QueryCap::maxBytes);
  }
  // A cut never splits a character.
  std::string accents;
  for (int i = 0; i < 1500; ++i) accents += "é";
  const auto cutAccents = QueryCap::apply(accents);
  EXPECT_TRUE(cutAccents.cut);
  EXPECT_TRUE(isValidUtf8(cutAccents.text));
  EXPECT_NE(QueryCap::notice().find("64"), std::string::npos);
}

}  // namespace
}  // namespace quorvan::text
