// CursorHook: the product's two entries in Cursor's ~/.cursor/hooks.json: the prompt
// entry under beforeSubmitPrompt and the pre-tool entry (with its matcher and timeout)
// under preToolUse. It judges the file, puts the entries in (in place, listing the
// user's members a replacement drops), and takes them out with the containers the
// receipt says the product made. Only hooks configuration version 1 is written. Bytes
// in, bytes out through the layout-keeping JSON editor; pure, any thread.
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
#include "QuorvanConnectors/HookCommand.h"

namespace quorvan::connectors {

struct CursorHookSite {
  std::string event;
  std::size_t index = 0;
  std::string command;
  HookOwnership tier = HookOwnership::current;
  friend bool operator==(const CursorHookSite&, const CursorHookSite&) = default;
};

// unstated: no "version"; one: exactly the number 1; other: its raw JSON text.
struct CursorHooksVersion {
  enum class Kind { unstated, one, other } kind = Kind::unstated;
  std::string text;
};

class CursorHookError : public Error {
 public:
  explicit CursorHookError(const std::string& version)
      : Error("this file states hooks configuration version " + version + ", which this build has not read") {}
};

class CursorHook {
 public:
  struct Installed {
    std::string bytes;
    std::set<Created> created;
    std::vector<std::string> replaced;
  };
  static const std::string& seed();

  explicit CursorHook(CursorPaths paths) : paths_(std::move(paths)) {}

  BlockFinding find(const std::optional<std::string>& bytes) const;
  std::optional<std::string> unreadableReason(const std::string& bytes) const;
  static CursorHooksVersion version(const JSONNode& root, const std::string& bytes);
  std::vector<CursorHookSite> sites(const JSONNode& root) const;
  bool converged(const std::vector<CursorHookSite>& sites, const JSONNode& root, const std::string& bytes) const;
  Installed installed(const std::string& bytes) const;
  std::pair<std::string, std::vector<std::string>> removed(const std::string& bytes,
                                                           const std::set<Created>& created) const;
  static bool isSeedResidue(const std::string& bytes);
  static bool isPreTool(const std::string& command);
  JSONLiteral entry() const;
  JSONLiteral preToolEntry() const;

 private:
  void put(const JSONLiteral& literal, const std::vector<std::string>& ownKeys, const std::string& event,
           Created array, Installed& into) const;
  CursorPaths paths_;
};

}  // namespace quorvan::connectors
