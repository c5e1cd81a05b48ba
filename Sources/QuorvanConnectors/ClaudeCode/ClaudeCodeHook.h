// ClaudeCodeHook: the product's four entries in Claude Code's settings file: three on
// UserPromptSubmit sharing one group (slots rules, index, recall) and one on
// PreToolUse in a group of its own whose matcher names the product's MCP tools (slot
// pretool). It finds them among whatever else the file holds, judges them for a scan,
// rewrites them into the one shape this build writes and removes them again with the
// containers the product created (as the receipt says). Bytes in, bytes or a verdict
// out, through the layout-keeping editor: every byte that is not the product's stays.
// Only the scan's drift check looks at the disk. Safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanConnectors/ClaudeCode/ClaudeCodePaths.h"
#include "QuorvanConnectors/ConfigFile/JSONEdit.h"
#include "QuorvanConnectors/Connector.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/HookCommand.h"

namespace quorvan::connectors {

class ClaudeCodeHook {
 public:
  struct Site {
    std::string event;
    std::size_t group = 0;
    std::size_t entry = 0;
    std::string command;
    HookOwnership tier = HookOwnership::current;
    friend bool operator==(const Site&, const Site&) = default;
  };

  static constexpr const char* preToolMatcher = "mcp__quorvan__.*";

  explicit ClaudeCodeHook(ClaudeCodePaths paths) : paths_(std::move(paths)) {}

  BlockFinding find(const std::optional<std::string>& bytes) const;
  // Throws JSONTextError or JSONEditError.
  std::pair<std::string, std::set<Created>> installed(const std::string& bytes) const;
  std::pair<std::string, std::vector<std::string>> removed(const std::string& bytes,
                                                           const std::set<Created>& created) const;
  std::vector<Site> sites(const JSONNode& root) const;
  std::optional<std::string> unreadableReason(const std::string& bytes) const;

  JSONLiteral entry(const std::string& command) const;
  std::vector<JSONLiteral> entries() const;
  JSONLiteral promptGroup() const;
  JSONLiteral preToolGroup() const;

  bool isExactPreTool(const Site& site, const JSONNode& root, const std::string& bytes) const;
  bool converged(const std::vector<Site>& sites, const JSONNode& root, const std::string& bytes) const;
  static bool isPreToolCommand(const std::string& command);

 private:
  std::string discard(const Site& site, const std::string& bytes) const;
  std::string installedSlots(const std::string& bytes, std::set<Created>& created) const;
  std::string installedPreTool(const std::string& bytes, std::set<Created>& created) const;

  ClaudeCodePaths paths_;
};

}  // namespace quorvan::connectors
