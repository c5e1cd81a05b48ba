// RecallServeStore: the ledger of the memory cards shown to agent sessions and of the
// ones the agents then opened, in two slots: "recall" (ranked cards of an answer,
// each with the lane that found it) and "now" (one card pushed beside a prompt).
// Implemented over the truth database by store::EncryptedRecallServeStore; the
// gateway's recall statistics read the totals back. serve, serveNow and the stamps
// never fail their caller (failures are traced); the reads throw.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct RecallServeRow {
  Instant servedAt;
  std::string slot;
  std::optional<std::string> session;
  std::optional<std::string> scope;
  std::int64_t pos = 0;
  std::string kind;
  std::string id;
  std::optional<Instant> openedAt;
  std::optional<std::string> foundBy;
  std::optional<std::string> openedBy;
  friend bool operator==(const RecallServeRow&, const RecallServeRow&) = default;
};

struct RecallTotals {
  std::int64_t shown = 0, distinct = 0, opened = 0, subagentOpened = 0, unknownOpened = 0, promptsWithCards = 0;
  std::optional<Instant> ledgerStart;
  friend bool operator==(const RecallTotals&, const RecallTotals&) = default;
};

struct RecallFoundByTotals {
  std::int64_t shown = 0, distinct = 0, opened = 0, subagentOpened = 0, unknownOpened = 0;
  friend bool operator==(const RecallFoundByTotals&, const RecallFoundByTotals&) = default;
};

struct RecallNowTotals {
  std::int64_t shown = 0, opened = 0, subagentOpened = 0, unknownOpened = 0;
  friend bool operator==(const RecallNowTotals&, const RecallNowTotals&) = default;
};

// The card kind logged for a card id: "memory" for "m:...", "chapter" for "ch:...",
// else "moment".
struct RecallKind {
  static std::string of(std::string_view id) {
    if (id.substr(0, 2) == "m:") return "memory";
    if (id.substr(0, 3) == "ch:") return "chapter";
    return "moment";
  }
};

// Who opened a card: the subagent's name, or "main" for the main agent.
struct RecallOpenedBy {
  static constexpr std::string_view main = "main";
  static std::string of(const std::optional<std::string>& subagent) { return subagent ? *subagent : std::string(main); }
};

class RecallServeStore {
 public:
  virtual ~RecallServeStore() = default;
  virtual void serve(const std::optional<std::string>& session, const std::optional<std::string>& scope,
                     const std::vector<std::string>& ids, const std::optional<std::vector<std::string>>& foundBy, Instant now) = 0;
  virtual void stampOpened(const std::string& id, const std::string& session, const std::optional<std::string>& subagent,
                           Instant now) = 0;
  virtual RecallTotals totals(std::optional<Instant> since) = 0;
  virtual std::map<std::string, RecallFoundByTotals> foundByTotals(std::optional<Instant> since) = 0;
  virtual std::vector<RecallServeRow> serves() = 0;
  virtual void serveNow(const std::optional<std::string>& session, const std::optional<std::string>& scope,
                        const std::string& kind, const std::string& id, Instant now) = 0;
  virtual void stampNowOpened(const std::string& key, const std::string& session, const std::optional<std::string>& subagent,
                              Instant now) = 0;
  virtual std::set<std::string> nowOpened(const std::string& session) = 0;
  virtual RecallNowTotals nowTotals(std::optional<Instant> since) = 0;
};

}  // namespace quorvan::engine
