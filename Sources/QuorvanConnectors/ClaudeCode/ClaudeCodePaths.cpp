#include "QuorvanConnectors/ClaudeCode/ClaudeCodePaths.h"

#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/InstallLayout.h"

namespace quorvan::connectors {

ClaudeCodePaths ClaudeCodePaths::under(const std::string& home, const std::string& dataHome,
                                       const std::string& installRoot, int hookTimeoutSeconds) {
  ClaudeCodePaths p;
  p.configDirectory = home + "/.claude";
  p.settingsFile = home + "/.claude/settings.json";
  p.mcpFile = home + "/.claude.json";
  p.receiptFile = engine::Instance::supportRoot(dataHome) + "/Connectors/claude-code.json";
  p.hookBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-hook";
  p.mcpBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-mcp";
  p.hookTimeoutSeconds = hookTimeoutSeconds;
  return p;
}

std::string ClaudeCodePaths::hookCommand() const {
  return ShellWord::quoted(hookBinary) + " --harness " + harness;
}

std::vector<std::string> ClaudeCodePaths::hookCommands() const {
  const std::string base = hookCommand();
  return {base + " --slot rules", base + " --slot index", base + " --slot recall"};
}

std::string ClaudeCodePaths::preToolCommand() const { return hookCommand() + " --slot pretool"; }

std::vector<std::string> ClaudeCodePaths::allCommands() const {
  auto all = hookCommands();
  all.push_back(preToolCommand());
  return all;
}

}  // namespace quorvan::connectors
