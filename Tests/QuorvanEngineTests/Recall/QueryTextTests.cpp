// The keyword tokenizer, full-text query building, prompt words and prompt ids.
#include <gtest/gtest.h>

#include <tuple>

#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/Recall/PromptWords.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/Recall/FtsQuoting.h"

namespace quorvan::engine {
namespace {

using Words = std::vector<std::string>;

TEST(KeywordCorpus, Tokenize) {
  const std::vector<std::pair<std::string, Words>> cases{
      {"", {}},
      {"--- !!", {}},
      {"ABC-def", {"abc", "def"}},
      {"build7.0", {"build7", "0"}},
      {"a a a", {"a", "a", "a"}},
      {"I've got it", {"i", "ve", "got", "it"}},
      // Accents and case fold away; other scripts are words of their own.
      {"naïve café", {"naive", "cafe"}},
      {"Hello, Wörld_42!", {"hello", "world", "42"}},
      {"CAFÉ Café cafe\u0301", {"cafe", "cafe", "cafe"}},
      {"Straße STRASSE", {"strasse", "strasse"}},
      {"Ελλάδα ΑΘΗΝΑ", {"ελλαδα", "αθηνα"}},
      {"Москва, Ёлка", {"москва", "елка"}},
      {"東京に行く", {"東京", "に", "行く"}},
      {"ＦＵＬＬ width", {"full", "width"}},
      {"हिन्दी भाषा", {"हिन्दी", "भाषा"}},
      {"\u212Aelvin", {"kelvin"}},
      {std::string("nul\0byte", 8), {"nul", "byte"}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(KeywordCorpus::tokenize(text), tokens) << text;
}

TEST(KeywordCorpus, SlicesAndTitles) {
  const Words xyz{"x", "y", "z"};
  EXPECT_EQ(KeywordCorpus::sliceText(xyz, 1, 99), "y z");
  EXPECT_EQ(KeywordCorpus::sliceText(xyz, 3, 3), "");
  EXPECT_EQ(KeywordCorpus::sliceText(xyz, -1, 1), "");
  EXPECT_EQ(KeywordCorpus::sliceText(xyz, 2, 1), "");
  EXPECT_EQ(KeywordCorpus::sliceText({"  ", "b"}, 0, 1), "b");
  EXPECT_EQ(KeywordCorpus::cleanSliceText({" first ", "second"}, 1, 1), "first");
  EXPECT_EQ(KeywordCorpus::effectiveTitle(std::string(""), std::nullopt), "");
  EXPECT_EQ(KeywordCorpus::effectiveTitle(std::nullopt, std::string("Inbox")), "Inbox");
  EXPECT_EQ(KeywordCorpus::effectiveTitle(std::string("Spec review"), std::string("Inbox")), "Spec review");
  // Searched: the window's own title is kept beside a mined one that says something else.
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> searched{
      {std::string("Design review"), std::string("Inbox"), "Design review \u00b7 Inbox"},
      {std::string("Design review"), std::string("Design review"), "Design review"},
      {std::string("Design review"), std::string("  "), "Design review"},
      {std::string("Design review"), std::nullopt, "Design review"},
      {std::nullopt, std::string("Inbox"), "Inbox"},
      {std::string(""), std::string("Inbox"), "Inbox"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& [mined, raw, want] : searched) EXPECT_EQ(KeywordCorpus::searchedTitle(mined, raw), want) << want;
}

TEST(MatchBuilding, Words) {
  auto m = Match::words("The quick, quick fox");
  EXPECT_EQ(m.string, "\"quick\" OR \"fox\"");
  EXPECT_EQ(m.terms, (Words{"quick", "fox"}));
  EXPECT_EQ(m.text, "The quick, quick fox");
  EXPECT_EQ(Match::words("The quick, quick fox", nullptr, true).string,
            "\"the quick quick fox\" OR \"quick\" OR \"fox\"");
  EXPECT_EQ(Match::words("fox", nullptr, true).string, "\"fox\"");  // one token: no phrase
  EXPECT_EQ(Match::words("what is it").terms, (Words{"what", "is", "it"}));
  EXPECT_EQ(Match::stopWords().size(), 80u);
  auto none = Match::words("!!!");
  EXPECT_TRUE(none.isEmpty());
  EXPECT_TRUE(none.terms.empty());
  EXPECT_EQ(none.asTyped(), "");
}

TEST(MatchBuilding, NulBytesAndFloodsOfWordsAreCapped) {
  const std::string nul("alpha\0beta", 10);
  EXPECT_EQ(Match::words(nul).terms, (Words{"alpha", "beta"}));
  EXPECT_EQ(Match::name(nul).string, "\"alpha\" OR \"beta\"");
  EXPECT_EQ(FtsQuoting::anyOf({nul}), "\"alpha beta\"");
  EXPECT_EQ((Match{nul, "x", {}}).asTyped(), "\"alpha beta\"");
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "w" + std::to_string(i) + " ";
  const auto m = Match::words(flood);
  ASSERT_EQ(m.terms.size(), 64u);
  EXPECT_EQ(m.terms.front(), "w0");
  EXPECT_EQ(m.terms.back(), "w63");
  EXPECT_LE(Match::name(flood).terms.size(), 64u);
}

TEST(MatchBuilding, FloodingTermsAreDropped) {
  auto counter = [](std::int64_t project, std::int64_t alpha) {
    return [=](const Words&) { return std::map<std::string, std::int64_t>{{"project", project}, {"alpha", alpha}}; };
  };
  EXPECT_EQ(Match::words("project alpha", counter(60000, 10)).terms, (Words{"alpha"}));
  EXPECT_EQ(Match::words("project alpha", counter(60000, 70000)).terms, (Words{"project", "alpha"}));
  EXPECT_EQ(Match::words("project alpha", counter(50000, 10)).terms, (Words{"project", "alpha"}));
  EXPECT_EQ(Match::words("project beta", counter(60000, 10)).terms, (Words{"beta"}));  // unknown term stays
  EXPECT_THROW(Match::words("x", [](const Words&) -> std::map<std::string, std::int64_t> { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(Match::words("!!", [](const Words&) -> std::map<std::string, std::int64_t> { throw std::runtime_error("x"); })
                  .isEmpty());
}

TEST(MatchBuilding, NamesEveryWordAndAsTyped) {
  auto n = Match::name("Dana O'Brien");
  EXPECT_EQ(n.terms, (Words{"Dana", "O'Brien"}));
  EXPECT_EQ(n.string, "\"Dana\" OR \"O'Brien\"");
  EXPECT_TRUE(Match::name("--").isEmpty());
  auto e = Match::everyWord({"plan", "say \"hi\""});
  EXPECT_EQ(e.string, "\"plan\" AND \"say \"\"hi\"\"\"");
  EXPECT_EQ(e.text, "plan say \"hi\"");
  EXPECT_TRUE(Match::everyWord({}).isEmpty());
  EXPECT_EQ(Match::words("of the\tit").asTyped(), "\"of\" OR \"the\" OR \"it\"");
}

TEST(PromptIDs, Ids) {
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases{
      {"see m:12 and M:7, then m:12 again", {12, 7}},
      {"item:5 form:5 2m:5", {}},
      {"ém:5", {5}},
      {"m:5x", {}},
      {"m:5_", {}},
      {"end m:", {}},
      {"m:99999999999999999999", {}},
      {"(m:12) m:13. m:14,", {12, 13, 14}},
      {"m:m:3", {3}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(PromptIDs::ids(text), ids) << text;
}

TEST(PromptWords, Words) {
  const std::vector<std::pair<std::string, Words>> cases{
      {"the and of it is", {}},
      {"go to my ox", {}},
      {"The parser for docs/plan.md fails: build.log:42 error",
       {"parser", "docs/plan.md", "fails:", "build.log:42", "error"}},
      {"Don't", {}},
      {"-- __ ..", {}},
      {"alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa quebec romeo "
       "sierra tango",
       {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"}},
      {"deploy Deploy DEPLOY", {"deploy"}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(PromptWords::words(text), words) << text;
  EXPECT_EQ(PromptWords::words("Café in Zürich, 東京"), (Words{"café", "zürich", "東京"}));
  EXPECT_EQ(PromptWords::stop().size(), 168u);
  EXPECT_EQ(PromptWords::query("fix the parser crash"), "fix parser crash");
}

}  // namespace
}  // namespace quorvan::engine
