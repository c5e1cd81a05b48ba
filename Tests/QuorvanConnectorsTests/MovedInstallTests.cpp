// An installation that was moved or deleted leaves its hook lines behind in every
// agent's files; they run nothing but "not found" on each prompt. For each of the four
// connectors, over lived-in files: the product installed from one root, that root
// removed, and the connectors built for a new root. The dead wiring must read as the
// product's (drifted, repaired at launch), a reconnect must replace it rather than add
// beside it, and a disconnect must take it out, leaving the user's bytes as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "AgentHome.h"
#include "QuorvanConnectors/Connectors.h"
#include "QuorvanConnectors/Converge.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

struct MovedAgent {
  std::string id;
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // under the home folder
};

const MovedAgent kMovedAgents[] = {
    {"claude-code",
     "Claude Code",
     {{".claude/settings.json",
       "{\n  \"theme\": \"dark\",\n  \"hooks\": {\n    \"Stop\": [ { \"hooks\": [ { \"type\": \"command\", \"command\": "
       "\"say done\" } ] } ]\n  }\n}\n"},
      {".claude.json", "{\n  \"numStartups\": 3\n}\n"}}},
    {"codex",
     "Codex",
     {{".codex/hooks.json", "{\n  \"hooks\": {}\n}\n"}, {".codex/config.toml", "model = \"gpt-5-codex\"\n"}}},
    {"cursor",
     "Cursor",
     {{".cursor/hooks.json", "{\n  \"version\": 1,\n  \"hooks\": {\n    \"afterFileEdit\": [ { \"command\": "
                             "\"./format.sh\" } ]\n  }\n}\n"},
      {".cursor/mcp.json", "{\n  \"mcpServers\": {}\n}\n"}}},
    {"opencode", "OpenCode", {{".config/opencode/opencode.json", "{\n  // mine\n  \"theme\": \"tokyonight\"\n}\n"}}},
};

struct MovedHome : AgentHome {
  std::string newRoot() const { return (path() / "moved root").string(); }
  Connectors::Places places(const std::string& root) const {
    return Connectors::Places{home(), home() + "/.config", data(), root, {}};
  }
  std::unique_ptr<Connector> connector(const std::string& id, const std::string& root) const {
    for (auto& c : Connectors::all(places(root)))
      if (c->identity().id == id) return std::move(c);
    return nullptr;
  }
  // The old root goes; the new one holds the same programs.
  void move() const {
    fs::create_directories(newRoot() + "/bin");
    fs::create_directories(newRoot() + "/share/quorvan");
    writeFile(newRoot() + "/share/quorvan/install.json", "{\"version\":\"1\"}\n");
    writeFile(newRoot() + "/bin/quorvan-hook", "");
    writeFile(newRoot() + "/bin/quorvan-mcp", "");
    fs::remove_all(root());
  }
  bool anyFileNames(const std::string& text) const {
    for (const auto& [p, bytes] : agentFiles())
      if (bytes.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(MovedInstallationTest, DeadWiringIsTheProductsToReplaceAndTakeOut) {
  enum class Then { reconnect, disconnect, launchRepair };
  for (const auto& agent : kMovedAgents)
    for (const Then then : {Then::reconnect, Then::disconnect, Then::launchRepair}) {
      SCOPED_TRACE(agent.id + (then == Then::reconnect ? " reconnect" : then == Then::disconnect ? " disconnect" : " launch repair"));
      MovedHome h;
      for (const auto& [rel, bytes] : agent.files) {
        fs::create_directories(fs::path(h.home() + "/" + rel).parent_path());
        writeFile(h.home() + "/" + rel, bytes);
      }
      const auto original = h.agentFiles();
      ASSERT_EQ(h.connector(agent.id, h.root())->install().result, R::changed);
      ASSERT_TRUE(h.anyFileNames(h.root() + "/bin/quorvan-hook"));
      h.move();

      const auto c = h.connector(agent.id, h.newRoot());
      EXPECT_EQ(c->scan().state, ConnectorState::drifted);
      EXPECT_TRUE(c->staleOwnWiring());
      switch (then) {
        case Then::reconnect: {
          const auto in = c->install();
          ASSERT_EQ(in.result, R::changed) << in.observations[0].text;
          EXPECT_EQ(c->scan().state, ConnectorState::connected);
          EXPECT_FALSE(h.anyFileNames(h.root() + "/bin/")) << "a dead entry survived the reconnect";
          ASSERT_EQ(c->remove().result, R::changed);
          break;
        }
        case Then::disconnect: ASSERT_EQ(c->remove().result, R::changed); break;
        case Then::launchRepair: {
          const auto steps = Converge::run(h.places(h.newRoot()), Profile::production, [] { return false; });
          ASSERT_GE(steps.size(), 2u);
          EXPECT_EQ(steps[0].first, agent.name);
          EXPECT_EQ(steps[0].second.result, R::changed);
          EXPECT_EQ(c->scan().state, ConnectorState::connected);
          EXPECT_FALSE(h.anyFileNames(h.root() + "/bin/")) << "a dead entry survived the launch repair";
          ASSERT_EQ(c->remove().result, R::changed);
          break;
        }
      }
      // Every byte of the user's is back and nothing of either root remains.
      EXPECT_EQ(h.agentFiles(), original);
    }
}

TEST(MovedInstallationTest, AnotherInstallationStillOnDiskIsLeftToTheUser) {
  // Its root still holds the programs: it may be in use, so the launch repair leaves it.
  MovedHome h;
  fs::create_directories(h.home() + "/.claude");
  writeFile(h.home() + "/.claude.json", "{}\n");
  ASSERT_EQ(h.connector("claude-code", h.root())->install().result, R::changed);
  h.move();
  fs::create_directories(h.root() + "/bin");
  fs::create_directories(h.root() + "/share/quorvan");
  writeFile(h.root() + "/share/quorvan/install.json", "{}\n");
  writeFile(h.root() + "/bin/quorvan-hook", "");
  writeFile(h.root() + "/bin/quorvan-mcp", "");
  const auto c = h.connector("claude-code", h.newRoot());
  EXPECT_EQ(c->scan().state, ConnectorState::drifted);
  EXPECT_FALSE(c->staleOwnWiring());
  EXPECT_TRUE(h.anyFileNames(h.root() + "/bin/quorvan-hook"));
}

}  // namespace
}  // namespace quorvan::connectors
