// The generated OpenCode plugin: a hook path holding quotes, backslashes and spaces
// stays one JavaScript string; ownership tells this build's file from another build's
// and from someone else's; and under node the module loads, runs the hook with a sample
// prompt, adds its answer to the chat, and stamps the product's tool calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "Fixtures/TempDir.h"
#include "QuorvanConnectors/OpenCode/OpenCodePlugin.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

TEST(OpenCodePluginTest, PathIsOneStringLiteral) {
  const std::string text = OpenCodePlugin::source("/opt/we\"ird\\ dir/bin/quorvan-hook");
  EXPECT_NE(text.find("\nconst HOOK = \"/opt/we\\\"ird\\\\ dir/bin/quorvan-hook\"\n"), std::string::npos);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 124u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(OpenCodePluginTest, Ownership) {
  const std::string hook = "/opt/q/bin/quorvan-hook";
  const std::string ours = OpenCodePlugin::source(hook);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<PluginOwnership> expected;
  };
  const Case cases[] = {
      {"this build's text", ours, PluginOwnership::current},
      {"another hook path", OpenCodePlugin::source("/elsewhere/bin/quorvan-hook"), PluginOwnership::otherBuild},
      {"first line edited", "// mine\n" + ours.substr(ours.find('\n') + 1), std::nullopt},
      {"not UTF-8", OpenCodePlugin::firstLine() + "\n\xFF\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenCodePlugin::ownership(c.bytes, hook), c.expected);
  }
}

TEST(OpenCodePluginTest, RunsUnderNode) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed here";
  TempDir dir;
  const std::string bin = (dir.path() / "we\"ird\\ dir").string();
  fs::create_directories(bin);
  const std::string hook = bin + "/quorvan-hook";
  // A hook that checks its flags and its event, then answers with a context.
  writeFile(hook,
            "#!/bin/sh\n[ \"$1 $2\" = \"--harness opencode\" ] || exit 0\nin=$(cat)\n"
            "case \"$in\" in *'\"prompt\":\"what did we decide\"'*'\"sessionID\":\"s-child\"'*) "
            "printf '{\"context\":\"remembered \\303\\251\"}' ;; *) printf '{}' ;; esac\n");
  ::chmod(hook.c_str(), 0755);
  const std::string plugin = (dir.path() / "quorvan.mjs").string();
  writeFile(plugin, OpenCodePlugin::source(hook));
  const std::string runner = (dir.path() / "run.mjs").string();
  writeFile(runner, R"JS(
const plugin = (await import(process.argv[2])).default
const handlers = {}
const synthetic = []
const ctx = {
  location: { directory: "/work/project" },
  session: {
    hook: async (name, h) => { handlers[name] = h },
    synthetic: async (m) => { synthetic.push(m) },
    get: async ({ sessionID }) => sessionID === "s-child" ? { id: "s-child", parentID: "s-top" } : { id: sessionID },
  },
  tool: { hook: async (name, h) => { handlers[name] = h } },
}
await plugin.setup(ctx)
await handlers.prompt({ sessionID: "s-child", prompt: { text: "what did we decide" } })
const input = { q: 1 }
await handlers["execute.before"]({ tool: "quorvan_search", sessionID: "s-child", input })
const other = { q: 2 }
await handlers["execute.before"]({ tool: "bash", sessionID: "s-child", input: other })
console.log(JSON.stringify({ id: plugin.id, synthetic, input, other }))
)JS");
  const std::string out = (dir.path() / "out.json").string();
  const std::string cmd = "node '" + runner + "' 'file://" + plugin + "' > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << quorvan::testing::readFile(out);
  const std::string got = quorvan::testing::readFile(out);
  EXPECT_NE(got.find(R"("id":"quorvan")"), std::string::npos) << got;
  EXPECT_NE(got.find("\"text\":\"remembered \xC3\xA9\""), std::string::npos) << got;
  EXPECT_NE(got.find(R"("delivery":"steer")"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("input":{"q":1,"_quorvan_session":"s-top","_quorvan_subagent":"s-child"})"), std::string::npos)
      << got;
  EXPECT_NE(got.find(R"("other":{"q":2})"), std::string::npos) << got;
}

}  // namespace
}  // namespace quorvan::connectors
