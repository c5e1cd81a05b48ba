// CodexPaths: every file the Codex connector reads or writes and every value its hook
// entry carries, fixed once from the user's home, the product's data home and the
// install root. Codex keeps its hooks in ~/.codex/hooks.json and its MCP servers and
// hook trust records in ~/.codex/config.toml; CODEX_HOME is deliberately not read, so
// the connector always names the files Codex reads for this user. The hook line runs
// through the shell, so the hook's path is one shell word. Nothing here touches the
// disk. A plain value; safe to share.
#pragma once

#include <string>

namespace quorvan::connectors {

struct CodexPaths {
  std::string configDirectory;
  std::string hooksFile;
  std::string configFile;
  std::string receiptFile;
  std::string homeAgentsFile;
  std::string hookBinary;
  std::string mcpBinary;
  int hookTimeoutSeconds = 3;

  friend bool operator==(const CodexPaths&, const CodexPaths&) = default;

  static CodexPaths under(const std::string& home, const std::string& dataHome, const std::string& installRoot,
                          int hookTimeoutSeconds = 3);

  static constexpr const char* harness = "codex";
  static constexpr const char* hookStatusMessage = "Loading Quorvan rules and memory";
  static constexpr int hookAdditionalContextLimitTokens = 7500;

  std::string hookCommand() const;
  std::string mcpCommand() const { return mcpBinary; }
  std::string sessionsDirectory() const { return configDirectory + "/sessions"; }
  std::string configAgentsFile() const { return configDirectory + "/AGENTS.md"; }
  // The hooks file's path as Codex records it in a trust key: on Linux the path's own
  // bytes; `trustPath` is those bytes as UTF-8 text with bad sequences replaced.
  const std::string& trustPathBytes() const { return hooksFile; }
  std::string trustPath() const;
  // The trust key of one hook position: <trustPath>:user_prompt_submit:<group>:<entry>.
  std::string slotKey(std::size_t group, std::size_t entry) const;
};

}  // namespace quorvan::connectors
