// The registry and launch-time convergence over a home with all four kinds of wiring
// an update can leave behind: this installation's entries in an older shape and the
// dead entries of an installation that moved away are repaired, while a foreign hook
// named like ours and wiring the user removed by hand are left byte for byte; a second
// run changes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "AgentHome.h"
#include "QuorvanConnectors/Codex/CodexPaths.h"
#include "QuorvanConnectors/Converge.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;

Connectors::Places placesOf(const AgentHome& h) {
  return Connectors::Places{h.home(), h.home() + "/.config", h.data(), h.root(), {}};
}

std::vector<std::string> names(const std::vector<Converge::Step>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.first);
  return out;
}

TEST(ConnectorRegistryTest, FourConnectorsInTheirOrder) {
  AgentHome h;
  std::vector<std::string> ids;
  for (const auto& c : Connectors::all(placesOf(h))) ids.push_back(c->identity().id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "cursor", "opencode"}));
  EXPECT_EQ(Connectors::retirements(placesOf(h), Profile::production).size(), 1u);
  EXPECT_EQ(Connectors::mcpCommand("/opt/Quorvan"), "/opt/Quorvan/bin/quorvan-mcp");
}

TEST(ConvergeTest, RepairsOnlyThisInstallationsOutdatedWiring) {
  AgentHome h;
  // Claude Code: this installation's rules line only, as an older build wrote it.
  fs::create_directories(h.home() + "/.claude");
  writeFile(h.settings(), R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":)" +
                              JSONLiteral::quote(h.paths().hookCommands()[0]) + R"(,"timeout":3}]}]}})" "\n");
  writeFile(h.mcp(), "{}\n");
  // Codex: the entry of an install root that has since moved away.
  fs::create_directories(h.home() + "/.codex");
  const std::string movedHooks =
      R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":"/opt/old-root/bin/quorvan-hook --harness codex"}]}]}})";
  writeFile(h.home() + "/.codex/hooks.json", movedHooks);
  // Cursor: a foreign hook named like ours (a program on disk with no installation
  // around it), and no wiring of ours (removed by hand).
  fs::create_directories(h.home() + "/.cursor");
  const std::string foreign = (h.path() / "elsewhere/bin/quorvan-hook").string();
  writeFile(foreign, "");
  const std::string cursorHooks =
      R"({"version":1,"hooks":{"beforeSubmitPrompt":[{"command":")" + foreign + R"( --harness cursor"}]}})";
  writeFile(h.home() + "/.cursor/hooks.json", cursorHooks);

  int asked = 0;
  const auto first = Converge::run(placesOf(h), Profile::production, [&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(names(first), (std::vector<std::string>{"Claude Code", "Codex", "Claude Chat retirement"}));
  EXPECT_EQ(first[0].second.result, ConnectorOutcome::Result::changed);
  EXPECT_EQ(first[1].second.result, ConnectorOutcome::Result::changed);
  const std::string repaired = readFile(h.settings());
  EXPECT_NE(repaired.find(JSONLiteral::quote(h.paths().hookCommands()[2])), std::string::npos);
  EXPECT_EQ(readFile(h.home() + "/.codex/hooks.json").find("/opt/old-root"), std::string::npos);
  EXPECT_EQ(readFile(h.home() + "/.cursor/hooks.json"), cursorHooks);

  const auto second = Converge::run(placesOf(h), Profile::production, [] { return false; });
  EXPECT_EQ(names(second), (std::vector<std::string>{"Claude Chat retirement"}));
  EXPECT_EQ(readFile(h.settings()), repaired);
}

TEST(ConvergeTest, CodexEntryOfThisInstallationInAnOlderShapeIsRepaired) {
  AgentHome h;
  fs::create_directories(h.home() + "/.codex");
  const auto paths = CodexPaths::under(h.home(), h.data(), h.root());
  writeFile(paths.hooksFile, R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":)" +
                                 JSONLiteral::quote(paths.hookCommand()) + R"(,"timeout":10}]}]}})");
  const auto steps = Converge::run(placesOf(h), Profile::production, [] { return false; });
  EXPECT_EQ(names(steps), (std::vector<std::string>{"Codex", "Claude Chat retirement"}));
  EXPECT_EQ(names(Converge::run(placesOf(h), Profile::production, [] { return false; })),
            (std::vector<std::string>{"Claude Chat retirement"}));
}

TEST(ConvergeTest, RunningDesktopAppLeavesItsFileAlone) {
  AgentHome h;
  const std::string config = h.home() + "/.config/Claude/claude_desktop_config.json";
  fs::create_directories(fs::path(config).parent_path());
  const std::string bytes = R"({"mcpServers":{"quorvan":{"command":")" + h.root() + R"(/bin/quorvan-mcp"}}})";
  writeFile(config, bytes);
  int asked = 0;
  const auto steps = Converge::retire(placesOf(h), Profile::production, [&] {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].second.result, ConnectorOutcome::Result::unchanged);
  EXPECT_TRUE(steps[0].second.backups.empty());
  ASSERT_EQ(steps[0].second.observations.size(), 1u);
  EXPECT_EQ(steps[0].second.observations[0].text, "Claude is running, so this file was left as it is until Claude quits");
  EXPECT_EQ(readFile(config), bytes);
}

}  // namespace
}  // namespace quorvan::connectors
