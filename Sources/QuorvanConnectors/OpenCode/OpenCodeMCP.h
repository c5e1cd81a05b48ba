// OpenCodeMCP: the product's entry "quorvan" under "mcp" in OpenCode's opencode.json
// (JSON with comments): type "local", command [quorvan-mcp], enabled true. It judges
// the entry, refuses an entry someone wrote by hand or one of ours carrying what this
// build does not write, fills in an empty shell the user made, never flips the user's
// enabled switch, and takes the entry out again. Comments and layout outside the
// edited spans stay. Pure; safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "QuorvanConnectors/ConfigFile/JSONEdit.h"
#include "QuorvanConnectors/Connector.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/OpenCode/OpenCodePaths.h"

namespace quorvan::connectors {

class OpenCodeMCP {
 public:
  struct Ownership {
    enum class Kind { ours, handWritten, unfamiliar } kind = Kind::ours;
    std::string phrase;  // unfamiliar: reads after "the entry "
  };
  struct Installed {
    std::string bytes;
    std::set<Created> created;
    std::size_t commentsReplaced = 0;
  };
  static const std::string& seed();
  static const std::vector<std::string>& ourKeys();

  explicit OpenCodeMCP(OpenCodePaths paths) : paths_(std::move(paths)) {}

  BlockFinding find(const std::optional<std::string>& bytes, bool createdByUs) const;
  std::optional<std::string> refusalReason(const std::string& bytes, bool createdByUs) const;
  static bool isAdoptableShell(const std::string& bytes);
  Installed installed(const std::string& bytes) const;
  std::pair<std::string, std::vector<std::string>> removed(const std::string& bytes, const std::set<Created>& created,
                                                           const std::set<Adopted>& adopted) const;
  std::optional<std::string> unreadableReason(const std::string& bytes) const;
  Ownership ownership(const JSONNode& entry, const std::string& bytes, bool createdByUs) const;
  static std::optional<std::string> extras(const JSONNode& entry, const std::string& bytes);
  static std::optional<std::string> statedCommand(const JSONNode& entry);
  bool shapeMatches(const JSONNode& entry) const;
  static bool isSwitchedOff(const JSONNode& entry);
  JSONLiteral entry() const;

 private:
  OpenCodePaths paths_;
};

}  // namespace quorvan::connectors
