// DatabasePool: one writer and up to maximumReaderCount concurrent readers over
// one file in WAL journal mode.
//
// A keyed pool derives the page key from the passphrase once, when it opens, and keys
// the writer and every reader with that key: the derivation is deliberately slow, and
// repeating it per connection made each first read pay for it again.
//
// Writes are serialised on the writer (one at a time); readers are opened lazily
// with the read-only flag and reused, each read in its own deferred transaction, so
// a read sees the last committed state without waiting for a running write. When
// every reader is busy, a read waits for one to come back. Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QuorvanSQL/Configuration.h"
#include "QuorvanSQL/DatabaseWriter.h"
#include "QuorvanSQL/DerivedKey.h"
#include "QuorvanSQL/FileIdentity.h"

namespace quorvan::sql {

class DatabasePool final : public DatabaseWriter {
 public:
  // Opens the writer (creating the file) and switches the file to WAL.
  // Throws SQLError when the open, the preparation or the switch fails.
  DatabasePool(std::string path, Configuration config = {});
  ~DatabasePool() override;

  bool isReadOnly() const override { return false; }
  const std::optional<std::string>& path() const override { return path_; }
  int maximumReaderCount() const { return config_.maximumReaderCount; }
  // Reader connections opened so far (never more than maximumReaderCount).
  int readerCount() const;
  // Bytes of page cache the idle readers hold together.
  std::int64_t idleReaderCacheBytes() const;
  // Bytes of page cache the writer holds.
  std::int64_t writerCacheBytes();
  // Times the log was folded whole because it had grown past logFoldBytes.
  int logFoldsBySize() const { return foldsBySize_.load(); }

  // Reads made on this thread while one is alive prefer the idle reader that last served
  // the same `lane` (1 to maxReadLanes): a kind of read that walks the same large pages
  // time after time finds them in that reader's cache, instead of warming every reader's
  // cache in turn. Any idle reader serves when that one is busy.
  static constexpr int maxReadLanes = 4;
  class ReadLane {
   public:
    explicit ReadLane(int lane);
    ~ReadLane();
    ReadLane(const ReadLane&) = delete;
    ReadLane& operator=(const ReadLane&) = delete;

   private:
    int previous_;
  };

 protected:
  void runWrite(const std::function<void(Connection&)>& body, bool transaction) override;
  void runRead(const std::function<void(Connection&)>& body, bool transaction) override;

 private:
  std::optional<std::string> path_;
  Configuration config_;
  std::optional<DerivedKey> derived_;  // keyed pools: the page key, derived once
  const DerivedKey* derivedKey() const { return derived_ ? &*derived_ : nullptr; }

  // The file the writer opened (device, inode): a writer renewed by the path opens
  // whatever file bears it now, which after a backup is put back is not this store's.
  std::optional<FileIdentity> openedFile_;
  bool stillAtPath() const;
  std::mutex writeLock_;  // guards writer_ and serialises writes
  std::unique_ptr<Connection> writer_;
  std::atomic<std::thread::id> writerOwner_{};  // the thread inside a write, for re-entry

  // After a write (under writeLock_): folds the log whole when it is over its bound.
  void foldLogBySize();
  // Under readersLock_: releases idle readers' pages over readerPageBudgetKiB; true
  // when a megabyte or more went.
  bool holdPageBudget();
  std::string logPath_;
  double lastFoldBySize_ = -1e300;  // steady seconds; under writeLock_
  std::atomic<int> foldsBySize_{0};
  // When the last write ended (steady seconds), and whether the writer may still hold
  // pages cached since.
  std::atomic<double> lastWrite_{0};
  std::atomic<bool> writerHoldsPages_{false};
  // After a read: the writer's pages released once it has been quiet long enough; true
  // when a megabyte or more went.
  bool releaseQuietWriter();
  // After a write (under writeLock_): once per writerIdleReleaseSeconds, a writer that
  // wrote only lightly in that span keeps its writerKeptKiB of pages used most lately;
  // true when a megabyte or more went.
  bool keepLightWriterPages(double now);
  double spanStart_ = -1;  // steady seconds the writer's present span began at; under writeLock_
  double spanBusy_ = 0;    // seconds spent in writes in that span; under writeLock_

  mutable std::mutex readersLock_;  // guards idle_ and opened_
  std::condition_variable readerFreed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::vector<double> idleSince_;  // steady seconds each idle reader was handed back at
  // The reader each lane was last served by (compared, never followed: it may be gone).
  std::array<const Connection*, maxReadLanes + 1> laneReader_{};
  int opened_ = 0;
};

}  // namespace quorvan::sql
