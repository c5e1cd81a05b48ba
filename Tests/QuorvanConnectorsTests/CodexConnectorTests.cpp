// The Codex connector over real-shaped files in a temporary home: the trusted hash
// against digests computed by hand, the slot keys, and a scan / install / remove table
// over a hooks.json with foreign hooks and a config.toml with comments, inline tables
// and arrays of tables: install changes only the spliced bytes, remove gives back the
// original exactly, and refusals write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "AgentHome.h"
#include "QuorvanConnectors/Codex/CodexConnector.h"
#include "QuorvanConnectors/ConnectorReceipt.h"

namespace quorvan::connectors {
namespace {

using testing::hasObservation;

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

const std::string kHooks = R"JSON({
  "hooks": {
    "UserPromptSubmit": [
      {
        "hooks": [
          { "type": "command", "command": "/usr/local/bin/notify-prompt", "timeout": 5 }
        ]
      }
    ],
    "Stop": [
      { "matcher": "*", "hooks": [ { "type": "command", "command": "say done" } ] }
    ]
  }
}
)JSON";

const std::string kConfig = R"TOML(# Codex settings, kept by hand
model = "gpt-5-codex"
approval_policy = "on-request"   # ask before running
tools = { web_search = true, view_image = false }

[profiles.fast]
model = "gpt-5-mini"

[mcp_servers.github]
command = "npx"
args = ["-y", "@modelcontextprotocol/server-github"]
env = { GITHUB_TOKEN = "x" }

[[skills]]
name = "review"

[[skills]]
name = "deploy"
)TOML";

struct CodexHome : AgentHome {
  std::string dir() const { return home() + "/.codex"; }
  std::string hooks() const { return dir() + "/hooks.json"; }
  std::string config() const { return dir() + "/config.toml"; }
  CodexPaths codexPaths() const { return CodexPaths::under(home(), data(), root()); }
  CodexConnector codex() const { return CodexConnector(codexPaths()); }
  std::string receipt() const { return codexPaths().receiptFile; }
};

TEST(CodexHookIdentityTest, HashesMatchDigestsComputedByHand) {
  CodexHookIdentity ours{"/opt/q/bin/quorvan-hook --harness codex", "Loading Quorvan rules and memory", 3,
                         std::nullopt, false, 7500};
  EXPECT_EQ(ours.canonicalJSON(),
            R"({"event_name":"user_prompt_submit","hooks":[{"additionalContextLimit":7500,"async":false,)"
            R"("command":"/opt/q/bin/quorvan-hook --harness codex","statusMessage":"Loading Quorvan rules and memory",)"
            R"("timeout":3,"type":"command"}]})");
  EXPECT_EQ(ours.trustedHash(), "sha256:a484da5ed8ea5ac2e76f0b8e0856524309fd8ccb36d14a464d59b4568da4c54f");
  // A matcher, a tab in the status message, non-ASCII left unescaped, no limit.
  CodexHookIdentity other{"python3 /x/\xC3\xA9.py", "a\tb", 600, "Bash", true, std::nullopt};
  EXPECT_EQ(other.canonicalJSON(), "{\"event_name\":\"user_prompt_submit\",\"hooks\":[{\"async\":true,\"command\":"
                                   "\"python3 /x/\xC3\xA9.py\",\"statusMessage\":\"a\\tb\",\"timeout\":600,"
                                   "\"type\":\"command\"}],\"matcher\":\"Bash\"}");
  EXPECT_EQ(other.trustedHash(), "sha256:68981ae060e39aae3effbda3afcc58b1ba5c0eccd799911744b3ffe3379c1180");
  auto longer = ours;
  longer.timeout = 600;
  EXPECT_NE(longer.trustedHash(), ours.trustedHash());
}

TEST(CodexTrustSlotTest, ParsesFromTheRight) {
  struct Case {
    std::string key;
    bool parses;
    std::string path, event;
    std::int64_t group, index;
  };
  const Case cases[] = {
      {"/u/.codex/hooks.json:user_prompt_submit:0:1", true, "/u/.codex/hooks.json", "user_prompt_submit", 0, 1},
      {"/a:b/hooks.json:user_prompt_submit:2:0", true, "/a:b/hooks.json", "user_prompt_submit", 2, 0},
      {"p::0:0", true, "p", "", 0, 0},
      {"p:e:+1:-2", true, "p", "e", 1, -2},
      {"a:b:c", false, "", "", 0, 0},
      {"p:e:x:1", false, "", "", 0, 0},
      {":user_prompt_submit:0:0", false, "", "", 0, 0},
      {"p:e::1", false, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto s = CodexTrustSlot::parse(c.key);
    ASSERT_EQ(s.has_value(), c.parses);
    if (!s) continue;
    EXPECT_EQ(s->hooksPath, c.path);
    EXPECT_EQ(s->event, c.event);
    EXPECT_EQ(s->group, c.group);
    EXPECT_EQ(s->index, c.index);
  }
}

TEST(CodexConnectorTest, InstallSplicesAndRemoveRestoresTheOriginalExactly) {
  CodexHome h;
  fs::create_directories(h.dir());
  writeFile(h.hooks(), kHooks);
  writeFile(h.config(), kConfig);
  const auto c = h.codex();
  EXPECT_EQ(c.scan().state, ConnectorState::found);

  const auto in = c.install();
  ASSERT_EQ(in.result, R::changed) << (in.observations.empty() ? "" : in.observations[0].text);
  EXPECT_EQ(in.backups.size(), 2u);
  const std::string hooks = readFile(h.hooks()), config = readFile(h.config());
  // Everything of the user's is still there, byte for byte.
  EXPECT_EQ(config.substr(0, kConfig.size()), kConfig);
  EXPECT_NE(hooks.find("\"command\": \"/usr/local/bin/notify-prompt\""), std::string::npos);
  EXPECT_NE(hooks.find(R"("Stop": [
      { "matcher": "*", "hooks": [ { "type": "command", "command": "say done" } ] }
    ])"), std::string::npos);
  const auto paths = h.codexPaths();
  EXPECT_NE(hooks.find(JSONLiteral::quote(paths.hookCommand())), std::string::npos);
  // The product's group went after the foreign one: slot group 1, entry 0.
  const std::string slot = paths.slotKey(1, 0);
  const CodexHookIdentity id{paths.hookCommand(), "Loading Quorvan rules and memory", 3, std::nullopt, false, 7500};
  EXPECT_NE(config.find("[hooks.state." + TOMLText::quote(slot) + "]\ntrusted_hash = \"" + id.trustedHash() + "\"\n"),
            std::string::npos);
  EXPECT_NE(config.find("[mcp_servers.quorvan]\ncommand = " + TOMLText::quote(paths.mcpBinary) + "\nargs = []\n"),
            std::string::npos);
  const auto report = c.scan();
  EXPECT_EQ(report.state, ConnectorState::connected);
  EXPECT_TRUE(hasObservation(report.observations, "the trusted hash recorded here matches the Quorvan hook entry"));
  const auto receipt = ConnectorReceipt::readOrEmpty(h.receipt());
  EXPECT_EQ(receipt.trustSlots, std::set<std::string>{slot});
  EXPECT_EQ(receipt.created, (std::set<Created>{Created::codexHookGroup, Created::codexMCPTable, Created::codexTrustTable}));

  const auto again = c.install();
  EXPECT_EQ(again.result, R::unchanged);
  EXPECT_TRUE(again.backups.empty());

  const auto out = c.remove();
  ASSERT_EQ(out.result, R::changed);
  EXPECT_EQ(readFile(h.hooks()), kHooks);
  EXPECT_EQ(readFile(h.config()), kConfig);
  EXPECT_FALSE(fs::exists(h.receipt()));
  EXPECT_EQ(c.remove().result, R::unchanged);
}

TEST(CodexConnectorTest, FreshFolderFilesAreCreatedAndRemovedAgain) {
  CodexHome h;
  fs::create_directories(h.dir());
  const auto c = h.codex();
  EXPECT_EQ(c.scan().state, ConnectorState::found);
  ASSERT_EQ(c.install().result, R::changed);
  EXPECT_EQ(c.scan().state, ConnectorState::connected);
  const auto receipt = ConnectorReceipt::readOrEmpty(h.receipt());
  EXPECT_TRUE(receipt.created.count(Created::codexHooksFile));
  EXPECT_TRUE(receipt.created.count(Created::codexConfigFile));
  const auto out = c.remove();
  ASSERT_EQ(out.result, R::changed);
  EXPECT_TRUE(hasObservation(out.observations, "this file was created when Quorvan connected and was removed"));
  EXPECT_FALSE(fs::exists(h.hooks()));
  EXPECT_FALSE(fs::exists(h.config()));
}

TEST(CodexConnectorTest, ConfigWithoutFinalNewlineGetsItBackOnRemove) {
  CodexHome h;
  fs::create_directories(h.dir());
  const std::string config = "model = \"o3\"  # no newline";
  writeFile(h.config(), config);
  const auto c = h.codex();
  ASSERT_EQ(c.install().result, R::changed);
  EXPECT_TRUE(ConnectorReceipt::readOrEmpty(h.receipt()).created.count(Created::codexConfigTrailingNewline));
  ASSERT_EQ(c.remove().result, R::changed);
  EXPECT_EQ(readFile(h.config()), config);
}

// The receipt says the install appended the config's final line break, but the config
// holds nothing of Quorvan's any more (a connect killed before it reached the file, then
// Codex's own append): Disconnect leaves Codex's final line break where it is.
TEST(CodexConnectorTest, AFinalNewlineQuorvanDidNotLeaveLastIsKeptOnRemove) {
  CodexHome h;
  fs::create_directories(h.dir());
  writeFile(h.config(), "model = \"o3\"  # no newline");
  const auto c = h.codex();
  ASSERT_EQ(c.install().result, R::changed);
  ASSERT_TRUE(ConnectorReceipt::readOrEmpty(h.receipt()).created.count(Created::codexConfigTrailingNewline));
  const std::string codexOwn = "model = \"o3\"\n\n[profiles.fast]\nmodel = \"o4-mini\"\n";
  writeFile(h.config(), codexOwn);
  c.remove();
  EXPECT_EQ(readFile(h.config()), codexOwn);
}

// Connect, then Codex writes its own table after Quorvan's, then Disconnect: the file is
// what Codex left with Quorvan's tables taken out, byte for byte, whatever the shape of
// the user's file and of Codex's table (a blank line before it or none). Where Quorvan's
// table began the file, the blank line Codex put between it and its own goes with it;
// a table Codex put between Quorvan's two keeps the blank line it came with.
TEST(CodexConnectorTest, DisconnectAfterCodexAddedATableLeavesItsFileByteForByte) {
  struct Case {
    const char* name;
    std::string before;  // the config before Connect (none when empty)
    std::string added;   // what Codex appends after Connect
    std::string after;   // the config after Disconnect
  };
  const std::string table = "[projects.\"/home/u/src\"]\ntrust_level = \"trusted\"\n";
  const Case cases[] = {
      {"the user's config, a blank line and a table", kConfig, "\n" + table, kConfig + "\n" + table},
      {"the user's config, a table with no blank line", kConfig, table, kConfig + table},
      {"one line, a blank line and a table", "model = \"o3\"\n", "\n" + table, "model = \"o3\"\n\n" + table},
      {"one line, a table with no blank line", "model = \"o3\"\n", table, "model = \"o3\"\n" + table},
      {"ending in a blank line, a table", "model = \"o3\"\n\n", table, "model = \"o3\"\n\n" + table},
      {"a comment only, a blank line and a table", "# mine\n", "\n" + table, "# mine\n\n" + table},
      {"no config, a table", "", table, table},
      {"no config, a blank line and a table", "", "\n" + table, table},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CodexHome h;
    fs::create_directories(h.dir());
    writeFile(h.hooks(), kHooks);
    if (!tc.before.empty()) writeFile(h.config(), tc.before);
    const auto c = h.codex();
    ASSERT_EQ(c.install().result, R::changed);
    const std::string connected = readFile(h.config());
    writeFile(h.config(), connected + tc.added);
    ASSERT_EQ(c.remove().result, R::changed);
    EXPECT_EQ(readFile(h.config()), tc.after) << "connected:\n" << connected;
    // Codex's table between Quorvan's two, a blank line before it as Codex writes one.
    ASSERT_EQ(c.install().result, R::changed);
    const std::string again = readFile(h.config());
    const auto between = again.find("[hooks.state.");
    ASSERT_NE(between, std::string::npos);
    writeFile(h.config(), again.substr(0, between) + table + "\n" + again.substr(between));
    ASSERT_EQ(c.remove().result, R::changed);
    EXPECT_EQ(readFile(h.config()), tc.after + "\n" + table) << "connected:\n" << again;
  }
}

// Connect, then Quorvan's tables stand first, between the user's tables or last (as
// Codex's own writer may leave them, one blank line between tables), then Disconnect:
// the config is what it was before Connect, byte for byte, with or without its final
// line break, with LF or CRLF line endings.
TEST(CodexConnectorTest, DisconnectLeavesTheConfigAsBeforeWhereverQuorvansTablesStand) {
  enum class Where { first, middle, last };
  for (const std::string nl : {"\n", "\r\n"})
    for (const bool finalBreak : {true, false})
      for (const bool rootKeys : {false, true})
        for (const Where where : {Where::first, Where::middle, Where::last}) {
          if (rootKeys && where == Where::first) continue;  // a table above them would take them in
          const std::string head = rootKeys ? "model = \"o3\"" + nl + nl : "";
          const std::string before =
              head + "[x]" + nl + "b = 2" + nl + nl + "[y]" + nl + "c = 3" + (finalBreak ? nl : "");
          SCOPED_TRACE((nl == "\n" ? "LF" : "CRLF") + std::string(finalBreak ? ", final break" : ", no final break") +
                       (rootKeys ? ", root keys" : "") +
                       (where == Where::first ? ", first" : where == Where::middle ? ", middle" : ", last"));
          CodexHome h;
          fs::create_directories(h.dir());
          writeFile(h.hooks(), kHooks);
          writeFile(h.config(), before);
          const auto c = h.codex();
          ASSERT_EQ(c.install().result, R::changed);
          const std::string connected = readFile(h.config());
          // Quorvan's two tables, as Connect appended them after a blank line.
          const auto at = connected.find("[mcp_servers.quorvan]");
          ASSERT_NE(at, std::string::npos);
          const std::string tables = connected.substr(at);
          const std::string ended = before + (finalBreak ? "" : nl);  // the user's file, its last line ended
          ASSERT_EQ(connected, ended + nl + tables);
          std::string moved = connected;
          if (where == Where::first) moved = tables + nl + ended;
          if (where == Where::middle) {
            const auto y = ended.find("[y]");
            moved = ended.substr(0, y) + tables + nl + ended.substr(y);
          }
          writeFile(h.config(), moved);
          ASSERT_EQ(c.remove().result, R::changed);
          EXPECT_EQ(readFile(h.config()), before) << "moved:\n" << moved;
          // The other side: a table Codex wrote after Quorvan's keeps the break that ends
          // it, and the user's last line keeps the break Connect gave it (a line must end
          // before a table begins).
          if (where != Where::last) continue;
          ASSERT_EQ(c.install().result, R::changed);
          const std::string table = "[projects.\"/home/u/src\"]" + nl + "trust_level = \"trusted\"" + nl;
          writeFile(h.config(), readFile(h.config()) + nl + table);
          ASSERT_EQ(c.remove().result, R::changed);
          EXPECT_EQ(readFile(h.config()), ended + nl + table);
        }
}

TEST(CodexConnectorTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> hooks, config;
    std::function<void(const CodexHome&)> prepare;
    std::string expected;
  };
  const Case cases[] = {
      {"hooks not JSON and config not TOML", std::string("{\"hooks\": "), std::string("[broken\n"), nullptr,
       "this file did not read as JSON, so nothing was written"},
      {"config not TOML", kHooks, std::string("model = \n"), nullptr,
       "this file did not read as TOML, so nothing was written"},
      {"hand-written MCP table", kHooks, kConfig + "\n[mcp_servers.quorvan]\ncommand = \"/usr/local/bin/q\"\n", nullptr,
       "nothing was written — the [mcp_servers.quorvan] entry here was written by hand"},
      {"sub-table under ours", kHooks, kConfig + "\n[mcp_servers.quorvan.env]\nA = \"1\"\n", nullptr,
       "hangs under the Quorvan MCP entry, and writing this file would leave it holding an entry with no command"},
      {"our table as an array of tables", kHooks, kConfig + "\n[[mcp_servers.quorvan]]\ncommand = \"x\"\n", nullptr,
       "is an array of tables"},
      // Valid TOML that TOML itself closes to an added entry: said as such, not as a file that does not read.
      {"the servers as an inline table", kHooks, std::string("mcp_servers = { other = { command = \"x\" } }\n"), nullptr,
       "this file reads as TOML, but nothing was written — the key mcp_servers is an inline table ({ … }), which TOML "
       "closes to entries added outside its braces, so Quorvan cannot add its own beside it; written as "
       "[mcp_servers.<name>] tables, it can"},
      {"repeated key in a group", std::string(R"({"hooks":{"UserPromptSubmit":[{"hooks":[],"hooks":[]}]}})"), kConfig,
       nullptr, "the name \"hooks\" appears twice in one object"},
      {"hooks is an array", std::string(R"({"hooks":[]})"), kConfig, nullptr, "nothing was written — "},
      {"a folder where the hooks file should be", std::nullopt, kConfig,
       [](const CodexHome& h) { fs::create_directories(h.hooks()); },
       "this file could not be read, so nothing was written"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CodexHome h;
    fs::create_directories(h.dir());
    if (tc.hooks) writeFile(h.hooks(), *tc.hooks);
    if (tc.config) writeFile(h.config(), *tc.config);
    if (tc.prepare) tc.prepare(h);
    const auto out = h.codex().install();
    EXPECT_EQ(out.result, R::refused);
    EXPECT_TRUE(hasObservation(out.observations, tc.expected)) << (out.observations.empty() ? "" : out.observations[0].text);
    if (tc.hooks) {
      EXPECT_EQ(readFile(h.hooks()), *tc.hooks);
    }
    if (tc.config) {
      EXPECT_EQ(readFile(h.config()), *tc.config);
    }
    EXPECT_FALSE(fs::exists(h.receipt()));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(h.dir())) ++entries;
    EXPECT_EQ(entries, std::size_t(tc.hooks ? 1 : 0) + (tc.config ? 1 : 0) + (tc.prepare ? 1 : 0));
  }
  CodexHome none;
  const auto out = none.codex().install();
  EXPECT_EQ(out.result, R::refused);
  EXPECT_TRUE(hasObservation(out.observations, "there is no Codex configuration here, so nothing was written"));
  EXPECT_FALSE(fs::exists(none.dir()));
  EXPECT_EQ(none.codex().scan().state, ConnectorState::notFound);
}

TEST(CodexConnectorTest, DriftedEntryIsRewrittenInPlaceAndOldTrustGoes) {
  CodexHome h;
  fs::create_directories(h.dir());
  // An older build of this installation: another timeout, no limit, at group 1 entry 1.
  const auto paths = h.codexPaths();
  const std::string old = "{\n  \"hooks\": {\n    \"UserPromptSubmit\": [\n      { \"hooks\": [ { \"type\": \"command\", "
                          "\"command\": \"a\" } ] },\n      { \"hooks\": [ { \"type\": \"command\", \"command\": \"b\" }, "
                          "{ \"type\": \"command\", \"command\": " + JSONLiteral::quote(paths.hookCommand()) +
                          ", \"timeout\": 10 } ] }\n    ]\n  }\n}\n";
  writeFile(h.hooks(), old);
  const CodexHookIdentity oldId{paths.hookCommand(), std::nullopt, 10, std::nullopt, false, std::nullopt};
  const std::string oldSlot = paths.slotKey(1, 1), staleSlot = paths.slotKey(4, 0);
  const std::string config = kConfig + "\n[hooks.state." + TOMLText::quote(oldSlot) + "]\ntrusted_hash = \"" +
                             oldId.trustedHash() + "\"\nenabled = true\n\n[hooks.state." + TOMLText::quote(staleSlot) +
                             "]\ntrusted_hash = \"" + oldId.trustedHash() + "\"\n";
  writeFile(h.config(), config);
  const auto c = h.codex();
  const auto before = c.scan();
  EXPECT_EQ(before.state, ConnectorState::drifted);
  EXPECT_TRUE(hasObservation(before.observations, "a hash Quorvan's hook has carried before is recorded here for the slot " + staleSlot));
  EXPECT_TRUE(c.staleOwnWiring());
  ASSERT_EQ(c.install().result, R::changed);
  EXPECT_EQ(c.scan().state, ConnectorState::connected);
  EXPECT_FALSE(c.staleOwnWiring());
  const std::string after = readFile(h.config());
  EXPECT_EQ(after.find(staleSlot), std::string::npos);  // nothing stands at group 4 any more
  EXPECT_NE(after.find("enabled = true"), std::string::npos);
  EXPECT_EQ(ConnectorReceipt::readOrEmpty(h.receipt()).trustSlots, std::set<std::string>{oldSlot});
  const std::string hooks = readFile(h.hooks());
  EXPECT_NE(hooks.find("\"command\": \"b\" }, {"), std::string::npos);  // same position, same line
}

TEST(CodexConnectorTest, SwitchedOffHookIsReportedAndStaysOff) {
  CodexHome h;
  fs::create_directories(h.dir());
  const auto c = h.codex();
  ASSERT_EQ(c.install().result, R::changed);
  const std::string slot = h.codexPaths().slotKey(0, 0);
  std::string config = readFile(h.config());
  const std::string header = "[hooks.state." + TOMLText::quote(slot) + "]\n";
  config.insert(config.find(header) + header.size(), "enabled = false\n");
  writeFile(h.config(), config);
  const auto report = c.scan();
  EXPECT_EQ(report.state, ConnectorState::drifted);
  EXPECT_TRUE(hasObservation(report.observations, "the hook switch recorded here is off"));
  EXPECT_EQ(c.install().result, R::unchanged);
  ASSERT_EQ(c.remove().result, R::changed);
  // The user's switch stays; only the hash line goes.
  EXPECT_NE(readFile(h.config()).find(header + "enabled = false\n"), std::string::npos);
}

TEST(CodexConnectorTest, AnotherInstallationsEntryIsNotStaleOwnWiring) {
  CodexHome h;
  fs::create_directories(h.dir());
  const std::string other = (h.path() / "other").string();
  fs::create_directories(other + "/bin");
  fs::create_directories(other + "/share/quorvan");
  writeFile(other + "/share/quorvan/install.json", "{}\n");
  writeFile(other + "/bin/quorvan-hook", "");
  writeFile(h.hooks(), R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":")" + other +
                           R"(/bin/quorvan-hook --harness codex"}]}]}})");
  const auto c = h.codex();
  EXPECT_EQ(c.scan().state, ConnectorState::drifted);
  EXPECT_FALSE(c.staleOwnWiring());
}

TEST(CodexConnectorTest, ProjectsComeFromSessionFirstLines) {
  CodexHome h;
  const auto c = h.codex();
  EXPECT_EQ(c.projects().note, std::optional<std::string>("no session store found"));
  const std::string s = h.dir() + "/sessions/2026/12/17";
  fs::create_directories(s);
  fs::create_directories(s + "/folder.jsonl");
  const auto meta = [](const std::string& cwd) {
    return R"({"type":"session_meta","payload":{"cwd":")" + cwd + R"("}})" "\n{\"type\":\"x\"}\n";
  };
  writeFile(s + "/a.jsonl", meta("/work/a"));
  writeFile(s + "/b.jsonl", meta("/work/a"));
  writeFile(s + "/c.jsonl", meta("/work/c"));
  writeFile(s + "/bad.jsonl", "{\"type\":\"turn\"}\n");
  writeFile(s + "/CAPS.JSONL", meta("/work/caps"));
  const auto t = fs::file_time_type::clock::now();
  fs::last_write_time(s + "/a.jsonl", t - std::chrono::hours(3));
  fs::last_write_time(s + "/b.jsonl", t - std::chrono::hours(1));
  fs::last_write_time(s + "/c.jsonl", t - std::chrono::hours(2));
  const auto report = c.projects();
  ASSERT_EQ(report.projects.size(), 2u);
  EXPECT_EQ(report.projects[0].path, "/work/a");
  EXPECT_EQ(report.projects[1].path, "/work/c");
  EXPECT_EQ(report.note, std::optional<std::string>("1 session file records no project cwd"));
  writeFile(h.home() + "/AGENTS.md", "x");
  writeFile(h.dir() + "/AGENTS.md", "y");
  const auto mem = c.memoryFiles();
  ASSERT_EQ(mem.files.size(), 2u);
  EXPECT_EQ(mem.files[0].path, h.dir() + "/AGENTS.md");
}

}  // namespace
}  // namespace quorvan::connectors
