// quorvan-mcp as a third-party MCP client sees it: the MCP Inspector's command-line
// mode lists the tools and calls one against a fixture gateway. The Inspector comes
// from the npm registry into a cache folder outside the repository, shared by the runs
// on the machine; without npm or the registry the test is skipped and says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A stdio MCP server of a few lines that the Inspector's CLI lists the one tool of: an
// install that lists it runs, whatever quorvan-mcp does.
constexpr const char* kCheckServer = R"(import { createInterface } from "node:readline";
const say = (m) => process.stdout.write(JSON.stringify({ jsonrpc: "2.0", ...m }) + "\n");
createInterface({ input: process.stdin }).on("line", (line) => {
  const m = JSON.parse(line);
  if (m.method === "initialize")
    say({ id: m.id, result: { protocolVersion: m.params.protocolVersion, capabilities: { tools: {} },
                              serverInfo: { name: "install-check", version: "1" } } });
  else if (m.method === "tools/list")
    say({ id: m.id, result: { tools: [{ name: "install-check", inputSchema: { type: "object" } }] } });
  else if (m.id !== undefined) say({ id: m.id, result: {} });
});
)";

std::filesystem::path launcherIn(const std::filesystem::path& prefix) { return prefix / "node_modules/.bin/mcp-inspector"; }

// Whether the Inspector installed at `prefix` runs: its CLI lists the check server's tool.
// A launcher that is there proves nothing (a half-made install has one and fails to load
// its modules); what it said is kept in `said` when it does not.
bool runs(const std::filesystem::path& prefix, const std::string& node, std::string& said) {
  if (!std::filesystem::exists(launcherIn(prefix))) {
    said = "no launcher at " + launcherIn(prefix).string();
    return false;
  }
  quorvan::testing::TempDir dir;
  quorvan::testing::writeFile(dir / "check.mjs", kCheckServer);
  auto run = platform::runTool(
      {launcherIn(prefix).string(), "--cli", node, (dir / "check.mjs").string(), "--method", "tools/list"}, 120, 2, 1 << 20);
  if (run.exitCode == 0 && !run.timedOut && run.output.find("\"install-check\"") != std::string::npos) return true;
  said = run.output.substr(0, 2000);
  return false;
}

// An exclusive hold on a lock file, waited for as long as its holder takes.
struct Locked {
  int fd = -1;
  explicit Locked(const std::filesystem::path& file) {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Locked() {
    if (fd >= 0) ::close(fd);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// The Inspector's launcher, installed on first use; empty with the reason when it cannot
// be, with `fault` set when what npm installed does not run (a fault to report, not a
// missing tool to skip over). The install lives in a cache every run on the machine shares (two clones, CI beside
// a local run), and two npm installs into one folder at once leave it broken for every
// run after, so it is made under an exclusive lock, in a folder of its own beside the
// cache's, checked by running it, and only then renamed into place. One found in place
// that does not run is made again.
std::string inspector(std::string& why, bool& fault) {
  const auto cache = cacheFolder();
  const std::string name = "mcp-inspector-0.21.2";
  const auto prefix = cache / name;
  const char* path = std::getenv("PATH");
  const std::string search = path != nullptr ? std::string(path) : std::string(engine::defaultSearchPath);
  auto node = engine::executableOnPath("node", search);
  auto npm = engine::executableOnPath("npm", search);
  if (!node || !npm) {
    why = "npm or node is not installed";
    return "";
  }
  std::error_code ignored;
  std::filesystem::create_directories(cache, ignored);
  Locked lock(cache / (name + ".lock"));
  if (lock.fd < 0) {
    why = "the install lock " + (cache / (name + ".lock")).string() + " cannot be made";
    return "";
  }
  std::string said;
  if (runs(prefix, *node, said)) return launcherIn(prefix).string();

  const auto fresh = cache / (name + ".new-" + std::to_string(::getpid()));
  std::filesystem::remove_all(fresh, ignored);
  std::filesystem::create_directories(fresh, ignored);
  auto install = platform::runTool({*npm, "install", "--prefix", fresh.string(), "--no-save", "--no-audit", "--no-fund",
                                    "--loglevel=error", kInspector},
                                   300, 2, 1 << 20);
  if (install.exitCode != 0 || install.timedOut) {
    std::filesystem::remove_all(fresh, ignored);
    why = std::string(kInspector) + " could not be installed from the npm registry into " + fresh.string();
    return "";
  }
  if (!runs(fresh, *node, said)) {
    std::filesystem::remove_all(fresh, ignored);
    why = std::string(kInspector) + " was installed but does not run: " + said;
    fault = true;
    return "";
  }
  // The one in place (broken, or half made) is set aside whole before the fresh one
  // takes its name, so the name never holds a mixture of the two.
  const auto old = cache / (name + ".old-" + std::to_string(::getpid()));
  if (std::filesystem::exists(prefix)) std::filesystem::rename(prefix, old, ignored);
  std::filesystem::rename(fresh, prefix, ignored);
  std::filesystem::remove_all(old, ignored);
  if (!runs(prefix, *node, said)) {
    why = std::string(kInspector) + " does not run once moved into " + prefix.string() + ": " + said;
    fault = true;
    return "";
  }
  return launcherIn(prefix).string();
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
  bool fault = false;
  const std::string bin = inspector(why, fault);
  if (bin.empty() && fault) FAIL() << why;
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
