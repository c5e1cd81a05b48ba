#include "QuorvanConnectors/Connectors.h"

#include <cstdlib>

#include "QuorvanConnectors/ClaudeCode/ClaudeCodeConnector.h"
#include "QuorvanConnectors/Codex/CodexConnector.h"
#include "QuorvanConnectors/Cursor/CursorConnector.h"
#include "QuorvanConnectors/Cursor/CursorVersion.h"
#include "QuorvanConnectors/OpenCode/OpenCodeConnector.h"
#include "QuorvanFoundations/InstallLayout.h"

namespace quorvan::connectors::Connectors {

namespace {
std::string env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : fallback;
}
}  // namespace

Places Places::current(const std::string& installRoot) {
  Places p;
  p.home = env("HOME", "/");
  p.configHome = env("XDG_CONFIG_HOME", p.home + "/.config");
  p.dataHome = env("XDG_DATA_HOME", p.home + "/.local/share");
  p.installRoot = installRoot;
  p.applications = {p.dataHome + "/applications", "/usr/local/share/applications", "/usr/share/applications"};
  return p;
}

std::vector<std::unique_ptr<Connector>> all(const Places& p) {
  std::vector<std::unique_ptr<Connector>> out;
  out.push_back(std::make_unique<ClaudeCodeConnector>(p.home, p.dataHome, p.installRoot));
  out.push_back(std::make_unique<CodexConnector>(p.home, p.dataHome, p.installRoot));
  out.push_back(std::make_unique<CursorConnector>(CursorPaths::under(
      p.home, p.configHome, p.dataHome, p.installRoot, CursorVersion::installation(p.applications))));
  out.push_back(std::make_unique<OpenCodeConnector>(
      OpenCodePaths::under(p.home, p.configHome, p.dataHome, p.installRoot)));
  return out;
}

std::vector<ClaudeChatRetirement> retirements(const Places& p, Profile profile, std::function<bool()> isClaudeRunning) {
  std::vector<ClaudeChatRetirement> out;
  out.emplace_back(ClaudeChatPaths::under(p.configHome, p.dataHome, p.installRoot), profile, std::move(isClaudeRunning));
  return out;
}

std::string mcpCommand(const std::string& installRoot) {
  return engine::InstallLayout::binDir(installRoot) + "/quorvan-mcp";
}

}  // namespace quorvan::connectors::Connectors
