// CodexHookIdentity: what Codex hashes for one command hook before it agrees to run
// it. Codex records the hash in config.toml as the hook's trusted hash; a hash built
// any other way does not match and Codex silently skips the hook. The canonical text
// is compact JSON of the prompt event and the one hook with its keys in byte order,
// quoted the way Codex quotes (only ", \ and control characters escaped); the hash is
// "sha256:" and the lower-case hex SHA-256 of those UTF-8 bytes. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::connectors {

struct CodexHookIdentity {
  std::string command;
  std::optional<std::string> statusMessage;
  std::int64_t timeout = 600;
  std::optional<std::string> matcher;
  bool isAsync = false;
  std::optional<std::int64_t> additionalContextLimit;

  friend bool operator==(const CodexHookIdentity&, const CodexHookIdentity&) = default;

  std::string canonicalJSON() const;
  std::string trustedHash() const;
  // The entries earlier releases wrote: python3 running one of three scripts.
  static std::vector<CodexHookIdentity> legacyIdentities(const std::string& scriptsDirectory, std::int64_t timeout);
};

}  // namespace quorvan::connectors
