// ClaudeChatRetirement: taking the product's old MCP server entries out of the Claude
// desktop app's configuration (~/.config/Claude/claude_desktop_config.json). The
// product no longer wires that app; this removes the entries of the running build's
// profile and nothing else, through the same backup-and-atomic-write transaction as
// every connector edit. It never runs while the desktop app runs (found under /proc),
// since that app rewrites its file and would undo or lose the change. No receipt: the
// entries are recognised by their command alone. Safe from any thread; blocks on I/O.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanConnectors/ConfigFile/JSONText.h"
#include "QuorvanConnectors/Connector.h"

namespace quorvan::connectors {

struct ClaudeChatPaths {
  std::string configDirectory;
  std::string configFile;
  std::string receiptFile;  // the old connector's receipt; neither read nor written
  std::string mcpBinary;

  // `configHome` is $XDG_CONFIG_HOME (default ~/.config); `dataHome` the support parent.
  static ClaudeChatPaths under(const std::string& configHome, const std::string& dataHome,
                               const std::string& installRoot);
  std::string mcpCommand() const { return mcpBinary; }
};

class ClaudeChatConfig {
 public:
  explicit ClaudeChatConfig(ClaudeChatPaths paths) : paths_(std::move(paths)) {}
  // The product's entries of the profile under the top-level "mcpServers", in file order.
  std::vector<const JSONMember*> ours(const JSONNode& root, Profile profile) const;
  std::optional<std::string> unreadableReason(const std::string& bytes, Profile profile) const;
  // The file without those entries, and their names; throws the scanner's or editor's error.
  std::pair<std::string, std::vector<std::string>> retired(const std::string& bytes, Profile profile) const;

 private:
  ClaudeChatPaths paths_;
};

class ClaudeChatRetirement {
 public:
  static constexpr const char* name = "Claude Chat retirement";

  ClaudeChatRetirement(ClaudeChatPaths paths, Profile profile, std::function<bool()> isClaudeRunning = {},
                       std::function<TimePoint()> now = {});

  ConnectorOutcome retire() const;
  const ClaudeChatPaths& paths() const { return paths_; }

  // Whether the Claude desktop app runs, from the processes under `proc`. The CLI,
  // also called "claude", does not count.
  static bool claudeIsRunning(const std::string& proc = "/proc");

 private:
  ClaudeChatPaths paths_;
  Profile profile_;
  std::function<bool()> isClaudeRunning_;
  std::function<TimePoint()> now_;
};

}  // namespace quorvan::connectors
