// EncryptedRecallServeStore: the recall serve log over `recall_serve` and
// `recall_open_miss` in the truth database.
//
// Logging must never hold up a reply to an agent, so writes are queued on a serial
// lane (ServeLogLane) and return at once; the reads (and the "now" stamp) run on the
// same lane while the caller waits, so they see every write queued before them.
// nowOpened reads the pool directly. A failed queued write is traced on the "store"
// channel and dropped. Work running on the lane must never call an operation that
// waits on the lane. Thread-safe.
//
// The lane belongs to the store that owns the database: every log object made over
// that store shares it, and the store drains it before a wipe and when it closes, so
// no queued write outlives its database or runs into a wiped one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "QuorvanEngine/Recall/RecallServeStore.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::store {

// One worker thread taking closures in order. Destroying the lane runs what is queued
// and joins the worker.
class ServeLogLane {
 public:
  ServeLogLane();
  ~ServeLogLane();
  ServeLogLane(const ServeLogLane&) = delete;
  ServeLogLane& operator=(const ServeLogLane&) = delete;

  void async(std::function<void()> work);
  // Runs `work` on the lane and waits for it (and for everything queued before it).
  void sync(const std::function<void()>& work);
  // Waits until everything queued so far has run.
  void drain();

 private:
  void run();
  std::mutex lock_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

class EncryptedRecallServeStore final : public engine::RecallServeStore {
 public:
  // Over `data`, queueing on `lane` (the owning store's); without one, on a lane of
  // its own that lives as long as the object.
  explicit EncryptedRecallServeStore(std::shared_ptr<sql::DatabaseWriter> data,
                                     std::shared_ptr<ServeLogLane> lane = nullptr);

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
  void drain();

 private:
  template <class F>
  auto onLane(F&& fn) -> decltype(fn());
  std::shared_ptr<sql::DatabaseWriter> data_;
  std::shared_ptr<ServeLogLane> lane_;
};

}  // namespace quorvan::store
