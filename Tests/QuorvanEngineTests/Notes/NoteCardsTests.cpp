// The short strings of note cards.
#include <gtest/gtest.h>

#include "QuorvanEngine/Notes/NoteCards.h"

using namespace quorvan::engine;

namespace {
std::string numberedWords(int n, int from = 1) {
  std::string out;
  for (int i = from; i < from + n; ++i) out += (i > from ? " w" : "w") + std::to_string(i);
  return out;
}
const std::string kEllipsis = "\xE2\x80\xA6";
}  // namespace

TEST(NoteCards, TitlesSkipBookkeepingNoise) {
  Note n;
  n.text = "TODO 2025-01-02 deadbeef42: fix the login loop.";
  EXPECT_EQ(NoteCards::title(n), "fix the login loop");
  n.title = "\t\n";
  EXPECT_EQ(NoteCards::title(n), "fix the login loop");
  n.title = "  My\ttitle\r\n";
  EXPECT_EQ(NoteCards::title(n), "My title");

  EXPECT_EQ(NoteCards::fallbackTitle("TODO DONE"), "TODO DONE");
  EXPECT_EQ(NoteCards::fallbackTitle(""), "");
  EXPECT_EQ(NoteCards::fallbackTitle(" ... "), "...");
  EXPECT_EQ(NoteCards::fallbackTitle("Todo: decade plan"), "Todo decade plan");  // only upper case is ceremony
  EXPECT_EQ(NoteCards::fallbackTitle(numberedWords(30)), numberedWords(10));
  EXPECT_EQ(NoteCards::fallbackTitle("2025/03/07T10 a1b2c3d4 FIXME real words here"), "real words here");
}

TEST(NoteCards, TitlesAndGistsReadOnlyTheWordsTheyNeed) {
  int handed = 0;
  NoteCards::forEachWord(numberedWords(1000), [&](std::string&&) { return ++handed < 3; });
  EXPECT_EQ(handed, 3);  // the rest of the text is never split
  EXPECT_EQ(NoteCards::words(numberedWords(1000), 21).size(), 21u);
  EXPECT_EQ(NoteCards::words("a b").size(), 2u);
  const std::string longNote = "TODO " + numberedWords(200000);
  EXPECT_EQ(NoteCards::fallbackTitle(longNote), numberedWords(10));
  EXPECT_EQ(NoteCards::gist(longNote), "TODO " + numberedWords(19) + kEllipsis);
  EXPECT_EQ(NoteCards::fallbackTitle("TODO FIXME 2025-01-02"), "TODO FIXME 2025-01-02");  // all noise
}

TEST(NoteCards, PunctuationDatesAndSingleLine) {
  EXPECT_EQ(NoteCards::trimPunctuation("\xE2\x80\x9C(hello)!\xE2\x80\x9D"), "hello");
  EXPECT_EQ(NoteCards::trimPunctuation("+++"), "");
  EXPECT_EQ(NoteCards::trimPunctuation("c++"), "c");
  EXPECT_TRUE(NoteCards::isDate("2025-03-07T10:00"));
  EXPECT_TRUE(NoteCards::isDate("2025/03/07"));
  EXPECT_FALSE(NoteCards::isDate("2025-03/07"));
  EXPECT_FALSE(NoteCards::isDate("2025-03-0"));
  EXPECT_EQ(NoteCards::singleLine("  a\tb\n\nc\x01 d  "), "a b c d");
}

TEST(NoteCards, ClampGistAndMatchedExcerpt) {
  EXPECT_EQ(NoteCards::clampLine(numberedWords(20)), numberedWords(20));
  EXPECT_EQ(NoteCards::clampLine(numberedWords(21)), numberedWords(20) + kEllipsis);
  EXPECT_EQ(NoteCards::clampLine(" \n "), "");

  EXPECT_EQ(NoteCards::gist("one\ntwo"), "one" + kEllipsis);
  EXPECT_EQ(NoteCards::gist("one"), "one");
  EXPECT_EQ(NoteCards::gist("\n  \nsecond line\nthird"), "second line" + kEllipsis);
  EXPECT_EQ(NoteCards::gist(numberedWords(25) + "\nmore"), numberedWords(20) + kEllipsis);

  // The 10th word holds the hit: "…", words 7 to 14, "…".
  std::string text = numberedWords(9) + " redeployed " + numberedWords(10, 11);
  EXPECT_EQ(NoteCards::matched(text, std::string("Deploy")),
            kEllipsis + "w7 w8 w9 redeployed w11 w12 w13 w14" + kEllipsis);
  EXPECT_EQ(NoteCards::matched("alpha beta gamma", std::string("gamma")), "alpha beta gamma");
  EXPECT_EQ(NoteCards::matched(text, std::string("?!")), std::nullopt);
  EXPECT_EQ(NoteCards::matched(text, std::nullopt), std::nullopt);
  EXPECT_EQ(NoteCards::matched(text, std::string("absent")), std::nullopt);
}

TEST(NoteCards, DateLabels) {
  setenv("TZ", "UTC", 1);
  Note n;
  n.createdAt = Instant(1700000000);  // 2023-11-14 22:13 UTC
  EXPECT_EQ(NoteCards::cardWhen(n), "2023-11-14");
  EXPECT_EQ(NoteCards::grabWhen(n), "2023-11-14 22:13");
  n.editedAt = Instant(1700100000);  // 2023-11-16 02:00 UTC
  EXPECT_EQ(NoteCards::cardWhen(n), "edited 2023-11-16");
  EXPECT_EQ(NoteCards::grabWhen(n), "2023-11-14 22:13 \xC2\xB7 edited 2023-11-16 02:00");
}
