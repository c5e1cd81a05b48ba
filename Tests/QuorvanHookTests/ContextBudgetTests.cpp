#include <gtest/gtest.h>

#include "QuorvanFoundations/Text.h"
#include "QuorvanHook/Harness/ContextBudget.h"

namespace quorvan::hook {
namespace {

using ContextBudget::fit;

const std::string kHead = "Recalled from the user's screen history.";

std::string memoryOf(const std::vector<std::string>& cards) {
  std::string m = "<quorvan-memory>\n" + kHead + "\n\n";
  for (std::size_t i = 0; i < cards.size(); ++i) m += (i ? "\n\n" : "") + cards[i];
  return m + "\n</quorvan-memory>";
}

std::vector<std::int64_t> spansOf(const std::vector<std::string>& cards) {
  std::vector<std::int64_t> s;
  for (const auto& c : cards) s.push_back(static_cast<std::int64_t>(c.size()));
  return s;
}

std::int64_t joinedSize(const ContextBudget::Fitted& f) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < f.blocks.size(); ++i) n += static_cast<std::int64_t>(f.blocks[i].size()) + (i ? 2 : 0);
  return n;
}

TEST(ContextBudget, WithoutLimitEverythingInOrder) {
  auto f = fit("R", "M", 1, std::nullopt, std::nullopt, "S", "J");
  EXPECT_EQ(f.blocks, (std::vector<std::string>{"R", "S", "J", "M"}));
  EXPECT_TRUE(f.justEndedKept);
  EXPECT_FALSE(f.rulesDropped || f.shortcutDropped || f.cardsDropped);
}

TEST(ContextBudget, RulesAndShortcutBoundaries) {
  auto f = fit(std::string(100, 'r'), std::nullopt, std::nullopt, std::nullopt, 100, "", std::nullopt);
  EXPECT_EQ(f.blocks.size(), 1u);  // exactly L admitted, then nothing else, not even empty
  EXPECT_TRUE(f.shortcutDropped);
  f = fit(std::string(60, 'r'), std::nullopt, std::nullopt, std::nullopt, 100, std::string(38, 's'), std::nullopt);
  EXPECT_EQ(f.blocks.size(), 2u);
  f = fit(std::string(60, 'r'), std::nullopt, std::nullopt, std::nullopt, 100, std::string(39, 's'), "j");
  EXPECT_EQ(f.blocks.size(), 2u);  // rules and just-ended
  EXPECT_TRUE(f.shortcutDropped);
  EXPECT_TRUE(f.justEndedKept);
  f = fit(std::string(101, 'r'), std::nullopt, std::nullopt, std::nullopt, 100, std::nullopt, std::string(200, 'j'));
  EXPECT_TRUE(f.rulesDropped);
  EXPECT_FALSE(f.justEndedKept);
  EXPECT_TRUE(f.blocks.empty());
}

TEST(ContextBudget, TrimsMemoryByWholeLeadingCards) {
  const std::vector<std::string> cards = {"card one", "card two é", "card three", "card four", "card five 日本"};
  const std::string memory = memoryOf(cards);
  const auto L = static_cast<std::int64_t>(memory.size()) - 1;  // overflows by less than the last card
  auto f = fit(std::nullopt, memory, 5, spansOf(cards), L, std::nullopt, std::nullopt);
  ASSERT_EQ(f.blocks.size(), 1u);
  EXPECT_EQ(f.cardsDropped, 1);
  EXPECT_EQ(f.blocks[0], memoryOf({cards.begin(), cards.begin() + 4}));
  // Only the head fits: dropped whole.
  f = fit(std::nullopt, memory, 5, spansOf(cards), 70, std::nullopt, std::nullopt);
  EXPECT_TRUE(f.blocks.empty());
  EXPECT_EQ(f.cardsDropped, 5);
}

TEST(ContextBudget, DisagreeingLayoutIsDroppedWholeOrKeptUntouched) {
  const std::vector<std::string> cards = {"aaaa", "bbbb"};
  const std::string memory = memoryOf(cards);
  const auto big = static_cast<std::int64_t>(memory.size());
  for (auto spans : std::vector<std::vector<std::int64_t>>{{3, 4}, {5, 4}, {4}, {4, 4, 4}, {0, 4}}) {
    const auto count = static_cast<std::int64_t>(std::max<std::size_t>(spans.size(), 2));
    auto f = fit(std::nullopt, memory, 2, spans, big - 1, std::nullopt, std::nullopt);
    EXPECT_TRUE(f.blocks.empty());
    EXPECT_EQ(f.cardsDropped, 2);
    f = fit(std::nullopt, memory, count, spans, big, std::nullopt, std::nullopt);
    EXPECT_EQ(f.blocks, std::vector<std::string>{memory});
  }
  auto f = fit(std::nullopt, memory, std::nullopt, std::nullopt, 10, std::nullopt, std::nullopt);
  EXPECT_EQ(f.cardsDropped, 0);
  EXPECT_TRUE(f.blocks.empty());
}

// Long cards in several scripts under every budget: never over, always well-formed UTF-8,
// always whole cards.
TEST(ContextBudget, LongMultiScriptInputsNeverCutInsideACharacter) {
  const std::vector<std::string> pieces = {"漢字かな交じり文", "👩‍👩‍👧‍👦🏳️‍🌈", "e\u0301a\u0308o\u0303", "Ελληνικά", "עברית", "abc/def"};
  std::vector<std::string> cards;
  for (std::size_t i = 0; i < 12; ++i) {
    std::string c;
    for (std::size_t k = 0; k < 20 + i * 7; ++k) c += pieces[(i + k) % pieces.size()];
    cards.push_back(c);
  }
  const std::string memory = memoryOf(cards);
  const std::string rules = "<user-rules>\n- 规则一\n- règle 🙂\n</user-rules>";
  for (std::int64_t L = 0; L < static_cast<std::int64_t>(memory.size()) + 200; L += 37) {
    auto f = fit(rules, memory, 12, spansOf(cards), L, std::nullopt, "<quorvan-now>会议</quorvan-now>");
    EXPECT_LE(joinedSize(f), L);
    for (const auto& b : f.blocks) EXPECT_TRUE(text::isValidUtf8(b));
    if (!f.blocks.empty() && f.blocks.back().rfind("<quorvan-memory>", 0) == 0) {
      const auto kept = 12 - f.cardsDropped;
      EXPECT_EQ(f.blocks.back(), memoryOf({cards.begin(), cards.begin() + kept}));
    }
  }
}

TEST(BlockSplit, SplitsAtTheReportedIndex) {
  const std::string index = "## Index\n- 索引 🙂";
  const std::string block = "<user-rules>\n- rule é\n" + index + "\n</user-rules>";
  auto h = BlockSplit::split(block, static_cast<std::int64_t>(index.size()));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rules, "<user-rules>\n- rule é\n</user-rules>");
  EXPECT_EQ(h->index, "<user-rules>\n" + index + "\n</user-rules>");
  // Index right after the opening: an empty rules half.
  h = BlockSplit::split("<user-rules>\n\nIX\n</user-rules>", 2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rules, "<user-rules>\n\n</user-rules>");
  EXPECT_EQ(h->index, "<user-rules>\nIX\n</user-rules>");
}

TEST(BlockSplit, RefusesEveryDisagreement) {
  const std::string block = "<user-rules>\n- rule é\n## Index 索引\n</user-rules>";
  const auto n = static_cast<std::int64_t>(block.size());
  // Every span that does not land right after a line break is refused, so no cut can
  // fall inside a character.
  int accepted = 0;
  for (std::int64_t span = -1; span < n + 3; ++span)
    if (BlockSplit::split(block, span)) ++accepted;
  EXPECT_EQ(accepted, 1);  // only right after "<user-rules>\n- rule é\n"
  EXPECT_FALSE(BlockSplit::split("<user-rules>\nx\n</user-rule>", 1));
  EXPECT_FALSE(BlockSplit::split("<user-rules>\n</user-rules>", 1));
}

}  // namespace
}  // namespace quorvan::hook
