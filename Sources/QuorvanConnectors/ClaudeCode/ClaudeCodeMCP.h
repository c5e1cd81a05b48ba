// ClaudeCodeMCP: the product's one MCP server entry, "quorvan" under "mcpServers" in
// ~/.claude.json, a file Claude Code itself rewrites often and that can be several MB.
// Finds, judges, writes and removes that one member, keeping every other byte through
// the layout-keeping editor. Only the scan's drift check looks at the disk. Safe from
// any thread.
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

namespace quorvan::connectors {

class ClaudeCodeMCP {
 public:
  static constexpr const char* serverName = "quorvan";

  explicit ClaudeCodeMCP(ClaudeCodePaths paths) : paths_(std::move(paths)) {}

  JSONLiteral entry() const;
  // `scanned`, when given, receives the scan of the bytes when they scan, for
  // installed() to plan from without reading the file's bytes again.
  BlockFinding find(const std::optional<std::string>& bytes, std::optional<JSONScan>* scanned = nullptr) const;
  std::optional<std::string> unreadableReason(const std::string& bytes) const;
  // Throw JSONTextError or JSONEditError. `scanned`: what find() left for these very bytes.
  std::pair<std::string, std::set<Created>> installed(const std::string& bytes, const JSONScan* scanned = nullptr) const;
  std::pair<std::string, std::vector<std::string>> removed(const std::string& bytes,
                                                           const std::set<Created>& created) const;

 private:
  ClaudeCodePaths paths_;
};

}  // namespace quorvan::connectors
