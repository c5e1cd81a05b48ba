// Connectors: the one place that knows which agent connectors exist and in which order
// they are offered (Claude Code, Codex, Cursor, OpenCode), that builds the desktop-chat
// retirement, and that gives the MCP command line an agent's settings run. It builds
// fresh values on every call and reads or writes no file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QuorvanConnectors/ClaudeChat/ClaudeChatRetirement.h"
#include "QuorvanConnectors/Connector.h"

namespace quorvan::connectors::Connectors {

// Where the connectors look: the user's home, $XDG_CONFIG_HOME and $XDG_DATA_HOME
// (the product's support folder lives under the latter), the product's install root,
// and the folders holding desktop entries (where Cursor's installation is found).
struct Places {
  std::string home;
  std::string configHome;
  std::string dataHome;
  std::string installRoot;
  std::vector<std::string> applications;

  // From the environment: $HOME, the XDG folders with their defaults, and the
  // standard application folders; `installRoot` as given.
  static Places current(const std::string& installRoot);
};

std::vector<std::unique_ptr<Connector>> all(const Places& places);
std::vector<ClaudeChatRetirement> retirements(const Places& places, Profile profile,
                                              std::function<bool()> isClaudeRunning = {});
std::string mcpCommand(const std::string& installRoot);

}  // namespace quorvan::connectors::Connectors
