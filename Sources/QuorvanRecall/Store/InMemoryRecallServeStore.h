// InMemoryRecallServeStore: the serve ledger (cards shown to agent sessions and the
// ones they opened) held in process memory, answering exactly as the encrypted
// store's ledger does from the same rows. Rows and misses only grow.
//
// One lock guards both arrays for the whole of every call; `cursorParent` is called
// under it (from the totals) and must not call back into the ledger.
#pragma once

#include <functional>
#include <mutex>

#include "QuorvanEngine/Recall/RecallServeStore.h"

namespace quorvan::recall {

class InMemoryRecallServeStore final : public engine::RecallServeStore {
 public:
  using CursorParent = std::function<std::optional<std::string>(const std::string& session)>;
  explicit InMemoryRecallServeStore(CursorParent cursorParent = nullptr) : cursorParent_(std::move(cursorParent)) {}

  void serve(const std::optional<std::string>& session, const std::optional<std::string>& scope,
             const std::vector<std::string>& ids, const std::optional<std::vector<std::string>>& foundBy,
             engine::Instant now) override;
  void stampOpened(const std::string& id, const std::string& session, const std::optional<std::string>& subagent,
                   engine::Instant now) override;
  engine::RecallTotals totals(std::optional<engine::Instant> since) override;
  std::map<std::string, engine::RecallFoundByTotals> foundByTotals(std::optional<engine::Instant> since) override;
  std::vector<engine::RecallServeRow> serves() override;
  void serveNow(const std::optional<std::string>& session, const std::optional<std::string>& scope,
                const std::string& kind, const std::string& id, engine::Instant now) override;
  void stampNowOpened(const std::string& key, const std::string& session, const std::optional<std::string>& subagent,
                      engine::Instant now) override;
  std::set<std::string> nowOpened(const std::string& session) override;
  engine::RecallNowTotals nowTotals(std::optional<engine::Instant> since) override;

 private:
  struct Miss {
    engine::Instant openedAt;
    std::string session;
    std::string id;
  };
  std::set<std::size_t> lateTargetsLocked() const;
  // Indices of "recall" rows served at or after `since`.
  std::vector<std::size_t> countedLocked(std::optional<engine::Instant> since) const;

  const CursorParent cursorParent_;
  mutable std::mutex lock_;  // guards rows_ and misses_
  std::vector<engine::RecallServeRow> rows_;
  std::vector<Miss> misses_;
};

}  // namespace quorvan::recall
