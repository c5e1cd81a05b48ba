// CursorPaths: where Cursor keeps the files the Cursor connector reads and edits
// (~/.cursor/hooks.json, ~/.cursor/mcp.json, the workspace storage under
// $XDG_CONFIG_HOME/Cursor/User), where the receipt lives, which Cursor installation
// the version warning reads (absent when none was found, e.g. an AppImage), and the
// command lines the product writes. The hook line runs through the shell, so the
// hook's path is one shell word. Nothing here touches the disk.
#pragma once

#include <optional>
#include <string>

namespace quorvan::connectors {

struct CursorPaths {
  std::string configDirectory;
  std::string hooksFile;
  std::string mcpFile;
  std::string receiptFile;
  std::string workspaceStorageDirectory;
  std::string claudeSettingsFile;
  std::optional<std::string> cursorApp;  // the installation folder holding resources/app
  std::string hookBinary;
  std::string mcpBinary;

  friend bool operator==(const CursorPaths&, const CursorPaths&) = default;

  static CursorPaths under(const std::string& home, const std::string& configHome, const std::string& dataHome,
                           const std::string& installRoot, std::optional<std::string> cursorApp);

  static constexpr const char* harness = "cursor";
  static constexpr const char* preToolMatcher = "^(Task|MCP:(grab|memory_add|meeting_get))$";
  std::string hookCommand() const;
  std::string preToolCommand() const { return hookCommand() + " --slot pretool"; }
  std::string mcpCommand() const { return mcpBinary; }
  std::string rulesDirectory() const { return configDirectory + "/rules"; }
};

}  // namespace quorvan::connectors
