// Taking the product's old MCP entries out of the Claude desktop app's configuration:
// only the running build's profile, every other byte kept, never while the app runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "AgentHome.h"
#include "QuorvanConnectors/ClaudeChat/ClaudeChatRetirement.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

TEST(ClaudeChatRetirement, RemovesOnlyTheProfilesEntries) {
  AgentHome h;
  const auto paths = ClaudeChatPaths::under(h.home() + "/.config", h.data(), h.root());
  fs::create_directories(paths.configDirectory);
  const std::string ours = h.root() + "/bin/quorvan-mcp";
  const std::string other = R"(    "github": {"command": "npx", "args": ["-y", "server-github"]})";
  // A development installation of the product, with its own install.json.
  const std::string devRoot = (h.path() / "plumewick/quorvan/dist-dev").string();
  fs::create_directories(devRoot + "/share/quorvan");
  writeFile(devRoot + "/share/quorvan/install.json", "{}");
  const std::string devEntry = "    \"dev\": {\"command\": \"" + devRoot + "/bin/quorvan-mcp\"}";
  struct Case {
    std::string name, before, after;
    R result;
    std::string lastObservation;
  };
  const std::vector<Case> cases = {
      {"two of ours among others",
       "{\n  \"mcpServers\": {\n    \"memory\": {\"command\": \"" + ours + "\"},\n" + other +
           ",\n    \"anything\": {\"command\": \"" + ours + "\", \"args\": []},\n" + devEntry + "\n  },\n  \"theme\": \"dark\"\n}\n",
       "{\n  \"mcpServers\": {\n" + other + ",\n" + devEntry + "\n  },\n  \"theme\": \"dark\"\n}\n", R::changed,
       "the Quorvan entry \"anything\" was removed from this file"},
      {"only a dev entry", "{\"mcpServers\":{" + devEntry.substr(4) + "}}", "", R::unchanged,
       "this file holds no Quorvan entry of this profile"},
      {"named after us but elsewhere", R"({"mcpServers":{"quorvan":{"command":"/usr/bin/other-mcp"}}})", "", R::unchanged,
       "this file holds no Quorvan entry of this profile"},
      {"the last server", "{\"mcpServers\":{\"q\":{\"command\":\"" + ours + "\"}}}", "{\"mcpServers\":{}}", R::changed,
       "the Quorvan entry \"q\" was removed from this file"},
      {"servers twice", R"({"mcpServers":{},"mcpServers":{}})", "", R::refused,
       "this file did not read as JSON — the name \"mcpServers\" appears twice in one object (at byte 17)"},
      {"servers as an array", R"({"mcpServers":[]})", "", R::unchanged, "this file holds no Quorvan entry of this profile"},
      {"a comment", "{\"mcpServers\":{}} // x", "", R::refused,
       "this file did not read as JSON — there are bytes after the top-level value (at byte 18)"},
  };
  for (const auto& c : cases) {
    writeFile(paths.configFile, c.before);
    for (const auto& e : fs::directory_iterator(paths.configDirectory))
      if (e.path() != paths.configFile) fs::remove(e.path());
    const auto out = ClaudeChatRetirement(paths, Profile::production, [] { return false; }).retire();
    EXPECT_EQ(out.result, c.result) << c.name;
    ASSERT_FALSE(out.observations.empty());
    EXPECT_EQ(out.observations.back().text, c.lastObservation) << c.name;
    EXPECT_EQ(readFile(paths.configFile), c.result == R::changed ? c.after : c.before) << c.name;
    EXPECT_EQ(out.backups.size(), c.result == R::changed ? 1u : 0u) << c.name;
  }
  // A dev build takes the dev entry.
  writeFile(paths.configFile, "{\"mcpServers\":{" + devEntry.substr(4) + "}}");
  EXPECT_EQ(ClaudeChatRetirement(paths, Profile::dev, [] { return false; }).retire().result, R::changed);
  EXPECT_EQ(readFile(paths.configFile), "{\"mcpServers\":{}}");
  // Never while the app runs, and nothing when there is no file.
  writeFile(paths.configFile, "{\"mcpServers\":{\"q\":{\"command\":\"" + ours + "\"}}}");
  const auto running = ClaudeChatRetirement(paths, Profile::production, [] { return true; }).retire();
  EXPECT_EQ(running.observations,
            (std::vector<Observation>{{paths.configFile, "Claude is running, so this file was left as it is until Claude quits"}}));
  EXPECT_NE(readFile(paths.configFile).find("quorvan-mcp"), std::string::npos);
  fs::remove(paths.configFile);
  EXPECT_EQ(ClaudeChatRetirement(paths, Profile::production, [] { return false; }).retire().observations,
            (std::vector<Observation>{{paths.configFile, "there is no file here"}}));
}

TEST(ClaudeChatRetirement, FindsTheDesktopAppButNotTheCommandLineAgent) {
  AgentHome h;
  const fs::path proc = h.path() / "proc";
  auto process = [&](const std::string& pid, const std::string& cmdline) {
    fs::create_directories(proc / pid);
    writeFile(proc / pid / "cmdline", cmdline);
  };
  process("self", std::string("ignored\0", 8));
  process("100", std::string("node\0/usr/bin/claude\0--resume\0", 30));
  process("101", std::string("/usr/local/bin/claude\0", 22));
  EXPECT_FALSE(ClaudeChatRetirement::claudeIsRunning(proc.string()));
  process("102", std::string("/usr/lib/electron/electron\0/usr/lib/claude-desktop/app.asar\0", 60));
  EXPECT_TRUE(ClaudeChatRetirement::claudeIsRunning(proc.string()));
}

}  // namespace
}  // namespace quorvan::connectors
