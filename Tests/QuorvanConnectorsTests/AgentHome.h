// A temporary home with Claude Code's files in it and a tiny install root (with a
// space in its path) holding bin/quorvan-hook, bin/quorvan-mcp and
// share/quorvan/install.json, for the connector tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanConnectors/ClaudeCode/ClaudeCodeConnector.h"

namespace quorvan::connectors::testing {

// Whether any observation's text holds the given words.
inline bool hasObservation(const std::vector<Observation>& observations, const std::string& text) {
  for (const auto& o : observations)
    if (o.text.find(text) != std::string::npos) return true;
  return false;
}

class AgentHome {
 public:
  AgentHome() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(root() + "/bin");
    std::filesystem::create_directories(root() + "/share/quorvan");
    quorvan::testing::writeFile(root() + "/share/quorvan/install.json", "{\"version\":\"1\"}\n");
    quorvan::testing::writeFile(root() + "/bin/quorvan-hook", "");
    quorvan::testing::writeFile(root() + "/bin/quorvan-mcp", "");
  }

  std::string home() const { return (dir_ / "home").string(); }
  std::string data() const { return (dir_ / "home/.local/share").string(); }
  std::string root() const { return (dir_ / "install root").string(); }
  std::string settings() const { return home() + "/.claude/settings.json"; }
  std::string mcp() const { return home() + "/.claude.json"; }
  const std::filesystem::path& path() const { return dir_.path(); }

  ClaudeCodePaths paths() const { return ClaudeCodePaths::under(home(), data(), root()); }
  ClaudeCodeConnector connector(std::function<void()> beforeRename = {}) const {
    return ClaudeCodeConnector(paths(), {}, std::move(beforeRename));
  }
  // Every file of the agents' own (their folders and ~/.claude.json, backups aside), by path.
  std::map<std::string, std::string> agentFiles() const {
    std::map<std::string, std::string> out;
    for (const char* dir : {".claude", ".codex", ".cursor", ".config/opencode"}) {
      if (!std::filesystem::exists(home() + "/" + dir)) continue;
      for (const auto& e : std::filesystem::recursive_directory_iterator(home() + "/" + dir))
        if (e.is_regular_file() && e.path().string().find(".quorvan-backup-") == std::string::npos)
          out[e.path().string()] = quorvan::testing::readFile(e.path());
    }
    if (std::filesystem::exists(mcp())) out[mcp()] = quorvan::testing::readFile(mcp());
    return out;
  }

 private:
  quorvan::testing::TempDir dir_;
};

}  // namespace quorvan::connectors::testing
