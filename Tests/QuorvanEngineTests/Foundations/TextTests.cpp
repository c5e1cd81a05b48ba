#include <gtest/gtest.h>

#include "QuorvanFoundations/Text.h"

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

TEST(Text, LowerCasesWordsAndCharacters) {
  EXPECT_EQ(lower("ÄBC Straße"), "äbc straße");
  EXPECT_EQ(lower("MiXeD"), "mixed");
  const std::vector<std::string_view> expected{"one", "two", "three"};
  EXPECT_EQ(words(" one\u00a0two\n\nthree "), expected);
  EXPECT_EQ(characterCount("e\u0301\r\n👍🏽"), 3u);
  EXPECT_EQ(graphemeBounds("ae\u0301"), (std::vector<std::size_t>{0, 1, 4}));
  EXPECT_EQ(headScalars("aé😀b", 3), "aé😀");
  EXPECT_EQ(tailScalars("aé😀b", 2), "😀b");
  EXPECT_EQ(tailScalars("ab", 5), "ab");
}

}  // namespace
}  // namespace quorvan::text
