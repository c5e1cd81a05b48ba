// StoreModRunLog: the run ledger kept in the encrypted store's `mod_run` table. Appends
// one row per run, its report cut to the kept bound, and prunes in the same write: the
// reports of older runs beyond a byte budget, and the oldest runs beyond a count (never a
// lane's last run or last success). Reads the newest rows, each report cut to what can be
// shown, one run's report whole (by the run's number), and the per-lane last END times with the aggregation done in SQL. Database errors are thrown unchanged. Safe
// from any thread (the store's pool serialises the writes).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "QuorvanWire/ContractRepliesText.h"
#include "QuorvanRules/Runtime/ModRegistry.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::daemon {

class StoreModRunLog final : public rules::ModRunLog {
 public:
  explicit StoreModRunLog(std::shared_ptr<sql::DatabaseWriter> db) : db_(std::move(db)) {}
  void recordRun(const rules::ModRunRow& row) override;
  std::vector<rules::ModRunRow> recentRuns(const std::optional<std::string>& mod, std::int64_t limit) override;
  rules::BankedReport fullReport(std::int64_t run) override;
  std::map<rules::ModLaneID, engine::Instant> lastSuccessByLane() override;
  std::map<rules::ModLaneID, engine::Instant> lastRunByLane() override;
  // Reads every run as the board would (reports aside) and names in health each one it
  // cannot read, so a damaged run is counted from the daemon's start, not first when
  // the board is opened. How many were named.
  std::int64_t noteUnreadableRuns();

  // All the reports kept together take at most this many bytes.
  static constexpr std::size_t reportBudget = 4 << 20;
  static constexpr std::size_t runsKept = 1000;
  // Ends a report a read cut short: the words the board ends any cut report with, which
  // the Memories window knows to say the run's receipt holds the rest.
  static constexpr std::string_view reportCutShort = wire::replytext::reportTruncated;

 private:
  static void prune(sql::Connection& c);
  std::shared_ptr<sql::DatabaseWriter> db_;
};

}  // namespace quorvan::daemon
