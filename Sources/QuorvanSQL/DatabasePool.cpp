#include "QuorvanSQL/DatabasePool.h"

#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::sql {

DatabasePool::DatabasePool(std::string path, Configuration config)
    : path_(std::move(path)), config_(std::move(config)) {
  if (config_.maximumReaderCount < 1) config_.maximumReaderCount = 1;
  if (config_.passphrase && path_) derived_ = DerivedKey::forFile(*path_, *config_.passphrase);
  writer_ = openPrepared(path_, config_, OpenFlags{false, true}, derivedKey());
  auto mode = writer_->scalar<std::string>("PRAGMA journal_mode = WAL");
  if (!mode || *mode != "wal") {
    throw SQLError(1, 1, "could not switch the database to WAL journal mode (got " + mode.value_or("nothing") + ")",
                   "PRAGMA journal_mode = WAL");
  }
}

DatabasePool::~DatabasePool() {
  {
    std::lock_guard guard(readersLock_);
    idle_.clear();  // readers close first; the writer's close then checkpoints the log
  }
  writer_.reset();
}

int DatabasePool::readerCount() const {
  std::lock_guard guard(readersLock_);
  return opened_;
}

void DatabasePool::runWrite(const std::function<void(Connection&)>& body, bool transaction) {
  const auto self = std::this_thread::get_id();
  if (writerOwner_.load() == self) {
    if (transaction)
      writer_->transaction([&](Connection& c) { body(c); });
    else
      body(*writer_);
    return;
  }
  std::lock_guard guard(writeLock_);
  writerOwner_.store(self);
  struct Clear {
    std::atomic<std::thread::id>& o;
    ~Clear() { o.store(std::thread::id{}); }
  } clear{writerOwner_};
  struct Renew {
    DatabasePool& pool;
    ~Renew() {
      if (!pool.writer_->isDamaged()) return;
      // The same for the writer: reopen it; keep the old one only if that fails.
      try {
        pool.writer_ = openPrepared(*pool.path_, pool.config_, OpenFlags{false, false}, pool.derivedKey());
      } catch (...) {
      }
    }
  } renew{*this};
  if (transaction)
    writer_->transaction([&](Connection& c) { body(c); }, TransactionKind::immediate);
  else
    body(*writer_);
}

void DatabasePool::runRead(const std::function<void(Connection&)>& body, bool transaction) {
  if (writerOwner_.load() == std::this_thread::get_id()) {
    // A read from inside a write sees that write's own changes, on the writer.
    if (transaction && !writer_->inTransaction())
      writer_->transaction([&](Connection& c) { body(c); }, TransactionKind::deferred);
    else
      body(*writer_);
    return;
  }

  std::unique_ptr<Connection> reader;
  {
    std::unique_lock guard(readersLock_);
    readerFreed_.wait(guard, [&] { return !idle_.empty() || opened_ < config_.maximumReaderCount; });
    if (!idle_.empty()) {
      reader = std::move(idle_.back());
      idle_.pop_back();
    } else {
      ++opened_;  // reserve the slot, open outside the lock
    }
  }
  if (!reader) {
    try {
      reader = openPrepared(path_, config_, OpenFlags{true, false}, derivedKey());
    } catch (...) {
      std::lock_guard guard(readersLock_);
      --opened_;
      readerFreed_.notify_one();
      throw;
    }
  }
  struct GiveBack {
    DatabasePool& pool;
    std::unique_ptr<Connection>& conn;
    ~GiveBack() {
      std::lock_guard guard(pool.readersLock_);
      // A reader that met a damaged page or an I/O failure can keep the engine's
      // error stuck on it; close it and let the next read open a fresh one.
      if (conn->isDamaged()) {
        conn.reset();
        --pool.opened_;
      } else {
        pool.idle_.push_back(std::move(conn));
      }
      pool.readerFreed_.notify_one();
    }
  } giveBack{*this, reader};
  if (transaction)
    reader->transaction([&](Connection& c) { body(c); }, TransactionKind::deferred);
  else
    body(*reader);
}

}  // namespace quorvan::sql
