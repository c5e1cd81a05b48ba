// StoreModRunLog: the run ledger kept in the encrypted store's `mod_run` table. Appends
// one row per run in one statement; reads the newest rows and the per-lane last END
// times with the aggregation done in SQL. Database errors are thrown unchanged. Safe
// from any thread (the store's pool serialises the writes).
#pragma once

#include <memory>

#include "QuorvanRules/Runtime/ModRegistry.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::daemon {

class StoreModRunLog final : public rules::ModRunLog {
 public:
  explicit StoreModRunLog(std::shared_ptr<sql::DatabaseWriter> db) : db_(std::move(db)) {}
  void recordRun(const rules::ModRunRow& row) override;
  std::vector<rules::ModRunRow> recentRuns(const std::optional<std::string>& mod, std::int64_t limit) override;
  std::map<rules::ModLaneID, engine::Instant> lastSuccessByLane() override;
  std::map<rules::ModLaneID, engine::Instant> lastRunByLane() override;

 private:
  std::shared_ptr<sql::DatabaseWriter> db_;
};

}  // namespace quorvan::daemon
