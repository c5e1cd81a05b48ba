// CodexTrust: the trust records Codex keeps in config.toml, one table
// [hooks.state."<hooks file>:user_prompt_submit:<group>:<entry>"] per hook position,
// whose trusted_hash must equal the hash of the hook's identity or Codex does not run
// the hook. It judges the product's record, writes it, recognises the records earlier
// wiring of the product left behind and removes them. An `enabled = false` switch is
// the user's and is only ever read. Bytes and parsed documents in, bytes out; pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanConnectors/Codex/CodexHook.h"
#include "QuorvanConnectors/ConfigFile/TOMLText.h"

namespace quorvan::connectors {

struct CodexTrustSlot {
  std::string key;
  std::string hooksPath;
  std::string event;
  std::int64_t group = 0;
  std::int64_t index = 0;
  friend bool operator==(const CodexTrustSlot&, const CodexTrustSlot&) = default;
  static std::optional<CodexTrustSlot> parse(const std::string& key);
};

class CodexTrust {
 public:
  struct Judgement {
    std::vector<std::string> removable;
    std::vector<std::string> kept;
  };
  struct Installed {
    std::string bytes;
    std::set<Created> created;
    bool appendedTrailingNewline = false;
  };
  using LiveIndex = std::function<bool(std::int64_t group, std::int64_t index)>;

  explicit CodexTrust(CodexPaths paths) : paths_(std::move(paths)) {}

  BlockFinding find(const TOMLDocument* document, const std::optional<CodexHookSite>& site) const;
  Installed installed(const std::string& bytes, const TOMLDocument& document, const std::string& slot,
                      const std::string& hash) const;
  std::string removed(const std::string& bytes, const std::vector<std::string>& slots) const;
  static std::optional<std::string> recordedHash(const TOMLDocument& document, const std::string& slot);
  static bool isSwitchedOff(const TOMLDocument& document, const std::string& slot);
  std::vector<CodexTrustSlot> slots(const TOMLDocument& document) const;
  static std::set<std::string> knownHashes(const CodexHookIdentity& current, const std::vector<CodexHookSite>& sites);
  Judgement judge(const TOMLDocument& document, const std::optional<std::string>& occupied,
                  const std::set<std::string>& receiptSlots, const std::set<std::string>& known,
                  const LiveIndex& liveIndex) const;
  static TOMLKey tableName(const std::string& slot) { return {"hooks", "state", slot}; }

 private:
  CodexPaths paths_;
};

}  // namespace quorvan::connectors
