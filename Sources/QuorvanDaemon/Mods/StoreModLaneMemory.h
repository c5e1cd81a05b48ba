// StoreModLaneMemory: what event lanes owe across a restart, kept in the encrypted store's
// `mod_lane` table, one row per lane. Database errors are thrown unchanged (the scheduler
// logs them and goes on). Safe from any thread (the store's pool serialises the writes).
#pragma once

#include <memory>

#include "QuorvanRules/Runtime/ModLaneMemory.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::daemon {

class StoreModLaneMemory final : public rules::ModLaneMemory {
 public:
  explicit StoreModLaneMemory(std::shared_ptr<sql::DatabaseWriter> db) : db_(std::move(db)) {}
  std::map<rules::ModLaneID, rules::ModLaneMemo> load() override;
  void save(const rules::ModLaneID& lane, const rules::ModLaneMemo& memo) override;
  void forget(const rules::ModLaneID& lane) override;

 private:
  std::shared_ptr<sql::DatabaseWriter> db_;
};

}  // namespace quorvan::daemon
