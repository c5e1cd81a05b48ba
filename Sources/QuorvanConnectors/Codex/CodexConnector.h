// CodexConnector: the connector for the Codex CLI. It wires Codex through three pieces
// in two of its files: the hook entry in ~/.codex/hooks.json, the trust record for that
// entry and the MCP server table in ~/.codex/config.toml. Install and remove plan both
// files' bytes in memory, check that every planned TOML text reads back, and write both
// as one transaction with backups; the receipt remembers what the product created and
// which trust record it wrote. A file that exists but cannot be read refuses the verb;
// a file rewritten by another program between read and commit is planned again.
// Nothing is kept between calls. Safe from any thread; verbs block on I/O.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "QuorvanConnectors/Codex/CodexHook.h"
#include "QuorvanConnectors/Codex/CodexMCP.h"
#include "QuorvanConnectors/Codex/CodexPaths.h"
#include "QuorvanConnectors/Codex/CodexTrust.h"
#include "QuorvanConnectors/FileConnector.h"

namespace quorvan::connectors {

class CodexConnector final : public FileConnector {
 public:
  CodexConnector(const std::string& home, const std::string& dataHome, const std::string& installRoot);
  explicit CodexConnector(CodexPaths paths, std::function<TimePoint()> now = {},
                          std::function<void()> beforeRename = {});

  const ConnectorIdentity& identity() const override;
  ScanReport scan() const override;
  ProjectReport projects() const override;
  MemoryFileReport memoryFiles() const override;
  bool staleOwnWiring() const override;
  const std::string& receiptPath() const override { return paths_.receiptFile; }

  const CodexPaths& paths() const { return paths_; }

 private:
  struct Files;
  Files read() const;
  std::vector<TOMLKey> ownedTables(const TOMLDocument& doc, const std::optional<CodexHookSite>& site,
                                   const std::set<std::string>& receiptSlots,
                                   const std::optional<std::string>& landing) const;
  std::optional<ConnectorOutcome> readingRefusal(const Files& f, const std::set<std::string>& receiptSlots,
                                                 const std::optional<std::string>& landing) const;
  ConnectorOutcome installOnce(Attempt& attempt) const override;
  ConnectorOutcome removeOnce(Attempt& attempt) const override;
  // How many bytes at the end of the config are the line break an install appended.
  static std::size_t appendedBreakLength(std::string_view text);

  CodexPaths paths_;
  CodexHook hook_;
  CodexTrust trust_;
  CodexMCP mcp_;
};

}  // namespace quorvan::connectors
