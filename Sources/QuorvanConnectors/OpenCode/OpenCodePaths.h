// OpenCodePaths: where OpenCode keeps the files the OpenCode connector reads and
// edits (~/.config/opencode/opencode.json, JSON with comments, and the generated
// plugins/quorvan.js), its session store (~/.local/share/opencode/opencode.db, only
// ever read), the receipt, and the product's executables. Nothing here touches the disk.
#pragma once

#include <string>

namespace quorvan::connectors {

struct OpenCodePaths {
  std::string configDirectory;
  std::string configFile;
  std::string pluginsDirectory;
  std::string pluginFile;
  std::string receiptFile;
  std::string homeAgentsFile;
  std::string dataDirectory;
  std::string hookBinary;
  std::string mcpBinary;

  friend bool operator==(const OpenCodePaths&, const OpenCodePaths&) = default;

  static OpenCodePaths under(const std::string& home, const std::string& configHome, const std::string& dataHome,
                             const std::string& installRoot);

  std::string sessionDatabase() const { return dataDirectory + "/opencode.db"; }
  std::string configAgentsFile() const { return configDirectory + "/AGENTS.md"; }
  std::string mcpCommand() const { return mcpBinary; }
  // The plugin starts the hook directly (no shell), so the path is not quoted.
  std::string hookCommand() const { return hookBinary + " --harness opencode"; }
};

}  // namespace quorvan::connectors
