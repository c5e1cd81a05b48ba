// The Cursor connector over real-shaped files in a temporary home: install splices the
// two hook entries and the MCP entry in beside the user's, remove gives the original
// bytes back, a hooks file of an unknown configuration version is refused, and the
// version and double-fire warnings.
#include <gtest/gtest.h>

#include <filesystem>

#include "AgentHome.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/Cursor/CursorConnector.h"
#include "QuorvanConnectors/Cursor/CursorVersion.h"

namespace quorvan::connectors {
namespace {

using testing::hasObservation;

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

const std::string kCursorHooks = R"JSON({
  "version": 1,
  "hooks": {
    "afterFileEdit": [ { "command": "./hooks/format.sh" } ],
    "beforeSubmitPrompt": [
      { "command": "/usr/local/bin/audit-prompt", "timeout": 10 }
    ]
  }
}
)JSON";

const std::string kMCP = R"JSON({
  "mcpServers": {
    "github": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"] }
  }
}
)JSON";

struct CursorHome : AgentHome {
  std::string dir() const { return home() + "/.cursor"; }
  std::string hooks() const { return dir() + "/hooks.json"; }
  std::string mcpFile() const { return dir() + "/mcp.json"; }
  std::string config() const { return home() + "/.config"; }
  CursorPaths cursorPaths(std::optional<std::string> app = std::nullopt) const {
    return CursorPaths::under(home(), config(), data(), root(), std::move(app));
  }
  CursorConnector cursor(std::optional<std::string> app = std::nullopt) const { return CursorConnector(cursorPaths(app)); }
};

TEST(CursorConnectorTest, InstallSplicesAndRemoveRestoresTheOriginalExactly) {
  CursorHome h;
  fs::create_directories(h.dir());
  writeFile(h.hooks(), kCursorHooks);
  writeFile(h.mcpFile(), kMCP);
  const auto c = h.cursor();
  EXPECT_EQ(c.scan().state, ConnectorState::found);
  const auto in = c.install();
  ASSERT_EQ(in.result, R::changed) << in.observations[0].text;
  const std::string hooks = readFile(h.hooks()), mcp = readFile(h.mcpFile());
  EXPECT_NE(hooks.find(R"("afterFileEdit": [ { "command": "./hooks/format.sh" } ])"), std::string::npos);
  EXPECT_NE(hooks.find(R"({ "command": "/usr/local/bin/audit-prompt", "timeout": 10 })"), std::string::npos);
  EXPECT_NE(hooks.find(JSONLiteral::quote(h.cursorPaths().preToolCommand())), std::string::npos);
  EXPECT_NE(mcp.find(R"("github": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"] })"),
            std::string::npos);
  EXPECT_EQ(c.scan().state, ConnectorState::connected);
  EXPECT_EQ(c.install().result, R::unchanged);
  ASSERT_EQ(c.remove().result, R::changed);
  EXPECT_EQ(readFile(h.hooks()), kCursorHooks);
  EXPECT_EQ(readFile(h.mcpFile()), kMCP);
}

TEST(CursorConnectorTest, FreshFolderFromTheSeedAndBack) {
  CursorHome h;
  fs::create_directories(h.dir());
  const auto c = h.cursor();
  ASSERT_EQ(c.install().result, R::changed);
  const auto receipt = ConnectorReceipt::readOrEmpty(h.cursorPaths().receiptFile);
  EXPECT_TRUE(receipt.created.count(Created::cursorHooksFile));
  EXPECT_TRUE(receipt.created.count(Created::cursorMCPFile));
  EXPECT_EQ(readFile(h.hooks()).substr(0, 17), "{\n  \"version\": 1,");
  const auto out = c.remove();
  ASSERT_EQ(out.result, R::changed);
  EXPECT_FALSE(fs::exists(h.hooks()));
  EXPECT_FALSE(fs::exists(h.mcpFile()));
  EXPECT_FALSE(fs::exists(h.cursorPaths().receiptFile));
}

TEST(CursorConnectorTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::string hooks;
    std::string expected;
  };
  const Case cases[] = {
      {"an unknown version", R"({"version": 2, "hooks": {}})",
       "this file states hooks configuration version 2, which this build has not read, so nothing was written"},
      {"a string version", R"({"version": "1"})", "version \"1\", which this build has not read"},
      {"a repeated command", R"({"hooks":{"beforeSubmitPrompt":[{"command":"a","command":"b"}]}})",
       "the name \"command\" appears twice in one object (at byte 47)"},
      {"hooks is an array", R"({"hooks": []})", "nothing was written — "},
      {"not JSON", "{ \"hooks\": ", "this file did not read as JSON, so nothing was written"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CursorHome h;
    fs::create_directories(h.dir());
    writeFile(h.hooks(), tc.hooks);
    writeFile(h.mcpFile(), kMCP);
    const auto out = h.cursor().install();
    EXPECT_EQ(out.result, R::refused);
    EXPECT_TRUE(hasObservation(out.observations, tc.expected)) << out.observations[0].text;
    EXPECT_EQ(readFile(h.hooks()), tc.hooks);
    EXPECT_EQ(readFile(h.mcpFile()), kMCP);
    EXPECT_FALSE(fs::exists(h.cursorPaths().receiptFile));
  }
  CursorHome none;
  EXPECT_EQ(none.cursor().scan().state, ConnectorState::notFound);
  EXPECT_EQ(none.cursor().install().result, R::refused);
  EXPECT_FALSE(fs::exists(none.dir()));
}

TEST(CursorConnectorTest, ForeignMembersOnOurEntryAreListedWhenReplaced) {
  CursorHome h;
  fs::create_directories(h.dir());
  const auto p = h.cursorPaths();
  writeFile(h.hooks(), R"({"version":1,"hooks":{"beforeSubmitPrompt":[{"command":)" + JSONLiteral::quote(p.hookCommand()) +
                           R"(,"timeout":5}]}})");
  const auto c = h.cursor();
  EXPECT_EQ(c.scan().state, ConnectorState::drifted);
  EXPECT_TRUE(c.staleOwnWiring());
  const auto out = c.install();
  ASSERT_EQ(out.result, R::changed);
  EXPECT_TRUE(hasObservation(out.observations, "timeout 5 on the Quorvan entry here was replaced with the proven shape"));
  EXPECT_EQ(CursorConnector::list({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(CursorConnector::list({"a", "b"}), "a and b");
}

TEST(CursorConnectorTest, VersionIsReadThroughTheDesktopEntryAndWarnsAfterAnUpdate) {
  CursorHome h;
  fs::create_directories(h.dir());
  const std::string install = (h.path() / "opt/Cursor").string();
  fs::create_directories(install + "/resources/app");
  writeFile(install + "/cursor", "");
  writeFile(install + "/resources/app/package.json", R"({"name":"cursor","version":"1.2.3"})");
  const std::string apps = (h.path() / "applications").string();
  fs::create_directories(apps);
  writeFile(apps + "/cursor.desktop", "[Desktop Entry]\nName=Cursor\nExec=" + install + "/cursor %F\n");
  writeFile(apps + "/cursor-appimage.desktop", "[Desktop Entry]\nExec=/x/Cursor.AppImage\n");
  const auto found = CursorVersion::installation({apps});
  ASSERT_TRUE(found);
  EXPECT_EQ(CursorVersion::read(found), std::optional<std::string>("1.2.3"));
  const auto c = h.cursor(found);
  ASSERT_EQ(c.install().result, R::changed);
  EXPECT_EQ(ConnectorReceipt::readOrEmpty(h.cursorPaths().receiptFile).appVersion, std::optional<std::string>("1.2.3"));
  writeFile(install + "/resources/app/package.json", R"({"version":"1.3.0"})");
  EXPECT_TRUE(hasObservation(c.scan().observations, "Cursor is now 1.3.0; the Quorvan hook entry on this computer was proven against 1.2.3"));
  // Only an AppImage entry: no installation, no warning, no failure.
  const std::string only = (h.path() / "apps2").string();
  fs::create_directories(only);
  writeFile(only + "/cursor.desktop", "[Desktop Entry]\nExec=/x/Cursor.AppImage --no-sandbox\n");
  EXPECT_FALSE(CursorVersion::installation({only}));
}

TEST(CursorConnectorTest, ClaudeCodeEntryThatCursorAlsoRunsIsReported) {
  CursorHome h;
  fs::create_directories(h.dir());
  const auto c = h.cursor();
  ASSERT_EQ(c.install().result, R::changed);
  fs::create_directories(fs::path(h.settings()).parent_path());
  writeFile(h.settings(), R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":)" +
                              JSONLiteral::quote(h.paths().hookCommands()[0]) + "}]}]}}");
  EXPECT_TRUE(hasObservation(c.scan().observations, "Cursor runs this entry too"));
}

TEST(CursorConnectorTest, ProjectsFromWorkspaceStorage) {
  CursorHome h;
  const auto c = h.cursor();
  EXPECT_EQ(c.projects().note, std::optional<std::string>("no workspace store found"));
  const std::string ws = h.config() + "/Cursor/User/workspaceStorage";
  fs::create_directories(ws + "/a");
  fs::create_directories(ws + "/b");
  fs::create_directories(ws + "/c");
  writeFile(ws + "/a/workspace.json", R"({"folder":"file:///work/my%20app"})");
  writeFile(ws + "/b/workspace.json", R"({"folder":"vscode-remote://ssh-remote+x/work"})");
  const auto report = c.projects();
  ASSERT_EQ(report.projects.size(), 1u);
  EXPECT_EQ(report.projects[0].path, "/work/my app");
  EXPECT_EQ(report.note, std::optional<std::string>("2 workspace entries name no project folder and were not decoded"));
}

}  // namespace
}  // namespace quorvan::connectors
