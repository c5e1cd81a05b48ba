// The day card's helpers (screen merging, title-blind apps, the delegation forest and
// its rendering) and its day rule on the real store.
#include <gtest/gtest.h>

#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"

namespace quorvan::testing {
namespace {

using daemon::GatewayRead;

engine::AgentThreadRow row(std::string session, std::optional<std::string> parent, std::int64_t dwell,
                           std::int64_t ai = 0, std::string title = "t") {
  engine::AgentThreadRow r;
  r.tool = "claude";
  r.session = std::move(session);
  if (parent) {
    r.parentTool = "claude";
    r.parentSession = *parent;
  }
  r.title = std::move(title);
  r.app = "Terminal";
  r.dwell = dwell;
  r.ai = ai;
  r.touches = 1;
  return r;
}

TEST(GatewayDayCard, NormalizeMergesScreens) {
  auto merged = GatewayRead::normalize({{"(12) Inbox", "Mail", 60, 2},
                                        {"Inbox \U0001F50A", "Mail", 30, 1},
                                        {"(3) ", "Mail", 99, 1},
                                        {"Docs", "Mail", 90, 1}});
  ASSERT_EQ(merged.size(), 2u);
  // Equal dwell: by title.
  EXPECT_EQ(merged[0], (engine::ThreadRow{"Docs", "Mail", 90, 1}));
  EXPECT_EQ(merged[1], (engine::ThreadRow{"Inbox", "Mail", 90, 3}));
}

TEST(GatewayDayCard, TitleBlindAppsNeedEightyPercentAndTenMinutes) {
  std::vector<engine::LedgerRow> ledger{{engine::Instant(0), "A", "A", 850},  {engine::Instant(0), "A", "doc", 150},
                                        {engine::Instant(0), "B", "", 750},   {engine::Instant(0), "B", "x", 250},
                                        {engine::Instant(0), "C", "", 540}};
  auto blind = GatewayRead::titleBlind(ledger, {{"A", 1200}, {"B", 1200}, {"C", 540}});
  EXPECT_EQ(blind, (std::vector<engine::AppDwell>{{"A", 1200}}));
}

TEST(GatewayDayCard, ForestBreaksCyclesSynthesizesIdleParentsAndCapsChildren) {
  engine::InMemoryDataStore reader;
  std::vector<engine::AgentThreadRow> rows{row("a", "c", 10), row("b", "a", 10), row("c", "b", 10),
                                           row("kid", "gone", 30), row("solo", std::nullopt, 500)};
  for (int i = 0; i < 10; ++i) rows.push_back(row("sub" + std::to_string(i), "boss", 5 + i));
  rows.push_back(row("boss", std::nullopt, 100, 0, "Boss"));
  auto forest = GatewayRead::folds(rows, reader);
  ASSERT_EQ(forest.size(), 3u);  // solo has no subagents: not a root
  EXPECT_EQ(forest[0].title, "Boss");
  EXPECT_EQ(forest[0].fleet(), 10);
  auto text = GatewayRead::render(forest[0], 0);
  EXPECT_EQ(text.rfind("- 3m \u00b7 Boss \u00b7 Terminal (10 subagents; 1m its own)\n  - 14s \u00b7 t", 0), 0u) << text;
  EXPECT_NE(text.find("  - \u20262 more direct subagents\n"), std::string::npos);
  // Equal totals sort by title: the synthesized parent, then the loop a → b → c → a
  // as one tree rooted at its smallest key.
  EXPECT_EQ(forest[2].total(), 30);
  EXPECT_EQ(forest[2].fleet(), 2);
  EXPECT_TRUE(forest[1].synthesized);
  EXPECT_EQ(forest[1].title, "artifact:claude/gone");
  EXPECT_EQ(GatewayRead::render(forest[1], 0),
            "- 30s \u00b7 artifact:claude/gone \u00b7 Terminal (1 subagent; parent idle in this day)\n  - 30s \u00b7 t \u00b7 "
            "Terminal (1)\n");
}

TEST(GatewayDayCard, RepresentativeTitleIsTheRowWithMostAISeconds) {
  engine::InMemoryDataStore reader;
  auto forest = GatewayRead::folds({row("p", std::nullopt, 1, 0, "low"), row("p", std::nullopt, 1, 9, "high"),
                                    row("p", std::nullopt, 50, 2, "mid"), row("k", "p", 1)},
                                   reader);
  ASSERT_EQ(forest.size(), 1u);
  EXPECT_EQ(forest[0].title, "high");
  EXPECT_EQ(forest[0].own, 63);
}

TEST(GatewayDayCard, DayRule) {
  GatewayFixture g;
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"dayCard":{"day":"2024-13-40"}}}})j"),
            R"j({"failure":{"message":"unrecognized day '2024-13-40' — use YYYY-MM-DD, today, or yesterday"}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"dayCard":{"day":"2026-01-05"}}}})j"),
            R"j({"text":{"_0":"Nothing recorded on 2026-01-05."}})j");
}

}  // namespace
}  // namespace quorvan::testing
