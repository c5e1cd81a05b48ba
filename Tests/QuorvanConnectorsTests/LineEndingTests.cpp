// Connect then disconnect must give the user's files back byte for byte, whatever
// their line endings: for each of the four agents, lived-in files written with LF or
// CRLF, with or without a final line break, with or without a byte-order mark. A file
// without a final line break gets one to end its last line while connected; the
// disconnect takes exactly that break out again (both bytes of a CRLF one: a lone "\r"
// left at the end is invalid TOML to strict readers).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "AgentHome.h"
#include "QuorvanConnectors/Connectors.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

struct LineEndingAgent {
  std::string id;
  std::vector<std::pair<std::string, std::string>> files;  // under the home folder, LF, ending in a line break
};

const LineEndingAgent kLineEndingAgents[] = {
    {"claude-code",
     {{".claude/settings.json", "{\n  \"theme\": \"dark\",\n  \"hooks\": {\n    \"Stop\": []\n  }\n}\n"},
      {".claude.json", "{\n  \"numStartups\": 3\n}\n"}}},
    {"codex",
     {{".codex/hooks.json", "{\n  \"hooks\": {}\n}\n"},
      {".codex/config.toml", "# mine\nmodel = \"gpt-5-codex\"\n\n[profiles.fast]\nmodel = \"gpt-5-mini\"\n"}}},
    {"cursor",
     {{".cursor/hooks.json", "{\n  \"version\": 1,\n  \"hooks\": {\n    \"afterFileEdit\": []\n  }\n}\n"},
      {".cursor/mcp.json", "{\n  \"mcpServers\": {\n    \"gh\": { \"command\": \"npx\" }\n  }\n}\n"}}},
    {"opencode",
     {{".config/opencode/opencode.json", "{\n  // mine\n  \"theme\": \"tokyonight\", /* dark */\n  \"mcp\": {}\n}\n"}}},
};

struct LineEndingVariant {
  const char* name;
  bool crlf, finalBreak, bom;
  bool bomInTOMLOnly = false;  // JSON files with a mark are refused; TOML ones are edited
};

std::string lineShaped(const std::string& path, std::string text, const LineEndingVariant& v) {
  if (!v.finalBreak) text.pop_back();
  if (v.crlf) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    text = out;
  }
  const bool toml = path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
  return (v.bom && (toml || !v.bomInTOMLOnly) ? "\xEF\xBB\xBF" : "") + text;
}

TEST(LineEndingTest, ConnectThenDisconnectGivesEveryByteBack) {
  const LineEndingVariant variants[] = {
      {"LF", false, true, false},           {"CRLF", true, true, false},
      {"LF, no final break", false, false, false}, {"CRLF, no final break", true, false, false},
      {"BOM, CRLF, no final break", true, false, true},
      {"BOM in the TOML file, CRLF, no final break", true, false, true, true},
  };
  for (const auto& agent : kLineEndingAgents)
    for (const auto& v : variants) {
      SCOPED_TRACE(agent.id + ", " + v.name);
      AgentHome h;
      std::map<std::string, std::string> original;
      for (const auto& [rel, bytes] : agent.files) {
        const std::string path = h.home() + "/" + rel;
        fs::create_directories(fs::path(path).parent_path());
        original[path] = lineShaped(path, bytes, v);
        writeFile(path, original[path]);
      }
      std::unique_ptr<Connector> c;
      for (auto& each : Connectors::all(Connectors::Places{h.home(), h.home() + "/.config", h.data(), h.root(), {}}))
        if (each->identity().id == agent.id) c = std::move(each);
      const auto in = c->install();
      if (v.bom && !v.bomInTOMLOnly && in.result == R::refused) {
        // A file this build cannot edit is refused whole, and nothing is written.
        for (const auto& [path, bytes] : original) EXPECT_EQ(readFile(path), bytes) << path;
        continue;
      }
      ASSERT_EQ(in.result, R::changed) << in.observations[0].subject << ": " << in.observations[0].text;
      EXPECT_EQ(c->scan().state, ConnectorState::connected);
      for (const auto& [path, bytes] : original) {
        const std::string now = readFile(path);
        // No lone line feed in a CRLF file, no CR in an LF one.
        for (std::size_t i = 0; i < now.size(); ++i) {
          if (now[i] != '\n') continue;
          if (v.crlf) {
            EXPECT_TRUE(i > 0 && now[i - 1] == '\r') << path << " at byte " << i;
          } else {
            EXPECT_FALSE(i > 0 && now[i - 1] == '\r') << path << " at byte " << i;
          }
        }
      }
      ASSERT_EQ(c->remove().result, R::changed);
      for (const auto& [path, bytes] : original) EXPECT_EQ(readFile(path), bytes) << path;
    }
}

}  // namespace
}  // namespace quorvan::connectors
