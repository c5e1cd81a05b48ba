#include "QuorvanConnectors/OpenCode/OpenCodePaths.h"

#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/InstallLayout.h"

namespace quorvan::connectors {

OpenCodePaths OpenCodePaths::under(const std::string& home, const std::string& configHome, const std::string& dataHome,
                                   const std::string& installRoot) {
  OpenCodePaths p;
  p.configDirectory = configHome + "/opencode";
  p.configFile = p.configDirectory + "/opencode.json";
  p.pluginsDirectory = p.configDirectory + "/plugins";
  p.pluginFile = p.pluginsDirectory + "/quorvan.js";
  p.receiptFile = engine::Instance::supportRoot(dataHome) + "/Connectors/opencode.json";
  p.homeAgentsFile = home + "/AGENTS.md";
  p.dataDirectory = dataHome + "/opencode";
  p.hookBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-hook";
  p.mcpBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-mcp";
  return p;
}

}  // namespace quorvan::connectors
