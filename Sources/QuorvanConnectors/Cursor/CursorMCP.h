// CursorMCP: the product's entry "quorvan" under "mcpServers" in ~/.cursor/mcp.json,
// which starts quorvan-mcp over stdio. Judges it, puts it in and takes it out; every
// other byte stays. Pure; safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanConnectors/ConfigFile/JSONEdit.h"
#include "QuorvanConnectors/Connector.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/Cursor/CursorPaths.h"

namespace quorvan::connectors {

class CursorMCP {
 public:
  static const std::string& seed();
  explicit CursorMCP(CursorPaths paths) : paths_(std::move(paths)) {}

  BlockFinding find(const std::optional<std::string>& bytes) const;
  std::optional<std::string> unreadableReason(const std::string& bytes) const;
  std::pair<std::string, std::set<Created>> installed(const std::string& bytes) const;
  std::pair<std::string, std::vector<std::string>> removed(const std::string& bytes,
                                                           const std::set<Created>& created) const;
  JSONLiteral entry() const;

 private:
  CursorPaths paths_;
};

}  // namespace quorvan::connectors
