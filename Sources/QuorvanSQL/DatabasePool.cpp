#include "QuorvanSQL/DatabasePool.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "QuorvanSQL/DatabaseQueue.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::sql {

bool DatabasePool::stillAtPath() const {
  if (!path_ || !openedFile_) return true;
  return fileIdentity(*path_) == openedFile_;
}

DatabasePool::DatabasePool(std::string path, Configuration config)
    : path_(std::move(path)), config_(std::move(config)) {
  if (config_.maximumReaderCount < 1) config_.maximumReaderCount = 1;
  if (config_.passphrase && path_) derived_ = DerivedKey::forFile(*path_, *config_.passphrase);
  if (path_) logPath_ = *path_ + "-wal";
  writer_ = openPrepared(path_, config_, OpenFlags{false, true}, derivedKey());
  if (path_) openedFile_ = fileIdentity(*path_);
  auto mode = writer_->scalar<std::string>("PRAGMA journal_mode = WAL");
  if (!mode || *mode != "wal") {
    throw SQLError(1, 1, "could not switch the database to WAL journal mode (got " + mode.value_or("nothing") + ")",
                   "PRAGMA journal_mode = WAL");
  }
}

DatabasePool::~DatabasePool() {
  {
    std::lock_guard guard(readersLock_);
    idleSince_.clear();
    idle_.clear();  // readers close first; the writer's close then checkpoints the log
  }
  writer_.reset();
}

int DatabasePool::readerCount() const {
  std::lock_guard guard(readersLock_);
  return opened_;
}

namespace {

std::int64_t cacheBytes(const Connection& c) {
  int used = 0, highest = 0;
  sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return used;
}

}  // namespace

static double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t DatabasePool::writerCacheBytes() {
  std::lock_guard guard(writeLock_);
  return cacheBytes(*writer_);
}

bool DatabasePool::releaseQuietWriter() {
  if (config_.writerIdleReleaseSeconds <= 0 || !writerHoldsPages_.load()) return false;
  if (steadyNow() - lastWrite_.load() < config_.writerIdleReleaseSeconds) return false;
  // Never waits: a write under way keeps its pages, and the next read looks again.
  std::unique_lock guard(writeLock_, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  const std::int64_t held = cacheBytes(*writer_);
  sqlite3_db_release_memory(writer_->handle());
  writerHoldsPages_.store(false);
  return held - cacheBytes(*writer_) >= (1 << 20);
}

bool DatabasePool::keepLightWriterPages(double now) {
  if (config_.writerKeptKiB <= 0 || config_.writerIdleReleaseSeconds <= 0) return false;
  if (spanStart_ < 0) {  // the first span begins as the first write ends
    spanStart_ = now;
    spanBusy_ = 0;
    return false;
  }
  const double span = now - spanStart_;
  if (span < config_.writerIdleReleaseSeconds) return false;
  const bool light = spanBusy_ < span / 10;
  spanStart_ = now;
  spanBusy_ = 0;
  const std::int64_t kept = std::int64_t{config_.writerKeptKiB} * 1024;
  const std::int64_t held = cacheBytes(*writer_);
  if (!light || held <= kept || writer_->inTransaction() || writer_->isDamaged()) return false;
  // A smaller cache size makes the engine free the pages used least lately beyond it at
  // once; the full size back lets the next burst fill the cache again.
  const auto size = writer_->scalar<std::int64_t>("PRAGMA cache_size");
  if (!size) return false;
  writer_->execute("PRAGMA cache_size = -" + std::to_string(config_.writerKeptKiB));
  writer_->execute("PRAGMA cache_size = " + std::to_string(*size));
  return held - cacheBytes(*writer_) >= (1 << 20);
}

std::int64_t DatabasePool::idleReaderCacheBytes() const {
  std::lock_guard guard(readersLock_);
  std::int64_t total = 0;
  for (const auto& r : idle_) total += cacheBytes(*r);
  return total;
}

bool DatabasePool::holdPageBudget() {
  if (config_.readerPageBudgetKiB <= 0) return false;
  const std::int64_t budget = std::int64_t{config_.readerPageBudgetKiB} * 1024;
  std::int64_t total = 0;
  for (const auto& r : idle_) total += cacheBytes(*r);
  // The readers handed back longest ago first: the next read takes the last one back.
  // A reader handed back only lately keeps its pages until it has been idle a while.
  const double now = steadyNow();
  std::int64_t released = 0;
  for (std::size_t i = 0; total > budget && i + 1 < idle_.size(); ++i) {
    if (now - idleSince_[i] < config_.readerIdleReleaseSeconds) break;
    const std::int64_t held = cacheBytes(*idle_[i]);
    if (held == 0) continue;
    sqlite3_db_release_memory(idle_[i]->handle());
    const std::int64_t left = cacheBytes(*idle_[i]);
    total -= held - left;
    released += held - left;
  }
  return released >= (1 << 20);
}

void DatabasePool::foldLogBySize() {
  if (config_.logFoldBytes <= 0 || logPath_.empty() || writer_->inTransaction() || writer_->isDamaged()) return;
  struct stat log {};
  if (::stat(logPath_.c_str(), &log) != 0 || log.st_size < config_.logFoldBytes) return;
  const double now = steadyNow();
  if (now - lastFoldBySize_ < config_.logFoldEverySeconds) return;
  lastFoldBySize_ = now;
  // A fold whole waits for readers still on an older snapshot: briefly, so that the
  // write behind this one is not held up; a later write tries again.
  sqlite3* db = writer_->handle();
  sqlite3_busy_timeout(db, config_.logFoldWaitMilliseconds);
  int frames = 0, folded = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &folded);
  writer_->setBusyTimeout(config_.busyTimeoutSeconds.value_or(0));
  if (rc == SQLITE_OK) ++foldsBySize_;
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
  bool released = false;
  {
    std::lock_guard guard(writeLock_);
    writerOwner_.store(self);
    struct Clear {
      std::atomic<std::thread::id>& o;
      ~Clear() { o.store(std::thread::id{}); }
    } clear{writerOwner_};
    struct Renew {
      DatabasePool& pool;
      // Whether the writer is whole, or was renewed whole over the store's own file.
      bool now() {
        if (!pool.writer_->isDamaged()) return true;
        // Opened by the path, a writer renewed once the store's file was removed or
        // another put in its place (a backup put back) would write into that file: the
        // damaged writer is kept, and what it is asked to write is refused.
        if (!pool.stillAtPath()) return false;
        // The same for the writer: reopen it; keep the old one only if that fails.
        try {
          auto renewed = openPrepared(*pool.path_, pool.config_, OpenFlags{false, false}, pool.derivedKey());
          if (!pool.stillAtPath()) {
            // Put in place as it opened: left unread, and never folded into as it closes.
            sqlite3_db_config(renewed->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            return false;
          }
          pool.writer_ = std::move(renewed);
        } catch (...) {
        }
        return true;
      }
      ~Renew() { (void)now(); }
    } renew{*this};
    // A writer left damaged while the disk still failed is renewed before it is used
    // again, so the first write after the disk recovers is kept.
    if (!renew.now())
      throw SQLError(SQLITE_CANTOPEN, SQLITE_CANTOPEN,
                     "the store's file " + *path_ + " was removed or another put in its place since it was opened; "
                     "nothing is written");
    const double start = steadyNow();
    if (transaction)
      writer_->transaction([&](Connection& c) { body(c); }, TransactionKind::immediate);
    else
      body(*writer_);
    foldLogBySize();
    const double end = steadyNow();
    spanBusy_ += end - start;
    lastWrite_.store(end);
    writerHoldsPages_.store(true);
    try {
      released = keepLightWriterPages(end);
    } catch (...) {
      // The write is committed; a cache left at its size costs memory only.
    }
  }
  // The released pages went back to the allocator; its free pages go back to the system.
  if (released) ::malloc_trim(0);
}

namespace {
thread_local int readLane = 0;
}  // namespace

DatabasePool::ReadLane::ReadLane(int lane) : previous_(readLane) {
  readLane = lane >= 1 && lane <= maxReadLanes ? lane : 0;
}

DatabasePool::ReadLane::~ReadLane() { readLane = previous_; }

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
  const int lane = readLane;
  {
    std::unique_lock guard(readersLock_);
    readerFreed_.wait(guard, [&] { return !idle_.empty() || opened_ < config_.maximumReaderCount; });
    if (!idle_.empty()) {
      // The lane's own reader when it is idle, else the one handed back last.
      std::size_t at = idle_.size() - 1;
      if (lane > 0) {
        for (std::size_t i = 0; i < idle_.size(); ++i) {
          if (idle_[i].get() == laneReader_[static_cast<std::size_t>(lane)]) at = i;
        }
      }
      reader = std::move(idle_[at]);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(at));
      idleSince_.erase(idleSince_.begin() + static_cast<std::ptrdiff_t>(at));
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
    int lane;
    ~GiveBack() {
      bool released = false;
      {
        std::lock_guard guard(pool.readersLock_);
        // A reader that met a damaged page or an I/O failure can keep the engine's
        // error stuck on it; close it and let the next read open a fresh one.
        if (conn->isDamaged()) {
          conn.reset();
          --pool.opened_;
        } else {
          if (lane > 0) pool.laneReader_[static_cast<std::size_t>(lane)] = conn.get();
          pool.idle_.push_back(std::move(conn));
          pool.idleSince_.push_back(steadyNow());
          released = pool.holdPageBudget();
        }
        pool.readerFreed_.notify_one();
      }
      // The released pages went back to the allocator; hand its free memory back to
      // the system too, or the daemon's resident size would not show the release.
      if (pool.releaseQuietWriter()) released = true;
      if (released) ::malloc_trim(0);
    }
  } giveBack{*this, reader, lane};
  if (transaction)
    reader->transaction([&](Connection& c) { body(c); }, TransactionKind::deferred);
  else
    body(*reader);
}

}  // namespace quorvan::sql
