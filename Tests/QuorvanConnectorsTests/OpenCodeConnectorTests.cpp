// The OpenCode connector over real-shaped files in a temporary home: opencode.json
// with comments keeps every byte outside the product's entry, the plugin is written and
// taken away with the folder the product made, refusals write nothing, and OpenCode's
// session store is only ever read (never created, never changed).
#include <gtest/gtest.h>

#include <filesystem>

#include "AgentHome.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/OpenCode/OpenCodeConnector.h"
#include "QuorvanConnectors/OpenCode/OpenCodePlugin.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::connectors {
namespace {

using testing::hasObservation;

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

const std::string kOpenCodeConfig = R"JSONC({
  // OpenCode settings, edited by hand
  "$schema": "https://opencode.ai/config.json",
  "theme": "tokyonight", /* dark */
  "mcp": {
    "github": { "type": "local", "command": ["npx", "-y", "@modelcontextprotocol/server-github"] }
  }
}
)JSONC";

struct OpenCodeHome : AgentHome {
  std::string dir() const { return home() + "/.config/opencode"; }
  OpenCodePaths ocPaths() const { return OpenCodePaths::under(home(), home() + "/.config", data(), root()); }
  OpenCodeConnector opencode() const { return OpenCodeConnector(ocPaths()); }
};

void makeStore(const std::string& path, const std::vector<std::string>& statements) {
  fs::create_directories(fs::path(path).parent_path());
  auto c = sql::Connection::open(path);
  for (const auto& s : statements) c->execute(s);
}

TEST(OpenCodeConnectorTest, InstallSplicesAndRemoveRestoresTheOriginalExactly) {
  OpenCodeHome h;
  fs::create_directories(h.dir());
  const auto p = h.ocPaths();
  writeFile(p.configFile, kOpenCodeConfig);
  makeStore(p.sessionDatabase(), {"CREATE TABLE session_v2 (id TEXT, directory TEXT, time_updated INTEGER)",
                                  "INSERT INTO session_v2 VALUES ('a', '/work/app', 1700000000000)"});
  const std::string storeBefore = readFile(p.sessionDatabase());
  const auto c = h.opencode();
  EXPECT_EQ(c.scan().state, ConnectorState::found);
  const auto in = c.install();
  ASSERT_EQ(in.result, R::changed) << in.observations[0].text;
  const std::string config = readFile(p.configFile);
  EXPECT_EQ(config.substr(0, kOpenCodeConfig.find("    \"github\"")), kOpenCodeConfig.substr(0, kOpenCodeConfig.find("    \"github\"")));
  EXPECT_NE(config.find(R"("github": { "type": "local", "command": ["npx", "-y", "@modelcontextprotocol/server-github"] })"),
            std::string::npos);
  EXPECT_EQ(readFile(p.pluginFile), OpenCodePlugin::source(p.hookBinary));
  EXPECT_EQ(c.scan().state, ConnectorState::connected);
  EXPECT_EQ(c.install().result, R::unchanged);
  const auto out = c.remove();
  ASSERT_EQ(out.result, R::changed);
  EXPECT_EQ(readFile(p.configFile), kOpenCodeConfig);
  EXPECT_FALSE(fs::exists(p.pluginFile));
  // The removal's backup of the plugin stays beside it, so the folder does too.
  EXPECT_TRUE(hasObservation(out.observations, "this folder holds the copy of the plugin that was made here first and remains"));
  // The store was read for the inventory and nothing else.
  const auto projects = c.projects();
  ASSERT_EQ(projects.projects.size(), 1u);
  EXPECT_EQ(projects.projects[0].path, "/work/app");
  EXPECT_EQ(readFile(p.sessionDatabase()), storeBefore);
  EXPECT_FALSE(fs::exists(p.sessionDatabase() + "-journal"));
}

TEST(OpenCodeConnectorTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::string> plugin;
    std::vector<std::string> store;
    std::string expected;
  };
  const Case cases[] = {
      {"hand-written entry", R"({"mcp":{"quorvan":{"type":"local","command":["/usr/bin/other"]}}})", std::nullopt, {},
       "nothing was written — the mcp.quorvan entry here was written by hand"},
      {"someone else's plugin", kOpenCodeConfig, std::string("export default {}\n"), {},
       "a file of this name is here and this build did not write it, so nothing was written"},
      {"OpenCode 1's store", kOpenCodeConfig, std::nullopt, {"CREATE TABLE session (id TEXT)"}, "this is OpenCode 1's session store"},
      {"not JSON with comments", "{ \"mcp\": ", std::nullopt, {}, "this file did not read as JSON with comments"},
      {"trailing commas", "{ \"mcp\": {}, }\n", std::nullopt, {}, "this file did not read as JSON with comments"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    OpenCodeHome h;
    const auto p = h.ocPaths();
    fs::create_directories(h.dir());
    writeFile(p.configFile, tc.config);
    if (tc.plugin) {
      fs::create_directories(p.pluginsDirectory);
      writeFile(p.pluginFile, *tc.plugin);
    }
    if (!tc.store.empty()) makeStore(p.sessionDatabase(), tc.store);
    const auto out = h.opencode().install();
    EXPECT_EQ(out.result, R::refused);
    EXPECT_TRUE(hasObservation(out.observations, tc.expected)) << out.observations[0].text;
    EXPECT_EQ(readFile(p.configFile), tc.config);
    if (tc.plugin) {
      EXPECT_EQ(readFile(p.pluginFile), *tc.plugin);
    } else {
      EXPECT_FALSE(fs::exists(p.pluginsDirectory));
    }
    EXPECT_FALSE(fs::exists(p.receiptFile));
  }
}

TEST(OpenCodeConnectorTest, ShellIsAdoptedAndGivenBack) {
  OpenCodeHome h;
  fs::create_directories(h.dir());
  const auto p = h.ocPaths();
  const std::string config = "{\n  \"mcp\": {\n    \"quorvan\": {}\n  }\n}\n";
  writeFile(p.configFile, config);
  const auto c = h.opencode();
  ASSERT_EQ(c.install().result, R::changed);
  EXPECT_TRUE(ConnectorReceipt::readOrEmpty(p.receiptFile).adopted.count(Adopted::openCodeMCPEntryShell));
  const auto out = c.remove();
  ASSERT_EQ(out.result, R::changed);
  EXPECT_TRUE(hasObservation(out.observations, "an empty quorvan entry remains here, which Quorvan did not create"));
}

TEST(OpenCodeConnectorTest, AnotherBuildsPluginCallingThisHookIsStaleOwnWiring) {
  OpenCodeHome h;
  fs::create_directories(h.dir());
  const auto p = h.ocPaths();
  const auto c = h.opencode();
  ASSERT_EQ(c.install().result, R::changed);
  EXPECT_FALSE(c.staleOwnWiring());
  std::string plugin = readFile(p.pluginFile);
  plugin.insert(plugin.find("const ARGS"), "// an older build's line\n");
  writeFile(p.pluginFile, plugin);
  EXPECT_EQ(c.scan().state, ConnectorState::drifted);
  EXPECT_TRUE(c.staleOwnWiring());
  const auto out = c.install();
  ASSERT_EQ(out.result, R::changed);
  EXPECT_TRUE(hasObservation(out.observations, "the plugin file here was written by another Quorvan build and was replaced"));
  EXPECT_FALSE(c.staleOwnWiring());
}

TEST(OpenCodeConnectorTest, InventoryNoteSaysWhatIsThere) {
  struct Case {
    const char* name;
    std::vector<std::string> store;  // empty: no opencode.db
    bool legacyFolder;
    std::string note;  // a prefix of the note
    bool sourceIsStore;
  };
  const Case cases[] = {
      {"nothing there", {}, false, "no session store found", false},
      {"only the old JSON layout", {}, true, "legacy JSON session store present (", false},
      {"OpenCode 1's table only", {"CREATE TABLE session (id TEXT)"}, false, "session store present (", true},
      {"an empty store", {"CREATE TABLE session_v2 (id TEXT, directory TEXT, time_updated INTEGER)"}, false,
       "the session store records no projects yet", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    OpenCodeHome h;
    const auto p = h.ocPaths();
    fs::create_directories(p.dataDirectory);
    if (tc.legacyFolder) fs::create_directories(p.dataDirectory + "/storage");
    if (!tc.store.empty()) makeStore(p.sessionDatabase(), tc.store);
    const auto report = h.opencode().projects();
    EXPECT_TRUE(report.projects.empty());
    ASSERT_TRUE(report.note);
    EXPECT_EQ(report.note->rfind(tc.note, 0), 0u) << *report.note;
    EXPECT_EQ(report.note->find("there is no session store here"), std::string::npos) << *report.note;
    EXPECT_EQ(report.source, tc.sourceIsStore ? p.sessionDatabase() : p.dataDirectory);
    if (tc.store.empty()) {
      EXPECT_FALSE(fs::exists(p.sessionDatabase()));
    }
  }
}

}  // namespace
}  // namespace quorvan::connectors
