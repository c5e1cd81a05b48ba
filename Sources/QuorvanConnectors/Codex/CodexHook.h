// CodexHook: the product's one entry in Codex's hooks file, on the UserPromptSubmit
// event. It finds the product's entries among whatever the file holds, judges them for
// a scan, brings them to the one shape this build writes (in place, so the entry keeps
// the position its trust record is keyed by) and removes them with the containers the
// receipt says the product created. Bytes in, bytes out through the layout-keeping
// JSON editor; nothing here touches the disk. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanConnectors/Codex/CodexHookIdentity.h"
#include "QuorvanConnectors/Codex/CodexPaths.h"
#include "QuorvanConnectors/ConfigFile/JSONEdit.h"
#include "QuorvanConnectors/Connector.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/HookCommand.h"

namespace quorvan::connectors {

struct CodexHookSite {
  std::string event;
  std::size_t group = 0;
  std::size_t entry = 0;
  std::string command;
  std::optional<std::string> statusMessage;
  std::optional<std::int64_t> timeout;  // 600 when absent; none when not a whole number
  std::optional<std::string> matcher;
  bool isAsync = false;
  std::optional<std::int64_t> additionalContextLimit;
  HookOwnership tier = HookOwnership::current;
  friend bool operator==(const CodexHookSite&, const CodexHookSite&) = default;

  // None without a whole-number timeout.
  std::optional<CodexHookIdentity> identity() const;
};

class CodexHook {
 public:
  explicit CodexHook(CodexPaths paths) : paths_(std::move(paths)) {}

  BlockFinding find(const std::optional<std::string>& bytes) const;
  struct Installed {
    std::string bytes;
    std::set<Created> created;
    CodexHookSite site;
  };
  Installed installed(const std::string& bytes) const;
  std::pair<std::string, std::vector<std::string>> removed(const std::string& bytes,
                                                           const std::set<Created>& created) const;
  std::optional<std::string> unreadableReason(const std::string& bytes) const;
  std::vector<CodexHookSite> sites(const JSONNode& root, const std::string& bytes) const;
  // The sites of bytes that may be edited; empty for anything else.
  std::vector<CodexHookSite> sitesOf(const std::optional<std::string>& bytes) const;

  CodexHookIdentity identity() const;
  JSONLiteral entry() const;
  JSONLiteral group() const;
  static std::optional<std::int64_t> timeout(const JSONNode& entry, const std::string& bytes);
  static std::optional<std::int64_t> limit(const JSONNode& entry, const std::string& bytes);

 private:
  std::string discard(const CodexHookSite& victim, const std::string& bytes) const;
  CodexPaths paths_;
};

}  // namespace quorvan::connectors
