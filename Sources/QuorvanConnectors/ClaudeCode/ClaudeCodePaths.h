// ClaudeCodePaths: every file the Claude Code connector reads or writes and every
// command line it writes, fixed once from the user's folders and the product's install
// root. Claude Code keeps its hooks in ~/.claude/settings.json and its MCP servers in
// ~/.claude.json; the receipt lives in <data home>/Quorvan/Connectors/claude-code.json.
// Hook lines run through the agent's shell, so the hook's path is one shell word
// (quoted when it holds a space); the MCP command is started directly, so it is the
// plain path. Nothing here touches the disk. A plain value; safe to share.
#pragma once

#include <string>
#include <vector>

namespace quorvan::connectors {

struct ClaudeCodePaths {
  std::string configDirectory;
  std::string settingsFile;
  std::string mcpFile;
  std::string receiptFile;
  std::string hookBinary;
  std::string mcpBinary;
  int hookTimeoutSeconds = 3;

  friend bool operator==(const ClaudeCodePaths&, const ClaudeCodePaths&) = default;

  // `dataHome` is the parent of the product's support folder ($XDG_DATA_HOME).
  static ClaudeCodePaths under(const std::string& home, const std::string& dataHome, const std::string& installRoot,
                               int hookTimeoutSeconds = 3);

  std::string projectsDirectory() const { return configDirectory + "/projects"; }
  std::string globalMemoryFile() const { return configDirectory + "/CLAUDE.md"; }
  std::string memoryDirectory() const { return configDirectory + "/memory"; }

  static constexpr const char* harness = "claude-code";
  // The hook's path as one shell word, then " --harness claude-code".
  std::string hookCommand() const;
  // The three prompt lines, for the slots rules, index and recall.
  std::vector<std::string> hookCommands() const;
  std::string preToolCommand() const;
  std::string mcpCommand() const { return mcpBinary; }
  // The four lines this build writes: the prompt lines, then the pre-tool line.
  std::vector<std::string> allCommands() const;
};

}  // namespace quorvan::connectors
