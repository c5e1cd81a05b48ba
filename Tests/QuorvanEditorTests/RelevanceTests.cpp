// The tokenizer, the BM25 index and the three memory orders.
#include <cmath>

#include <gtest/gtest.h>

#include "QuorvanEditor/EditorRelevance.h"

namespace quorvan::editor {
namespace {

using Tokens = std::vector<std::string>;

TEST(EditorTextTest, TokenizesAcrossScriptsAndAccents) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"D\u00e9j\u00e0-vu 2024", {"deja", "vu", "2024"}},
      {"", {}},
      {"!!! ... ???", {}},
      {"\u6771\u4eac\u306b\u884c\u304f", {"\u6771\u4eac", "\u306b", "\u884c\u304f"}},  // no spaces between words
      {"\u041f\u0440\u0438\u0432\u0435\u0442 world", {"\u043f\u0440\u0438\u0432\u0435\u0442", "world"}},
      {"\u039a\u03b5\u03c1\u03b1\u03bc\u03b9\u03ba\u03ae", {"\u03ba\u03b5\u03c1\u03b1\u03bc\u03b9\u03ba\u03b7"}},
      {"\u0141\u00f3d\u017a Troms\u00f8", {"\u0142odz", "troms\u00f8"}},  // the stroke letters are letters
      {"Build7.0 RELEASE_notes", {"build7", "0", "release", "notes"}},
      {"data data", {"data", "data"}},
      {"\u212Aelvin", {"kelvin"}},  // the Kelvin sign folds to k
      {"Stra\u00dfe", {"strasse"}},
  };
  for (const auto& c : cases) EXPECT_EQ(EditorText::tokenize(c.text), c.tokens) << c.text;
  // Long enough to search for: two characters in any script, or one of a script written
  // without spaces; a lone letter of any other is not.
  for (const char* word : {"de", "\u03ba\u03b5", "\u6728", "\u304e"}) EXPECT_TRUE(EditorText::searchable(word)) << word;
  for (const char* word : {"", "d", "\u03bb", "\u00e9"}) EXPECT_FALSE(EditorText::searchable(word)) << word;
}

// A term with nothing to search says which: words too short to search (one letter or
// digit), or no word at all.
TEST(EditorText, UnsearchableSentenceSaysWhichWordsAreSearched) {
  const std::pair<const char*, const char*> cases[] = {
      {"7", "Search looks for words of two or more letters or digits; \u201C7\u201D holds none, so nothing is listed."},
      {" C# ", "Search looks for words of two or more letters or digits; \u201C" "C#" "\u201D holds none, so nothing is listed."},
      {"x y", "Search looks for words of two or more letters or digits; \u201Cx y\u201D holds none, so nothing is listed."},
      {"\xF0\x9F\x90\x9D", "Search finds words and numbers; \u201C\xF0\x9F\x90\x9D\u201D holds neither, so nothing is listed."},
  };
  for (const auto& [term, said] : cases) EXPECT_EQ(EditorText::unsearchableSentence(term), said) << term;
}

TEST(EditorBM25Test, IdfFloorsAndSmallCollectionRaise) {
  EXPECT_FALSE(EditorBM25::make({}));
  EXPECT_FALSE(EditorBM25::make({{}, {}}));

  // One document holding the term: idf ln(0.5) - ln(1.5) is negative, the floor is the
  // same negative value, and the small-collection rule raises it to 0.25.
  auto one = EditorBM25::make({{"alpha"}});
  ASSERT_TRUE(one);
  EXPECT_DOUBLE_EQ(one->idf.at("alpha"), 0.25);
  EXPECT_DOUBLE_EQ(one->avgdl, 1.0);
  const auto s = one->scores({"alpha"});
  EXPECT_DOUBLE_EQ(s[0], 0.25 * (1 * 2.5) / (1 + 1.5));

  // Fifty documents: "common" in 30 (negative idf, gets the floor), "half" in 25 (idf 0),
  // "rare" in one.
  std::vector<std::vector<std::string>> docs(50);
  for (int i = 0; i < 50; ++i) {
    if (i < 30) docs[i].push_back("common");
    if (i < 25) docs[i].push_back("half");
    if (i == 0) docs[i].push_back("rare");
    docs[i].push_back("filler" + std::to_string(i));
  }
  auto big = EditorBM25::make(docs);
  ASSERT_TRUE(big);
  EXPECT_DOUBLE_EQ(big->idf.at("half"), 0.0);
  double sum = 0;
  for (const auto& [term, df] : std::map<std::string, double>{{"common", 30}, {"half", 25}, {"rare", 1}}) {
    sum += std::log(50 - df + 0.5) - std::log(df + 0.5);
  }
  for (int i = 0; i < 50; ++i) sum += std::log(49.5) - std::log(1.5);
  const double floorValue = 0.25 * sum / 53;
  EXPECT_DOUBLE_EQ(big->idf.at("common"), floorValue);
  EXPECT_DOUBLE_EQ(big->scores({"half"})[0], 0.0);
  // A repeated query word counts twice.
  EXPECT_DOUBLE_EQ(big->scores({"rare", "rare"})[0], 2 * big->scores({"rare"})[0]);
}

EditorMemoryHit hit(std::string id, double day, std::string title, std::string body = "", std::string scope = "/") {
  EditorMemoryHit h;
  h.memory.id = std::move(id);
  h.memory.type = "note";
  h.memory.title = std::move(title);
  h.memory.body = std::move(body);
  h.memory.day = Instant(day);
  h.scopeID = std::move(scope);
  return h;
}

std::vector<std::string> ids(const std::vector<EditorMemoryHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.memory.id);
  return out;
}

TEST(EditorMemorySortTest, OrdersByDayAndRelevance) {
  const std::vector<EditorMemoryHit> corpus = {
      hit("m:9", 100, "deploy notes", "deploy deploy"),
      hit("m:10", 100, "lunch"),
      hit("m:2", 300, "deploy"),
      hit("m:3", 200, "other"),
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(ordered(corpus, EditorMemorySort::newest, "", corpus)), (V{"m:2", "m:3", "m:10", "m:9"}));
  EXPECT_EQ(ids(ordered(corpus, EditorMemorySort::oldest, "", corpus)), (V{"m:10", "m:9", "m:3", "m:2"}));
  // Relevance without a token is the newest order.
  EXPECT_EQ(ids(ordered(corpus, EditorMemorySort::relevance, "\u2014 !!", corpus)),
            (V{"m:2", "m:3", "m:10", "m:9"}));
  // No token in the corpus: every score 0, ids ascending in plain string order.
  const auto none = ordered(corpus, EditorMemorySort::relevance, "zebra", corpus);
  EXPECT_EQ(ids(none), (V{"m:10", "m:2", "m:3", "m:9"}));
  for (const auto& h : none) EXPECT_EQ(h.score, 0);

  auto ranked = ordered(corpus, EditorMemorySort::relevance, "deploy", corpus);
  EXPECT_EQ(ranked.front().score, 1.0);
  EXPECT_EQ(ranked[2].score, 0.0);
  EXPECT_GT(ranked[1].score, 0.0);
  // A hit outside the corpus scores 0 and sorts after the positive ones; two hits of one
  // memory under two scopes share its score and keep their order.
  std::vector<EditorMemoryHit> list = {hit("m:99", 1, "deploy"), hit("m:2", 300, "deploy", "", "/a"),
                                       hit("m:2", 300, "deploy", "", "/b")};
  auto mixed = ordered(list, EditorMemorySort::relevance, "deploy", corpus);
  EXPECT_EQ(ids(mixed), (V{"m:2", "m:2", "m:99"}));
  EXPECT_EQ(mixed[0].scopeID, "/a");
  EXPECT_EQ(mixed[1].score, 1.0);
  EXPECT_EQ(mixed[2].score, 0.0);
}

TEST(EditorMemorySortTest, DefaultsAndWords) {
  using S = EditorMemorySort;
  EXPECT_EQ(defaulting(std::nullopt, false), S::newest);
  EXPECT_EQ(defaulting(S::relevance, false), S::newest);
  EXPECT_EQ(defaulting(S::oldest, false), S::oldest);
  EXPECT_EQ(defaulting(std::nullopt, true), S::relevance);
  EXPECT_EQ(defaulting(S::newest, true), S::newest);
  EXPECT_EQ(memorySortFrom("oldest"), S::oldest);
  EXPECT_FALSE(memorySortFrom("Oldest"));
}

}  // namespace
}  // namespace quorvan::editor
