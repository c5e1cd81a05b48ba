// The Claude Code connector over real-shaped agent files in a temporary home: what a
// scan reports, that an install changes only the bytes it splices in (or refuses
// before writing anything), that a removal gives back the original bytes exactly, and
// the backups and receipt it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "AgentHome.h"
#include "QuorvanConnectors/ConnectorReceipt.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

const std::string kSettings = R"JSON({
  "model": "opus",
  "permissions": {
    "allow": ["Bash(git status)"]
  },
  "hooks": {
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "/usr/local/bin/notify-prompt"
          }
        ]
      }
    ],
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          { "type": "command", "command": "/home/ann/bin/guard.sh" }
        ]
      }
    ]
  }
}
)JSON";

std::string mcpFile(int projects) {
  std::string out = "{\n  \"numStartups\": 42,\n  \"projects\": {\n";
  for (int i = 0; i < projects; ++i) {
    out += "    \"/home/ann/src/app-" + std::to_string(i) +
           "\": {\n      \"allowedTools\": [],\n      \"history\": [\n        {\n          \"display\": \"fix the "
           "build in the parser and keep the tests green, then write the release notes for version " +
           std::to_string(i) +
           "\",\n          \"pastedContents\": {}\n        }\n      ],\n      \"hasTrustDialogAccepted\": true\n    }" +
           (i + 1 < projects ? ",\n" : "\n");
  }
  out += R"(  },
  "mcpServers": {
    "github": {
      "type": "stdio",
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-github"],
      "env": {"GITHUB_TOKEN": "x"}
    }
  }
}
)";
  return out;
}

std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Whether every byte of `original` appears, in order, in `changed`: the edit only
// inserted bytes and neither altered nor dropped one of the file's own.
bool onlyInserted(const std::string& original, const std::string& changed) {
  std::size_t j = 0;
  for (char c : changed)
    if (j < original.size() && original[j] == c) ++j;
  return j == original.size();
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::vector<std::string> backupsBeside(const std::string& file) {
  std::vector<std::string> out;
  const fs::path folder = fs::path(file).parent_path();
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".quorvan-backup-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

struct Row {
  std::string name;
  std::optional<std::string> settings, mcp;
  std::function<void(const AgentHome&)> setup;  // after the files are written
  ConnectorState state;
  R install;
  std::string refusal;  // part of the first observation of a refused install
  bool onlyInserts = true;
};

std::vector<Row> rows(const AgentHome& h) {
  const std::string staleHook = h.root() + "/bin/quorvan-hook --harness claude-code --slot ";
  const std::string stale = R"({"hooks":{"UserPromptSubmit":[{"hooks":[)"
                            R"({"type":"command","command":")" + staleHook + R"(rules","timeout":3},)"
                            R"({"type":"command","command":")" + staleHook + R"(index","timeout":3},)"
                            R"({"type":"command","command":")" + staleHook + R"(recall","timeout":3}]}],)"
                            R"("PreToolUse":[{"matcher":"mcp__quorvan__.*","hooks":[)"
                            R"({"type":"command","command":")" + staleHook + R"(pretool","timeout":3}]}]}})";
  return {
      {"no Claude Code at all", std::nullopt, std::nullopt, nullptr, ConnectorState::notFound, R::refused,
       "there is no Claude Code configuration here"},
      {"only .claude.json", std::nullopt, mcpFile(2), nullptr, ConnectorState::found, R::changed, ""},
      {"typical files with other hooks and servers", kSettings, mcpFile(2), nullptr, ConnectorState::found, R::changed, ""},
      {"empty objects", "{}", "{}", nullptr, ConnectorState::found, R::changed, ""},
      {"CRLF line ends", crlf(kSettings), crlf(mcpFile(2)), nullptr, ConnectorState::found, R::changed, ""},
      {"a 5 MB .claude.json", kSettings, mcpFile(9000), nullptr, ConnectorState::found, R::changed, ""},
      {"a repeated key off the product's path", kSettings, R"({"projects":{"/a":{"x":1,"x":2}}})", nullptr,
       ConnectorState::found, R::changed, ""},
      {"a symlinked settings file", std::nullopt, mcpFile(1),
       [](const AgentHome& home) {
         fs::create_directories(home.path() / "dotfiles");
         writeFile(home.path() / "dotfiles/claude-settings.json", kSettings);
         fs::create_directories(fs::path(home.settings()).parent_path());
         fs::create_symlink(home.path() / "dotfiles/claude-settings.json", home.settings());
       },
       ConnectorState::found, R::changed, ""},
      {"an empty settings file", "", mcpFile(1), nullptr, ConnectorState::found, R::refused,
       "this file did not read as JSON, so nothing was written — the document ended where a value was expected (at byte 0)"},
      {"comments and a trailing comma", "{\n  // mine\n  \"model\": \"opus\",\n}\n", mcpFile(1), nullptr,
       ConnectorState::found, R::refused, "this file did not read as JSON, so nothing was written — a member name was expected (at byte 4)"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + kSettings, mcpFile(1), nullptr, ConnectorState::found, R::refused,
       "the file starts with an invisible byte-order mark, which JSON does not allow (at byte 0)"},
      {"hooks repeated on the product's path", R"({"hooks":{},"hooks":{}})", mcpFile(1), nullptr, ConnectorState::found,
       R::refused, "the name \"hooks\" appears twice in one object (at byte 12)"},
      {"mcpServers repeated", kSettings, R"({"mcpServers":{},"mcpServers":{}})", nullptr, ConnectorState::found,
       R::refused, "the name \"mcpServers\" appears twice in one object"},
      {"a .claude.json that does not parse", kSettings, "{\"numStartups\": }", nullptr, ConnectorState::found,
       R::refused, "this file did not read as JSON, so nothing was written — a value was expected (at byte 16)"},
      {"a read-only settings file", kSettings, mcpFile(1), [](const AgentHome& home) { ::chmod(home.settings().c_str(), 0444); },
       ConnectorState::found, R::refused, "this file cannot be written by this user, so nothing was written"},
      {"a folder where the settings file should be", std::nullopt, mcpFile(1),
       [](const AgentHome& home) { fs::create_directories(home.settings()); }, ConnectorState::found, R::refused,
       "this file could not be read, so nothing was written — is a directory"},
      {"a settings link that loops", std::nullopt, mcpFile(1),
       [](const AgentHome& home) {
         fs::create_directories(fs::path(home.settings()).parent_path());
         fs::create_symlink(home.settings(), home.settings());
       },
       ConnectorState::found, R::refused, "this file could not be read, so nothing was written"},
      {"older unquoted entries under a root with a space", stale, mcpFile(1), nullptr, ConnectorState::drifted,
       R::changed, "", false},
  };
}

TEST(ClaudeCodeConnector, TableOfAgentFiles) {
  for (std::size_t i = 0;; ++i) {
    AgentHome h;
    const auto all = rows(h);
    if (i == all.size()) break;
    const Row& row = all[i];
    SCOPED_TRACE(row.name);
    if (row.settings) {
      fs::create_directories(fs::path(h.settings()).parent_path());
      writeFile(h.settings(), *row.settings);
    }
    if (row.mcp) writeFile(h.mcp(), *row.mcp);
    if (row.setup) row.setup(h);
    const auto connector = h.connector();
    const std::string settings0 = readFile(h.settings()), mcp0 = readFile(h.mcp());
    std::error_code ec;
    const bool hadSettings = fs::is_regular_file(h.settings(), ec), hadMcp = fs::exists(h.mcp());

    EXPECT_EQ(connector.scan().state, row.state);
    const ConnectorOutcome installed = connector.install();
    ASSERT_EQ(installed.result, row.install) << (installed.observations.empty() ? "" : installed.observations[0].text);

    if (row.install == R::refused) {
      ASSERT_FALSE(installed.observations.empty());
      EXPECT_NE(installed.observations[0].text.find(row.refusal), std::string::npos) << installed.observations[0].text;
      EXPECT_TRUE(installed.backups.empty());
      EXPECT_EQ(readFile(h.settings()), settings0);
      EXPECT_EQ(readFile(h.mcp()), mcp0);
      EXPECT_TRUE(backupsBeside(h.mcp()).empty());
      EXPECT_FALSE(fs::exists(h.paths().receiptFile));
      ::chmod(h.settings().c_str(), 0644);
      continue;
    }

    // Installed: both blocks in this build's shape, the other bytes untouched.
    EXPECT_EQ(connector.scan().state, ConnectorState::connected);
    const std::string settings1 = readFile(h.settings()), mcp1 = readFile(h.mcp());
    if (row.onlyInserts) {
      EXPECT_TRUE(onlyInserted(settings0, settings1));
      EXPECT_TRUE(onlyInserted(mcp0, mcp1));
    }
    EXPECT_EQ(count(settings1, "quorvan-hook"), 4u);
    EXPECT_EQ(count(settings1, "'" + h.root() + "/bin/quorvan-hook' --harness claude-code --slot "), 4u);
    if (settings0.find('\r') != std::string::npos) {
      EXPECT_EQ(count(settings1, "\n"), count(settings1, "\r\n"));
      EXPECT_EQ(count(mcp1, "\n"), count(mcp1, "\r\n"));
    }
    // One verified copy per existing file, beside the real file.
    std::vector<std::string> expectedBackups;
    for (const auto& [file, before, had] :
         {std::tuple{fs::canonical(h.settings()).string(), settings0, hadSettings}, std::tuple{h.mcp(), mcp0, hadMcp}}) {
      const auto copies = backupsBeside(file);
      ASSERT_EQ(copies.size(), had ? 1u : 0u) << file;
      if (had) {
        EXPECT_EQ(readFile(copies[0]), before);
      }
    }
    EXPECT_EQ(installed.backups.size(), (hadSettings ? 1u : 0u) + (hadMcp ? 1u : 0u));
    if (row.name == "a symlinked settings file") {
      EXPECT_TRUE(fs::is_symlink(h.settings()));
    }
    const auto receipt = ConnectorReceipt::readOrEmpty(h.paths().receiptFile);
    EXPECT_EQ(receipt.created.count(Created::settingsFile), hadSettings ? 0u : 1u);
    struct stat st {};
    ASSERT_EQ(::stat(h.paths().receiptFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(connector.install().result, R::unchanged);

    const ConnectorOutcome removed = connector.remove();
    EXPECT_EQ(removed.result, R::changed);
    EXPECT_FALSE(fs::exists(h.paths().receiptFile));
    if (!row.onlyInserts) {
      EXPECT_EQ(count(readFile(h.settings()), "quorvan-hook"), 0u);
      continue;
    }
    EXPECT_EQ(fs::exists(h.settings()), hadSettings);
    EXPECT_EQ(readFile(h.settings()), settings0);
    EXPECT_EQ(readFile(h.mcp()), mcp0);
    EXPECT_EQ(connector.scan().state, ConnectorState::found);
  }
}

TEST(ClaudeCodeConnector, FreshSettingsFileIsLaidOutAndRecorded) {
  AgentHome h;
  writeFile(h.mcp(), "{}\n");
  const auto connector = h.connector();
  const auto out = connector.install();
  ASSERT_EQ(out.result, R::changed);
  const std::string hook = "'" + h.root() + "/bin/quorvan-hook' --harness claude-code --slot ";
  auto q = [](const std::string& s) { return JSONLiteral::quote(s); };
  EXPECT_EQ(readFile(h.settings()),
            "{\n  \"hooks\": {\n    \"UserPromptSubmit\": [\n      {\n        \"hooks\": [\n"
            "          {\n            \"type\": \"command\",\n            \"command\": " + q(hook + "rules") +
                ",\n            \"timeout\": 3\n          },\n"
                "          {\n            \"type\": \"command\",\n            \"command\": " + q(hook + "index") +
                ",\n            \"timeout\": 3\n          },\n"
                "          {\n            \"type\": \"command\",\n            \"command\": " + q(hook + "recall") +
                ",\n            \"timeout\": 3\n          }\n        ]\n      }\n    ],\n"
                "    \"PreToolUse\": [\n      {\n        \"matcher\": \"mcp__quorvan__.*\",\n        \"hooks\": [\n"
                "          {\n            \"type\": \"command\",\n            \"command\": " + q(hook + "pretool") +
                ",\n            \"timeout\": 3\n          }\n        ]\n      }\n    ]\n  }\n}\n");
  EXPECT_EQ(readFile(h.mcp()), "{\n  \"mcpServers\": {\n    \"quorvan\": {\n      \"type\": \"stdio\",\n"
                               "      \"command\": " + q(h.root() + "/bin/quorvan-mcp") +
                                   ",\n      \"args\": [],\n      \"env\": {}\n    }\n  }\n}\n");
  EXPECT_EQ(ConnectorReceipt::readOrEmpty(h.paths().receiptFile).created,
            (std::set<Created>{Created::settingsFile, Created::hooksObject, Created::eventArray, Created::hookGroup,
                               Created::preToolEventArray, Created::preToolGroup, Created::mcpServersObject}));
  const auto removed = connector.remove();
  EXPECT_FALSE(fs::exists(h.settings()));
  EXPECT_EQ(readFile(h.mcp()), "{}\n");
  EXPECT_NE(std::find(removed.observations.begin(), removed.observations.end(),
                      Observation{h.settings(), "this file was created when Quorvan connected and was removed"}),
            removed.observations.end());
}

TEST(ClaudeCodeConnector, RemovalWithoutAReceiptKeepsTheEmptiedContainers) {
  AgentHome h;
  writeFile(h.mcp(), "{}\n");
  const auto connector = h.connector();
  ASSERT_EQ(connector.install().result, R::changed);
  fs::remove(h.paths().receiptFile);
  const auto removed = connector.remove();
  ASSERT_EQ(removed.result, R::changed);
  // Every entry goes; the two groups the product made stay, emptied (the pre-tool group
  // with its matcher), so their lists and the hooks object are not empty.
  EXPECT_EQ(count(readFile(h.settings()), "quorvan-hook"), 0u);
  EXPECT_EQ(count(readFile(h.settings()), "\"hooks\": []"), 2u);
  EXPECT_NE(readFile(h.mcp()).find("\"mcpServers\": {}"), std::string::npos);
  const std::string group = "an empty hook group remains here, which Quorvan did not create";
  const std::vector<Observation> leftovers(removed.observations.end() - 3, removed.observations.end());
  EXPECT_EQ(leftovers, (std::vector<Observation>{{h.settings(), group},
                                                 {h.settings(), group},
                                                 {h.mcp(), "an empty mcpServers object remains here, which Quorvan did not create"}}));
}

TEST(ClaudeCodeConnector, DriftAndStaleOwnWiring) {
  AgentHome h;
  writeFile(h.mcp(), mcpFile(1));
  const auto connector = h.connector();
  ASSERT_EQ(connector.install().result, R::changed);
  // The MCP entry points at another copy: drifted, and this installation's own hooks
  // make it a repair for launch time.
  std::string mcp = readFile(h.mcp());
  const std::string ours = h.root() + "/bin/quorvan-mcp";
  mcp.replace(mcp.find(ours), ours.size(), "/opt/elsewhere/bin/quorvan-mcp");
  writeFile(h.mcp(), mcp);
  const auto report = connector.scan();
  EXPECT_EQ(report.state, ConnectorState::drifted);
  EXPECT_EQ(report.observations.back(),
            (Observation{h.mcp(), "the Quorvan MCP server entry here — the command is not the one this build writes: "
                                  "/opt/elsewhere/bin/quorvan-mcp"}));
  EXPECT_TRUE(connector.staleOwnWiring());
  const std::string settings = readFile(h.settings());
  const auto repaired = connector.install();
  EXPECT_EQ(repaired.result, R::changed);
  EXPECT_EQ(readFile(h.settings()), settings);
  EXPECT_EQ(connector.scan().state, ConnectorState::connected);
  EXPECT_FALSE(connector.staleOwnWiring());
  // Without the hook executable on disk the wiring is drifted but nothing to repair.
  fs::remove(h.root() + "/bin/quorvan-hook");
  EXPECT_EQ(connector.scan().state, ConnectorState::drifted);
  EXPECT_FALSE(connector.staleOwnWiring());
}

TEST(ClaudeCodeConnector, AnAgentRewritingItsFileDuringTheCommitLosesNothing) {
  AgentHome h;
  fs::create_directories(fs::path(h.settings()).parent_path());
  writeFile(h.settings(), kSettings);
  writeFile(h.mcp(), mcpFile(3));
  int renames = 0;
  const auto connector = h.connector([&] {
    // Claude Code rewrites its own file between our read and our rename, once.
    if (++renames == 1) {
      std::string now = readFile(h.mcp());
      now.replace(now.find("\"numStartups\": 42"), 17, "\"numStartups\": 43,\n  \"tipsHistory\": {\"new\": 1}");
      writeFile(h.mcp(), now);
    }
  });
  const auto out = connector.install();
  ASSERT_EQ(out.result, R::changed) << out.observations[0].text;
  const std::string mcp = readFile(h.mcp());
  EXPECT_NE(mcp.find("\"numStartups\": 43,\n  \"tipsHistory\": {\"new\": 1}"), std::string::npos);
  EXPECT_NE(mcp.find("\"quorvan\": {"), std::string::npos);
  EXPECT_EQ(connector.scan().state, ConnectorState::connected);
  EXPECT_EQ(count(readFile(h.settings()), "quorvan-hook"), 4u);  // planned again, not doubled
}

TEST(ClaudeCodeConnector, InventoryOfProjectsAndMemoryFiles) {
  AgentHome h;
  const auto connector = h.connector();
  EXPECT_EQ(connector.projects().note, "no session store found");
  const std::string projects = h.paths().projectsDirectory();
  const std::string real = (h.path() / "work/my-app").string();
  fs::create_directories(real);
  const std::string encoded = [&] {
    std::string s = real;
    for (char& c : s)
      if (c == '/' || c == ' ' || c == '_' || c == '.') c = '-';
    return s;
  }();
  fs::create_directories(projects + "/" + encoded + "/memory");
  writeFile(projects + "/" + encoded + "/memory/MEMORY.md", "notes");
  fs::create_directories(projects + "/-tmp-gone-x");
  writeFile(projects + "/stray-file", "");
  const auto report = connector.projects();
  ASSERT_EQ(report.projects.size(), 2u);
  std::vector<std::string> paths{report.projects[0].path, report.projects[1].path};
  EXPECT_NE(std::find(paths.begin(), paths.end(), real), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/tmp/gone/x (decoded path not verified on disk)"), paths.end());
  EXPECT_EQ(ClaudeCodeConnector::decodeProjectPath("-a--b"), "/a//b (decoded path not verified on disk)");
  writeFile(h.paths().globalMemoryFile(), "g");
  fs::create_directories(h.paths().memoryDirectory());
  for (const std::string n : {"b.md", "A.MD", "a.mdc", "c.txt"}) writeFile(h.paths().memoryDirectory() + "/" + n, "m");
  const auto files = connector.memoryFiles().files;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, h.paths().globalMemoryFile());
  EXPECT_EQ(files[1].path, h.paths().memoryDirectory() + "/a.mdc");
  EXPECT_EQ(files[2].path, h.paths().memoryDirectory() + "/b.md");
  EXPECT_EQ(files[2].bytes, 1);
}

}  // namespace
}  // namespace quorvan::connectors
