#include <gtest/gtest.h>

#include <unordered_set>

#include "QuorvanRecall/Text/TextRow.h"

namespace quorvan::recall {
namespace {

using Words = std::vector<std::string>;

TEST(TextKey, KindsKeysAndTheirTextualForms) {
  for (auto k : engine::TextKinds::allCases) EXPECT_EQ(engine::TextKinds::fromRawValue(engine::TextKinds::rawValue(k)), k);
  for (const char* raw : {"Memory", "MOMENT", "", "meetings"}) EXPECT_FALSE(engine::TextKinds::fromRawValue(raw)) << raw;
  EXPECT_EQ(TextKey::memory(3).kind(), TextKind::memory);
  EXPECT_EQ(TextKey::meeting("z").kind(), TextKind::meeting);
  EXPECT_EQ(TextKey::moment(42).description(), "moment(42)");
  EXPECT_EQ(TextKey::meeting("zoom:1").description(), "meeting(\"zoom:1\")");
  EXPECT_NE(TextKey::memory(1), TextKey::moment(1));
  std::unordered_set<TextKey> set{TextKey::memory(1), TextKey::moment(1), TextKey::memory(1)};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_LT(TextKey::memory(9), TextKey::moment(1));
  EXPECT_LT(TextKey::meeting("a"), TextKey::meeting("b"));
}

TEST(TextRows, NotesMomentsAndMeetingsBecomeRows) {
  engine::Note n;
  n.id = 7;
  n.text = "Deploy on Friday";
  n.kind = "decision";
  n.path = "/code";
  n.createdAt = Instant(100);
  n.filters = {{"status", FilterValue::string("open")}};
  const auto m = TextRows::memory(n);
  EXPECT_EQ(m.id, "m:7");
  EXPECT_EQ(m.title, "");
  EXPECT_EQ(m.type, "decision");
  EXPECT_EQ(m.scope, "/code");
  EXPECT_EQ(m.words, (Words{"deploy", "on", "friday"}));
  n.title = "Ship it";
  EXPECT_EQ(TextRows::memory(n).words, (Words{"ship", "it", "deploy", "on", "friday"}));

  EXPECT_TRUE(TextRows::moment(1, Instant(5), "  ", {{0, ""}, {1, ""}}).empty());
  auto only = TextRows::moment(1, Instant(5), "Build", {{0, ""}});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].words, (Words{"build"}));

  auto rows = TextRows::moment(42, Instant(9), "Editor", {{0, "alpha beta"}, {1, "beta gamma"}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "42");
  EXPECT_EQ(rows[1].id, "42#0");
  EXPECT_EQ(rows[2].id, "42#1");
  EXPECT_EQ(rows[2].parent, "42");
  auto folded = TextRows::browseFold(rows, TextKind::moment);
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].id, "42");
  EXPECT_EQ(folded[0].title, "Editor");
  EXPECT_EQ(folded[0].words, (Words{"editor", "alpha", "beta", "gamma"}));
  // Without a head the id comes from the first row's parent.
  auto headless = TextRows::browseFold({rows[1], rows[2]}, TextKind::moment);
  EXPECT_EQ(headless[0].id, "42");
  EXPECT_EQ(headless[0].title, "");
  EXPECT_EQ(headless[0].at, Instant(9));
  // Blank titles keep the head row when slices remain.
  auto blank = TextRows::moment(3, Instant(1), " ", {{2, "x"}});
  ASSERT_EQ(blank.size(), 2u);
  EXPECT_TRUE(blank[0].words.empty());
  EXPECT_EQ(blank[1].id, "3#2");

  EXPECT_TRUE(TextRows::meeting("k", {}).empty());
  auto lines = TextRows::meeting("k", {{5, Instant(2), "Hello there"}, {6, Instant(3), ""}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].id, "k#5");
  EXPECT_EQ(lines[0].parent, "k");
  EXPECT_TRUE(lines[1].words.empty());
  EXPECT_EQ(TextRows::browseFold(lines, TextKind::meeting), lines);
}

TEST(TextRows, AMapSourceHandsOnlyTheAskedKind) {
  MapTextRowSource source({{TextKey::memory(1), {}}, {TextKey::meeting("a"), {}}, {TextKey::meeting("b"), {}}});
  std::vector<TextKey> seen;
  source.rows(TextKind::meeting, [&](const TextKey& k, const std::vector<TextRow>&) { seen.push_back(k); });
  EXPECT_EQ(seen, (std::vector<TextKey>{TextKey::meeting("a"), TextKey::meeting("b")}));
}

}  // namespace
}  // namespace quorvan::recall
