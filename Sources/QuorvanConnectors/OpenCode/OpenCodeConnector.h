// OpenCodeConnector: the connector for OpenCode (desktop app and terminal). It wires
// two files in ~/.config/opencode: the MCP entry in opencode.json (JSON with comments)
// and the generated plugin plugins/quorvan.js that runs the hook; both are written as
// one transaction with backups and the receipt records what was created or adopted.
// It refuses to write over a hand-written entry or someone else's quorvan.js, and to
// wire an OpenCode whose session store is still OpenCode 1's (that store is only ever
// read). Nothing is kept between calls; safe from any thread; verbs block on I/O.
#pragma once

#include <functional>
#include <string>

#include "QuorvanConnectors/FileConnector.h"
#include "QuorvanConnectors/OpenCode/OpenCodeMCP.h"
#include "QuorvanConnectors/OpenCode/OpenCodePaths.h"

namespace quorvan::connectors {

class OpenCodeConnector final : public FileConnector {
 public:
  explicit OpenCodeConnector(OpenCodePaths paths, std::function<TimePoint()> now = {},
                             std::function<void()> beforeRename = {});

  const ConnectorIdentity& identity() const override;
  ScanReport scan() const override;
  ProjectReport projects() const override;
  MemoryFileReport memoryFiles() const override;
  bool staleOwnWiring() const override;
  const std::string& receiptPath() const override { return paths_.receiptFile; }

  const OpenCodePaths& paths() const { return paths_; }

 private:
  ConnectorIdentity shownIdentity() const;
  BlockFinding pluginFinding(const std::optional<std::string>& bytes) const;
  ConnectorOutcome installOnce(Attempt& attempt) const override;
  ConnectorOutcome removeOnce(Attempt& attempt) const override;

  OpenCodePaths paths_;
  OpenCodeMCP mcp_;
};

}  // namespace quorvan::connectors
