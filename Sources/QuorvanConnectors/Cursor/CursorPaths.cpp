#include "QuorvanConnectors/Cursor/CursorPaths.h"

#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/InstallLayout.h"

namespace quorvan::connectors {

CursorPaths CursorPaths::under(const std::string& home, const std::string& configHome, const std::string& dataHome,
                               const std::string& installRoot, std::optional<std::string> cursorApp) {
  CursorPaths p;
  p.configDirectory = home + "/.cursor";
  p.hooksFile = home + "/.cursor/hooks.json";
  p.mcpFile = home + "/.cursor/mcp.json";
  p.receiptFile = engine::Instance::supportRoot(dataHome) + "/Connectors/cursor.json";
  p.workspaceStorageDirectory = configHome + "/Cursor/User/workspaceStorage";
  p.claudeSettingsFile = home + "/.claude/settings.json";
  p.cursorApp = std::move(cursorApp);
  p.hookBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-hook";
  p.mcpBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-mcp";
  return p;
}

std::string CursorPaths::hookCommand() const { return ShellWord::quoted(hookBinary) + " --harness " + harness; }

}  // namespace quorvan::connectors
