// ClaudeCodeConnector: the connector for Claude Code (the CLI and Claude Code in the
// desktop app). It wires two files: the hook entries in ~/.claude/settings.json and
// the MCP server entry in ~/.claude.json. Install and remove plan both files' new
// bytes first, then write them as one transaction with backups and keep the receipt
// of what the product created. A file that another program rewrote between the read
// and the commit is read and planned again (a few times), so its edit is never lost;
// a file that exists but cannot be read refuses the verb. Nothing is kept between
// calls; every verb reads the disk afresh. Safe from any thread; verbs block on I/O.
#pragma once

#include <functional>
#include <string>

#include "QuorvanConnectors/ClaudeCode/ClaudeCodeHook.h"
#include "QuorvanConnectors/ClaudeCode/ClaudeCodeMCP.h"
#include "QuorvanConnectors/ClaudeCode/ClaudeCodePaths.h"
#include "QuorvanConnectors/FileConnector.h"

namespace quorvan::connectors {

class ClaudeCodeConnector final : public FileConnector {
 public:
  // The user's folders and the running installation's root.
  ClaudeCodeConnector(const std::string& home, const std::string& dataHome, const std::string& installRoot);
  explicit ClaudeCodeConnector(ClaudeCodePaths paths, std::function<TimePoint()> now = {},
                               std::function<void()> beforeRename = {});

  const ConnectorIdentity& identity() const override;
  ScanReport scan() const override;
  ProjectReport projects() const override;
  MemoryFileReport memoryFiles() const override;
  bool staleOwnWiring() const override;
  const std::string& receiptPath() const override { return paths_.receiptFile; }

  const ClaudeCodePaths& paths() const { return paths_; }
  // The project path that a folder name under ~/.claude/projects stands for, asking
  // the disk to choose between readings of its dashes.
  static std::string decodeProjectPath(const std::string& name);

 private:
  ConnectorOutcome installOnce(Attempt& attempt) const override;
  ConnectorOutcome removeOnce(Attempt& attempt) const override;

  ClaudeCodePaths paths_;
  ClaudeCodeHook hook_;
  ClaudeCodeMCP mcp_;
};

}  // namespace quorvan::connectors
