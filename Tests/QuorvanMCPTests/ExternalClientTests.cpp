// quorvan-mcp as a third-party MCP client sees it: the MCP Inspector's command-line
// mode lists the tools and calls one against a fixture gateway. The Inspector comes
// from the npm registry into a cache folder outside the repository; without npm or
// the registry the test is skipped and says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"
#include "QuorvanFoundations/ExecutableSearch.h"
#include "QuorvanMCP/MCPBridge.h"
#include "QuorvanMCPTests/FixtureGateway.h"

using namespace quorvan;

namespace {

constexpr const char* kInspector = "@modelcontextprotocol/inspector@0.21.2";

std::filesystem::path cacheFolder() {
  if (const char* c = std::getenv("QUORVAN_TEST_CACHE"); c != nullptr && *c != '\0') return c;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c != nullptr && *c == '/') return std::filesystem::path(c) / "quorvan-tests";
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return std::filesystem::path(h) / ".cache/quorvan-tests";
  return std::filesystem::temp_directory_path() / "quorvan-tests";
}

// The Inspector's launcher, installed on first use; empty with the reason when it cannot be.
std::string inspector(std::string& why) {
  const auto prefix = cacheFolder() / "mcp-inspector-0.21.2";
  const auto bin = prefix / "node_modules/.bin/mcp-inspector";
  if (std::filesystem::exists(bin)) return bin.string();
  const char* path = std::getenv("PATH");
  auto npm = engine::executableOnPath("npm", path != nullptr ? path : engine::defaultSearchPath);
  if (!npm) {
    why = "npm is not installed";
    return "";
  }
  std::error_code ignored;
  std::filesystem::create_directories(prefix, ignored);
  auto run = platform::runTool({*npm, "install", "--prefix", prefix.string(), "--no-save", "--no-audit", "--no-fund",
                                "--loglevel=error", kInspector},
                               300, 2, 1 << 20);
  if (run.exitCode != 0 || run.timedOut || !std::filesystem::exists(bin)) {
    why = std::string(kInspector) + " could not be installed from the npm registry into " + prefix.string();
    return "";
  }
  return bin.string();
}

Json runInspector(const std::string& bin, const quorvan::testing::FixtureGateway& gateway,
                  std::vector<std::string> method) {
  std::vector<std::string> args = {bin, "--cli"};
  for (const auto& e : gateway.environment()) {
    args.push_back("-e");
    args.push_back(e);
  }
  args.push_back(QUORVAN_MCP_BINARY);
  args.insert(args.end(), method.begin(), method.end());
  auto run = platform::runTool(args, 60, 2, 8 << 20);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  return Json::parse(run.output, nullptr, false);
}

TEST(MCPInspector, ListsTheToolsAndCallsOne) {
  std::string why;
  const std::string bin = inspector(why);
  if (bin.empty()) GTEST_SKIP() << "the MCP Inspector check is skipped: " << why;
  quorvan::testing::TempDir dir;
  quorvan::testing::FixtureGateway gateway(dir.path());

  const Json listed = runInspector(bin, gateway, {"--method", "tools/list"});
  ASSERT_TRUE(listed.contains("tools")) << listed.dump();
  std::vector<std::string> names, expected;
  for (const auto& t : listed["tools"]) names.push_back(t.value("name", ""));
  for (const auto& t : mcp::MCPBridge::tools()) expected.push_back(t["name"].get<std::string>());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(listed["tools"], mcp::MCPBridge::tools());

  const Json called =
      runInspector(bin, gateway, {"--method", "tools/call", "--tool-name", "entity_get", "--tool-arg", "name=Quorvan"});
  EXPECT_EQ(called["content"][0]["text"], R"(fixture answer to {"read":{"_0":{"getEntity":{"name":"Quorvan"}}}})")
      << called.dump();
  EXPECT_FALSE(called.value("isError", false));

  const Json refused = runInspector(bin, gateway, {"--method", "tools/call", "--tool-name", "entity_get"});
  EXPECT_TRUE(refused.value("isError", false)) << refused.dump();
}

}  // namespace
