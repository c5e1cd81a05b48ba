// CodexMCP: the product's MCP server table [mcp_servers.quorvan] in Codex's
// config.toml: command = the installed quorvan-mcp, args = []. It judges the table,
// tells the product's own table (this build's, another installation's, a development
// build's, or one the receipt says the product made) from one the user wrote by hand,
// and gives the reason the connector must not write (a hand-written table, or a
// sub-table under it that rewriting would orphan). Pure; safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanConnectors/Codex/CodexPaths.h"
#include "QuorvanConnectors/ConfigFile/TOMLText.h"
#include "QuorvanConnectors/Connector.h"
#include "QuorvanConnectors/ConnectorReceipt.h"

namespace quorvan::connectors {

class CodexMCP {
 public:
  enum class Ownership { ours, handWritten };
  struct Installed {
    std::string bytes;
    std::set<Created> created;
    bool appendedTrailingNewline = false;
    int commentsReplaced = 0;
  };
  static const TOMLKey& tableName();

  explicit CodexMCP(CodexPaths paths) : paths_(std::move(paths)) {}

  BlockFinding find(const TOMLDocument* document, bool createdByUs) const;
  Installed installed(const std::string& bytes, const TOMLDocument& document) const;
  std::optional<std::string> refusalReason(const TOMLDocument& document, bool createdByUs) const;
  Ownership ownership(const std::vector<TOMLEntry>& lines, bool createdByUs) const;
  bool matchesOurShape(const std::vector<TOMLEntry>& lines) const;
  static std::vector<TOMLTable> subTables(const TOMLDocument& document);
  static int interiorComments(const std::string& bytes, const TOMLTable& table);

 private:
  CodexPaths paths_;
};

}  // namespace quorvan::connectors
