#include "QuorvanEngineStore/EncryptedQueue.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanEngineStore/StoreFiles.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::store {

namespace {

// Page cache of the truth writer, in KiB (the engine's default is 2 MiB). A browse
// apply or a batch of appends inserts postings at scattered places of large b-trees;
// with the default, most of the leaves it touches were evicted since the last write
// and are read and decrypted again. The cache fills only as pages are touched.
constexpr int truthWriterCacheKiB = 16384;

// Pages the truth writer keeps between bursts, in KiB. The capture's writes every few
// seconds touch the b-trees' upper pages and their newest leaves: a daemon at work held
// under 0.5 MB of pages in all its connections together. The rest of what a burst read
// is what it alone wanted (10,000 memories added through quorvan-mcp left about 7 MB of
// such pages in the writer, and the engine's default of 2 MiB kept a quarter of them);
// a page the capture wants again is read and decrypted once, in microseconds.
constexpr int truthWriterKeptKiB = 512;

// Log pages after which a commit of the truth writer copies the log back into the
// file (the engine's default is 1,000). The copy writes each page once however often
// the log holds it, and the pages a batch of appends touches (index leaves, the
// text tables' tails) are written again by every commit: at the default a batch of
// a thousand moments filled the log by itself and paid a full copy and its syncs.
// Every commit is still synced to the log before it returns; in a bulk write the log
// grows to about 40 MiB between copies (at other times the pool folds it by size).
constexpr int truthWriterCheckpointPages = 10000;

// Bytes the log file is cut back to once a copy has emptied it: a whole run between
// the engine's copies (10,000 pages of 4 KiB with their frame headers, about 41 MB,
// and the commit that crossed the line). A bulk write then writes its next batches
// over the log's own blocks; cut back to 4 MiB after every copy, the log grew anew
// through each run, and every commit's sync paid for the file's new blocks and size,
// a fifth of a bulk append's time. A quiet store still keeps no bulk-sized log: the
// pool folds a log past truthLogFoldBytes whole, to nothing, after a write.
constexpr std::int64_t truthWalKeptBytes = 48 * 1024 * 1024;

const char* caseText(EncryptedStoreError::Case c) {
  switch (c) {
    case EncryptedStoreError::Case::onDiskRequiresKey: return "onDiskRequiresKey";
    case EncryptedStoreError::Case::readDoorNeedsReadOnlyConnection: return "readDoorNeedsReadOnlyConnection";
  }
  return "onDiskRequiresKey";
}

sql::Configuration configuration(const std::optional<std::string>& passphrase, bool truth, bool readOnly,
                                 const std::shared_ptr<sql::KeyRing>& keys = nullptr) {
  sql::Configuration c;
  c.passphrase = passphrase;
  if (passphrase) c.keyRing = keys;
  c.readOnly = readOnly;
  if (truth) {
    c.busyTimeoutSeconds = EncryptedQueue::truthBusySeconds;
    c.maximumReaderCount = EncryptedQueue::truthReaderCount;
    c.readerPageBudgetKiB = EncryptedQueue::truthReaderPageBudgetKiB;
    c.readerIdleReleaseSeconds = EncryptedQueue::truthReaderIdleReleaseSeconds;
    c.logFoldBytes = EncryptedQueue::truthLogFoldBytes;
    // The writer's large cache serves bursts of writes; between them it goes back: all
    // of it once the writer is quiet, all but the pages the capture's light writes keep
    // touching while it runs (it writes every few seconds, so is never quiet for long).
    // Looked at every 10 s: 10,000 memories added through quorvan-mcp left about 9 MB of
    // pages in the writer, and with 30 s spans a span that began inside the burst was
    // still heavy, so those pages stayed a minute and more after it.
    c.writerIdleReleaseSeconds = 10;
    c.writerKeptKiB = truthWriterKeptKiB;
  }
  c.prepareDatabase = [truth](sql::Connection& db) {
    db.execute("PRAGMA foreign_keys = ON");
    if (truth) db.execute("PRAGMA synchronous = FULL");
    if (truth && sqlite3_db_readonly(db.handle(), "main") == 1) {
      db.execute("PRAGMA cache_size = -" + std::to_string(EncryptedQueue::truthReaderCacheKiB));
    } else if (truth) {
      // A new file is made able to give back the pages a large delete frees (the free
      // pages chore does it in small steps). Asked only of a file without tables: on one
      // that has them the setting waits for a rewrite whole, and asking opens a write.
      if (db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master").value_or(1) == 0)
        db.execute("PRAGMA auto_vacuum = INCREMENTAL");
      db.execute("PRAGMA cache_size = -" + std::to_string(truthWriterCacheKiB));
      db.execute("PRAGMA wal_autocheckpoint = " + std::to_string(truthWriterCheckpointPages));
      db.execute("PRAGMA journal_size_limit = " + std::to_string(truthWalKeptBytes));
    }
  };
  return c;
}

void bornPrivate(const std::string& path) { engine::PrivateFiles::createExclusive(path); }

[[noreturn]] void requiresKey() { throw EncryptedStoreError(EncryptedStoreError::Case::onDiskRequiresKey); }

}  // namespace

EncryptedStoreError::EncryptedStoreError(Case c) : quorvan::Error(caseText(c)), case_(c) {}

std::shared_ptr<sql::DatabasePool> EncryptedQueue::truthPool(const std::string& path,
                                                             const std::optional<std::string>& passphrase) {
  auto config = configuration(passphrase, true, false);
  bornPrivate(path);
  auto pool = std::make_shared<sql::DatabasePool>(path, config);
  // Whatever the switch to WAL did, the writer commits with full durability.
  pool->writeWithoutTransaction([](sql::Connection& db) { db.execute("PRAGMA synchronous = FULL"); });
  return pool;
}

std::shared_ptr<sql::DatabaseQueue> EncryptedQueue::queue(const std::optional<std::string>& path,
                                                          const std::optional<std::string>& passphrase,
                                                          const std::shared_ptr<sql::KeyRing>& keys) {
  if (path) bornPrivate(*path);
  return std::make_shared<sql::DatabaseQueue>(path, configuration(passphrase, false, false, keys));
}

std::shared_ptr<sql::DatabaseQueue> EncryptedQueue::openSide(const std::optional<std::string>& dir,
                                                             const std::string& stem, bool create, bool plaintextOnDisk,
                                                             const std::optional<std::string>& passphrase,
                                                             const std::function<void(sql::Connection&)>& schema,
                                                             const std::shared_ptr<sql::KeyRing>& keys) {
  std::optional<std::string> path;
  if (dir) {
    path = *dir + "/" + stem + ".db";
    if (!create && !StoreFiles::exists(*path)) return nullptr;
  } else if (!create) {
    return nullptr;
  }
  if (dir && !plaintextOnDisk && !passphrase) requiresKey();
  auto q = plaintextOnDisk ? queue(path, std::nullopt) : queue(path, passphrase, keys);
  q->write(schema);
  return q;
}

std::shared_ptr<sql::DatabaseQueue> EncryptedQueue::readOnlyQueue(const std::string& path,
                                                                  const std::optional<std::string>& passphrase,
                                                                  const std::shared_ptr<sql::KeyRing>& keys) {
  return std::make_shared<sql::DatabaseQueue>(path, configuration(passphrase, false, true, keys));
}

std::shared_ptr<sql::DatabaseQueue> EncryptedQueue::open(const std::optional<std::string>& path,
                                                         const std::optional<std::string>& passphrase,
                                                         const std::shared_ptr<sql::KeyRing>& keys) {
  if (path && !passphrase) requiresKey();
  return queue(path, passphrase, keys);
}

std::shared_ptr<sql::DatabaseQueue> EncryptedQueue::openReadOnly(const std::string& path,
                                                                 const std::optional<std::string>& passphrase,
                                                                 const std::shared_ptr<sql::KeyRing>& keys) {
  if (!passphrase) requiresKey();
  return readOnlyQueue(path, passphrase, keys);
}

std::shared_ptr<sql::DatabaseQueue> EncryptedQueue::openPlaintextOnDisk(const std::string& path) {
  return queue(path, std::nullopt);
}

std::shared_ptr<sql::DatabaseQueue> EncryptedQueue::openReadOnlyPlaintextOnDisk(const std::string& path) {
  return readOnlyQueue(path, std::nullopt);
}

bool EncryptedQueue::opensOnDisk(const std::string& path, const std::string& passphrase) noexcept {
  try {
    if (!StoreFiles::isRealFile(path)) return false;
    std::optional<std::int64_t> version;
    {
      // Read the file as it lies: a plain read-only open of a WAL file would create
      // -wal and -shm beside it, and the probe must change nothing in the store folder.
      auto config = configuration(passphrase, false, true);
      config.immutable = true;
      auto q = std::make_shared<sql::DatabaseQueue>(path, config);
      version = q->read([](sql::Connection& db) { return db.scalar<std::int64_t>("PRAGMA user_version"); });
    }
    return version.has_value();
  } catch (...) {
    return false;
  }
}

EncryptedQueue::DiskAnswer EncryptedQueue::answerOnDisk(const std::string& path, const std::string& passphrase) noexcept {
  using K = DiskAnswer::Kind;
  try {
    if (!StoreFiles::isRealFile(path)) return {};
    bool firstRead = true;
    try {
      // As the probe above reads it: as it lies, nothing created beside it.
      auto config = configuration(passphrase, false, true);
      config.immutable = true;
      auto q = std::make_shared<sql::DatabaseQueue>(path, config);
      q->read([](sql::Connection& db) { return db.scalar<std::int64_t>("PRAGMA user_version"); });
      firstRead = false;
      q->read([](sql::Connection& db) { return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master"); });
      return {K::opens, ""};
    } catch (const sql::SQLError& e) {
      if (firstRead && e.code() == SQLITE_NOTADB) return {K::anotherKey, e.message()};
      return {K::damaged, e.message()};
    }
  } catch (const std::exception& e) {
    return {K::damaged, e.what()};
  } catch (...) {
    return {K::damaged, "unknown error"};
  }
}

std::shared_ptr<sql::DatabasePool> EncryptedQueue::openTruth(const std::string& path,
                                                             const std::optional<std::string>& passphrase) {
  if (!passphrase) requiresKey();
  return truthPool(path, passphrase);
}

EncryptedQueue::Writer EncryptedQueue::openTruthWriter(const std::optional<std::string>& path,
                                                       const std::optional<std::string>& passphrase) {
  if (!path) return queue(std::nullopt, passphrase);
  if (!passphrase) requiresKey();
  return truthPool(*path, passphrase);
}

std::shared_ptr<sql::DatabasePool> EncryptedQueue::openTruthWriterPlaintextOnDisk(const std::string& path) {
  return truthPool(path, std::nullopt);
}

}  // namespace quorvan::store
