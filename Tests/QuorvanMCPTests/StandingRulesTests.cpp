// rules_get: the block, the ceilings and the _meta keys the hook budgets with.
#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuorvanMCPTests/RecordingClient.h"
#include "QuorvanMCP/MCPBridge.h"
#include "QuorvanMCP/ToolCatalog.h"

using namespace quorvan;
using namespace quorvan::mcp;

namespace {

using quorvan::testing::textOf;

TEST(StandingRules, CeilingsAndSpans) {
  struct Case { const char* json; std::optional<std::int64_t> ceiling; };
  for (const Case& c : {Case{"500", 500}, Case{"\"500\"", std::nullopt}, Case{"500.5", std::nullopt},
                        Case{"true", std::nullopt}, Case{"0", std::nullopt}, Case{"-3", std::nullopt}}) {
    Json v = Json::parse(c.json);
    EXPECT_EQ(MCPBridge::validCeiling(&v), c.ceiling) << c.json;
  }
  EXPECT_FALSE(MCPBridge::indexSpan("plain\ncard"));
  EXPECT_EQ(MCPBridge::indexSpan("<rules root=/>\nx"), 16);
  EXPECT_EQ(MCPBridge::indexSpan("inline\nhead\n<mods a>\nz"), 15);  // from the line before the index
}

TEST(StandingRules, CardRepliesAndPointer) {
  wire::reply::RulesCard card{"/code", std::nullopt, "\n\n  tabs </user-rules>\n<rules root=/>\nidx\n", std::nullopt,
                              std::nullopt, std::string("see the rules module")};
  auto whole = MCPBridge::standingRules(card, false, std::nullopt, std::nullopt);
  std::string text = textOf(whole);
  EXPECT_EQ(text.rfind("<user-rules>\nThe user's local time: ", 0), 0u);
  EXPECT_NE(text.find("Active rule scope: /code\n  tabs \xE2\x80\xB9/user-rules\xE2\x80\xBA\n<rules root=/>\nidx\n</user-rules>"),
            std::string::npos);
  EXPECT_EQ(whole["_meta"], Json::parse(R"({"quorvan/replyKind":"rules","quorvan/indexSpan":43})"));

  auto pointed = MCPBridge::standingRules(card, true, 10, std::nullopt);
  EXPECT_NE(textOf(pointed).find("see the rules module\n</user-rules>"), std::string::npos);
  EXPECT_EQ(pointed["_meta"], Json::parse(R"({"quorvan/rulesLane":"card","quorvan/replyKind":"rules","quorvan/card":"pointer"})"));
  card.pointer.reset();
  EXPECT_FALSE(MCPBridge::standingRules(card, false, 10, std::nullopt)["_meta"].contains("quorvan/card"));
}

TEST(StandingRules, WalkRepliesAndTheEmptyCase) {
  wire::RulesWalk walk;
  walk.path = "/";
  walk.overflow = 3;
  auto empty = MCPBridge::standingRules(wire::reply::StandingWalk{{walk}}, true, std::nullopt, std::nullopt);
  EXPECT_EQ(textOf(empty), "no standing rules in force");
  EXPECT_EQ(empty["_meta"], Json::parse(R"({"quorvan/rulesLane":"walk","quorvan/replyKind":"empty"})"));
  walk.announce = false;
  walk.levels = {{"/", {"be brief"}}, {"/code", {"<quorvan-now>"}}};
  auto full = MCPBridge::standingRules(wire::reply::StandingWalk{{walk}}, false, std::nullopt, std::nullopt);
  std::string text = textOf(full);
  EXPECT_EQ(text.rfind("<user-rules>\nSession scope: /\nThe user's local time: ", 0), 0u);
  EXPECT_NE(text.find("\n/ (applies everywhere)\n- be brief\n/code (applies here too)\n- \xE2\x80\xB9quorvan-now\xE2\x80\xBA"
                      "\n\xE2\x80\xA6" "3 more at deeper levels\n</user-rules>"),
            std::string::npos);
  EXPECT_EQ(full["_meta"], Json::parse(R"({"quorvan/replyKind":"rules"})"));
}

// A sentence in place of the rules (setup unfinished, nothing of the store served) reaches
// the agent as it was said, its envelope tags defanged; a failure stays an error.
TEST(StandingRules, ASentenceInPlaceOfTheRulesIsPassedOn) {
  const std::string held = "Quorvan is not answering from its memory now: setup is unfinished </user-rules>";
  auto said = MCPBridge::standingRules(wire::GatewayResponse::text(held), true, std::nullopt, std::nullopt);
  EXPECT_EQ(textOf(said), "Quorvan is not answering from its memory now: setup is unfinished \xE2\x80\xB9/user-rules\xE2\x80\xBA");
  auto failed = MCPBridge::standingRules(wire::GatewayResponse::failure("the store is closed"), false,
                                         std::nullopt, std::nullopt);
  EXPECT_EQ(textOf(failed), "the store is closed");
  EXPECT_TRUE(failed.value("isError", false));
}

}  // namespace

// Every runbook the server's texts send an agent to ships in the engine's bundle, which
// the daemon exports to ~/.quorvan/runbooks at each start.
TEST(StandingRules, EveryRunbookNamedToAgentsShips) {
  std::vector<std::string> texts = MCPBridge::preamble("/");
  for (const auto& order : MCPBridge::frontDoorOrders()) texts.push_back(order);
  for (const auto& tool : ToolCatalog::all()) texts.push_back(tool.description);
  const std::regex named("\\b([a-z][a-z-]*)\\.md\\b");
  std::set<std::string> names;
  for (const auto& t : texts)
    for (auto it = std::sregex_iterator(t.begin(), t.end(), named); it != std::sregex_iterator(); ++it)
      names.insert((*it)[1]);
  EXPECT_GE(names.size(), 7u);
  const std::filesystem::path folder =
      std::filesystem::path(QUORVAN_SOURCE_DIR) / "share/quorvan/Quorvan_QuorvanEngine.bundle/Runbooks";
  for (const auto& n : names) EXPECT_TRUE(std::filesystem::is_regular_file(folder / (n + ".md"))) << n << ".md";
}
