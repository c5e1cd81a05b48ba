// CursorConnector: the connector for Cursor (the editor's agent, its agent view and
// the terminal agent). It wires two entries into ~/.cursor/hooks.json and the MCP
// entry into ~/.cursor/mcp.json, writing both files as one transaction with backups
// and keeping the receipt (with the Cursor version the wiring was proven against). A
// hooks file of another configuration version is never written; a file that exists
// but cannot be read refuses the verb. It warns when Cursor was updated since, and
// when Claude Code's settings hold a product hook that Cursor also runs. Nothing is
// kept between calls; safe from any thread; verbs block on I/O.
#pragma once

#include <functional>
#include <string>

#include "QuorvanConnectors/Cursor/CursorHook.h"
#include "QuorvanConnectors/Cursor/CursorMCP.h"
#include "QuorvanConnectors/Cursor/CursorPaths.h"
#include "QuorvanConnectors/FileConnector.h"

namespace quorvan::connectors {

class CursorConnector final : public FileConnector {
 public:
  explicit CursorConnector(CursorPaths paths, std::function<TimePoint()> now = {},
                           std::function<void()> beforeRename = {});

  const ConnectorIdentity& identity() const override;
  ScanReport scan() const override;
  ProjectReport projects() const override;
  MemoryFileReport memoryFiles() const override;
  bool staleOwnWiring() const override;
  const std::string& receiptPath() const override { return paths_.receiptFile; }

  const CursorPaths& paths() const { return paths_; }
  // "a", "a and b", "a, b and c".
  static std::string list(const std::vector<std::string>& items);

 private:
  std::vector<Observation> warnings() const;
  ConnectorOutcome installOnce(Attempt& attempt) const override;
  ConnectorOutcome removeOnce(Attempt& attempt) const override;

  CursorPaths paths_;
  CursorHook hook_;
  CursorMCP mcp_;
};

}  // namespace quorvan::connectors
