// EncryptedRecallServeStore: the recall serve log over `recall_serve` and
// `recall_open_miss` in the truth database.
//
// Logging must never hold up a reply to an agent, so writes are queued on one serial
// lane shared by the whole process and return at once; the reads (and the "now"
// stamp) run on the same lane while the caller waits, so they see every write queued
// before them. nowOpened reads the pool directly. A failed queued write is traced on
// the "store" channel and dropped. Work running on the lane must never call an
// operation that waits on the lane. Thread-safe.
#pragma once

#include <memory>

#include "QuorvanEngine/Recall/RecallServeStore.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::store {

class EncryptedRecallServeStore final : public engine::RecallServeStore {
 public:
  explicit EncryptedRecallServeStore(std::shared_ptr<sql::DatabaseWriter> data) : data_(std::move(data)) {}

  void serve(const std::optional<std::string>& session, const std::optional<std::string>& scope,
             const std::vector<std::string>& ids, const std::optional<std::vector<std::string>>& foundBy,
             engine::Instant now) override;
  void stampOpened(const std::string& id, const std::string& session, const std::optional<std::string>& subagent,
                   engine::Instant now) override;
  engine::RecallTotals totals(std::optional<engine::Instant> since) override;
  std::map<std::string, engine::RecallFoundByTotals> foundByTotals(std::optional<engine::Instant> since) override;
  std::vector<engine::RecallServeRow> serves() override;
  void serveNow(const std::optional<std::string>& session, const std::optional<std::string>& scope, const std::string& kind,
                const std::string& id, engine::Instant now) override;
  void stampNowOpened(const std::string& key, const std::string& session, const std::optional<std::string>& subagent,
                      engine::Instant now) override;
  std::set<std::string> nowOpened(const std::string& session) override;
  engine::RecallNowTotals nowTotals(std::optional<engine::Instant> since) override;

  // Waits until every piece of work queued on the lane so far has run.
  static void drain();

 private:
  std::shared_ptr<sql::DatabaseWriter> data_;
};

}  // namespace quorvan::store
