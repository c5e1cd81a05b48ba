// EncryptedQueue: the one place where a store database is opened.
//
// It chooses the kind of connection (the truth pool with one writer and at most 8
// readers in WAL; a serial queue for side databases and in-memory databases; a
// read-only queue for inspection), keys every connection with the store's passphrase
// (no cipher setting is ever touched, so SQLCipher 4's defaults fix the format),
// turns foreign keys on, makes a new file private (0600) before the engine creates
// it, and refuses an on-disk open without a passphrase unless the caller asked for
// the unkeyed twin by name. A wrong key surfaces as the engine's own "file is not a
// database" error from the first statement that reads the file.
//
// Stateless static operations; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>

#include "QuorvanFoundations/Error.h"
#include "QuorvanSQL/DatabasePool.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "QuorvanSQL/KeyRing.h"

namespace quorvan::store {

class EncryptedStoreError : public quorvan::Error {
 public:
  enum class Case { onDiskRequiresKey, readDoorNeedsReadOnlyConnection };
  explicit EncryptedStoreError(Case c);
  Case kind() const { return case_; }
  friend bool operator==(const EncryptedStoreError& a, const EncryptedStoreError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

struct EncryptedQueue {
  using Writer = std::shared_ptr<sql::DatabaseWriter>;

  // Readers of the truth pool: enough for the daemon's few concurrent reads (a
  // search, the capture's look-ups, a window's page); each holds its own schema and
  // statements, so more would cost memory for reads that rarely overlap.
  static constexpr int truthReaderCount = 4;
  static constexpr double truthBusySeconds = 5.0;
  // Page cache of each truth reader, in KiB (the engine's default is 2 MiB), as large
  // as the pool's whole budget. A keyword query reads one size record per matched row
  // of the recall index, at scattered places; a page that is not cached is read and
  // decrypted again, which makes those reads most of a query's time. At a million
  // moments the slices' size records alone fill about 28 MB: with 16 MiB a rare-word
  // query read about 370 pages afresh (p95 12 ms), with 40 MiB about 145 (p95 7 ms).
  // A query with a common word reads its three tiers side by side, one reader each, so
  // three readers are commonly warm. The cache fills only as pages are read, so a
  // small store costs no more than its pages.
  static constexpr int truthReaderCacheKiB = 40960;
  // The pages the idle truth readers keep together, in KiB, once they have been idle
  // for truthReaderIdleReleaseSeconds: past it, the pages of the readers used least
  // lately are released, so a quiet daemon's memory stays within one budget as the
  // store grows rather than holding a full cache per reader a burst of reads opened.
  // A burst keeps its readers warm: taking the pages of the readers a common-word
  // query had just used made the next such query read them all again.
  static constexpr int truthReaderPageBudgetKiB = 40960;
  static constexpr double truthReaderIdleReleaseSeconds = 30;
  // The write-ahead log is folded back into the file whole once it passes this size
  // (at most every few seconds, so a bulk write is not slowed by copies), besides the
  // engine's own copy after a long run of pages; readers reading all the while could
  // otherwise keep the log from ever starting over, and it grew by hundreds of MB.
  static constexpr std::int64_t truthLogFoldBytes = 4 * 1024 * 1024;

  // Serial queue. No path: an anonymous in-memory database (keyed if a passphrase is
  // given). A path needs a passphrase. With `keys`, the key of a file whose salt the
  // ring has met is not derived again.
  static std::shared_ptr<sql::DatabaseQueue> open(const std::optional<std::string>& path,
                                                  const std::optional<std::string>& passphrase,
                                                  const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  // Read-only queue, keyed; never creates the file.
  static std::shared_ptr<sql::DatabaseQueue> openReadOnly(const std::string& path,
                                                          const std::optional<std::string>& passphrase,
                                                          const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  static std::shared_ptr<sql::DatabaseQueue> openPlaintextOnDisk(const std::string& path);
  static std::shared_ptr<sql::DatabaseQueue> openReadOnlyPlaintextOnDisk(const std::string& path);
  // True when the file is a real file that opens with the passphrase and answers its
  // user version. Never throws, never creates, writes or migrates anything.
  static bool opensOnDisk(const std::string& path, const std::string& passphrase) noexcept;
  // How a store file answers a key, read as `opensOnDisk` reads it, then its schema. With
  // SQLCipher a key that is not the file's fails the first read with "file is not a
  // database" (SQLITE_NOTADB): `anotherKey` (a first page damaged reads the same way,
  // and no reader can tell the two apart). Any other failure comes after the key
  // decrypted the first page: the file is that key's and `damaged`, with SQLite's words
  // ("database disk image is malformed"). Never throws, creates or writes anything.
  struct DiskAnswer {
    enum class Kind { opens, anotherKey, damaged, notAFile };
    Kind kind = Kind::notAFile;
    std::string detail;  // SQLite's words, for anotherKey and damaged
    bool operator==(const DiskAnswer&) const = default;
  };
  static DiskAnswer answerOnDisk(const std::string& path, const std::string& passphrase) noexcept;
  static std::shared_ptr<sql::DatabasePool> openTruth(const std::string& path,
                                                      const std::optional<std::string>& passphrase);
  static Writer openTruthWriter(const std::optional<std::string>& path, const std::optional<std::string>& passphrase);
  static std::shared_ptr<sql::DatabasePool> openTruthWriterPlaintextOnDisk(const std::string& path);

  // A side database `<stem>.db` in `dir`, or an in-memory one when there is no dir;
  // `schema` runs on every open. Without `create` a missing file (and any in-memory
  // database) answers nullptr. A keyed store needs its passphrase; with `keys` (a ring
  // for that passphrase) files are keyed with the ring's keys, derived once.
  static std::shared_ptr<sql::DatabaseQueue> openSide(const std::optional<std::string>& dir, const std::string& stem,
                                                      bool create, bool plaintextOnDisk,
                                                      const std::optional<std::string>& passphrase,
                                                      const std::function<void(sql::Connection&)>& schema,
                                                      const std::shared_ptr<sql::KeyRing>& keys = nullptr);

  // The inner builders; `passphrase` none means unkeyed.
  static std::shared_ptr<sql::DatabasePool> truthPool(const std::string& path,
                                                      const std::optional<std::string>& passphrase);
  static std::shared_ptr<sql::DatabaseQueue> queue(const std::optional<std::string>& path,
                                                   const std::optional<std::string>& passphrase,
                                                   const std::shared_ptr<sql::KeyRing>& keys = nullptr);
  static std::shared_ptr<sql::DatabaseQueue> readOnlyQueue(const std::string& path,
                                                           const std::optional<std::string>& passphrase,
                                                           const std::shared_ptr<sql::KeyRing>& keys = nullptr);
};

}  // namespace quorvan::store
