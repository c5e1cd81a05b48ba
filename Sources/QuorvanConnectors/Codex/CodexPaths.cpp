#include "QuorvanConnectors/Codex/CodexPaths.h"

#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

CodexPaths CodexPaths::under(const std::string& home, const std::string& dataHome, const std::string& installRoot,
                             int hookTimeoutSeconds) {
  CodexPaths p;
  p.configDirectory = home + "/.codex";
  p.hooksFile = home + "/.codex/hooks.json";
  p.configFile = home + "/.codex/config.toml";
  p.receiptFile = engine::Instance::supportRoot(dataHome) + "/Connectors/codex.json";
  p.homeAgentsFile = home + "/AGENTS.md";
  p.hookBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-hook";
  p.mcpBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-mcp";
  p.hookTimeoutSeconds = hookTimeoutSeconds;
  return p;
}

std::string CodexPaths::hookCommand() const { return ShellWord::quoted(hookBinary) + " --harness " + harness; }

std::string CodexPaths::trustPath() const { return text::wellFormed(trustPathBytes()); }

std::string CodexPaths::slotKey(std::size_t group, std::size_t entry) const {
  return trustPath() + ":user_prompt_submit:" + std::to_string(group) + ":" + std::to_string(entry);
}

}  // namespace quorvan::connectors
