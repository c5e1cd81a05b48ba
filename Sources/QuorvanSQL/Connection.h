// Connection: one SQL engine connection with a statement cache.
//
// Statements are raw SQL text with positional "?" placeholders; arguments are always
// bound, never spliced into the text. Each distinct statement text is prepared once
// and kept (up to kStatementCacheLimit texts), so repeated statements skip parsing.
// When the cache is full the least recently used idle statement makes room; a
// statement still being stepped (an outer forEach) is never finalized under its
// reader, and a nested use of the same text gets a statement of its own.
// Scripts without arguments ("CREATE ...; CREATE ...") run statement by statement
// through execute(); a query given several statements throws.
//
// A process may exit with connections still open (a store kept in a static): they
// are closed at exit before the engine's own clean-up runs, never after it.
//
// After the engine reports a damaged file, an I/O failure or a lack of memory the
// connection may keep that state (a cipher page error sticks), so it says so through
// isDamaged() and its owner opens a fresh one instead of reusing it.
//
// transaction() runs a function inside BEGIN IMMEDIATE/DEFERRED ... COMMIT and rolls
// back when it throws; called again inside an open transaction it uses a SAVEPOINT.
//
// Not thread-safe: DatabaseQueue and DatabasePool hand a connection to one thread at
// a time. The engine header stays out of this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "QuorvanSQL/Row.h"
#include "QuorvanSQL/SQLError.h"
#include "QuorvanSQL/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvan::sql {

class DerivedKey;

enum class TransactionKind { deferred, immediate };

struct OpenFlags {
  bool readOnly = false;  // SQLITE_OPEN_READONLY: never writes, never creates the file
  bool create = true;     // create a missing file (ignored when readOnly)
  // Read-only, reading the file exactly as it lies on disk: no lock is taken and no
  // -wal or -shm file is opened or created (a committed WAL not yet checkpointed is
  // not seen). For looking at a file without changing anything beside it.
  bool immutable = false;
  // When this is the file's last connection to close, the engine folds the write-ahead
  // log into the file and removes it. A connection that only looks at a store another
  // connection owns asks it not to: the file at the path may have been put in its
  // owner's place meanwhile (a backup put back), and folding a log this connection
  // never read would remove what that log holds.
  bool foldLogOnClose = true;
};

class Connection {
 public:
  static constexpr std::size_t kStatementCacheLimit = 256;

  // Opens a file, or an anonymous in-memory database when `path` is empty.
  // Throws SQLError when the engine cannot open it.
  static std::unique_ptr<Connection> open(const std::optional<std::string>& path, OpenFlags flags = {});
  // For a program that runs connections on several threads at once: the engine stops
  // keeping its process-wide count of allocated memory, whose one lock every allocation
  // of every thread takes otherwise. Takes effect only when called before the process's
  // first connection opens (nothing here reads that count); false when it came too late.
  static bool stopCountingMemory();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Passphrase keying: the engine derives the page key from the passphrase's UTF-8
  // bytes (the same as PRAGMA key with the text). No cipher setting is touched.
  void key(const std::string& passphrase);
  // Keys with a page key derived once for this file (DerivedKey), skipping the engine's
  // own derivation; the file reads exactly as with the passphrase the key came from.
  void key(const DerivedKey& derived);
  void setBusyTimeout(double seconds);

  void execute(const std::string& sql, const Arguments& args = {});
  std::vector<Row> query(const std::string& sql, const Arguments& args = {});
  std::optional<Row> queryOne(const std::string& sql, const Arguments& args = {});
  // Streams rows without collecting them.
  void forEach(const std::string& sql, const Arguments& args, const std::function<void(const Row&)>& fn);
  // Streams rows read in place (RowView): nothing is copied out of the engine.
  void forEachView(const std::string& sql, const Arguments& args, const std::function<void(const RowView&)>& fn);
  // First column of the first row; none when there is no row or the value is NULL.
  template <class T>
  std::optional<T> scalar(const std::string& sql, const Arguments& args = {}) {
    auto row = queryOne(sql, args);
    if (!row || row->size() == 0 || row->isNull(0)) return std::nullopt;
    return row->get<T>(0);
  }
  // Every value of the first column, NULLs skipped.
  template <class T>
  std::vector<T> column(const std::string& sql, const Arguments& args = {}) {
    std::vector<T> out;
    forEach(sql, args, [&](const Row& r) {
      if (r.size() > 0 && !r.isNull(0)) out.push_back(r.get<T>(0));
    });
    return out;
  }

  template <class F>
  auto transaction(F&& fn, TransactionKind kind = TransactionKind::immediate)
      -> std::invoke_result_t<F&, Connection&> {
    using R = std::invoke_result_t<F&, Connection&>;
    if constexpr (std::is_void_v<R>) {
      runTransaction([&] { fn(*this); }, kind);
    } else {
      std::optional<R> out;
      runTransaction([&] { out.emplace(fn(*this)); }, kind);
      return std::move(*out);
    }
  }

  std::int64_t changes() const;
  std::int64_t lastInsertRowid() const;
  bool isReadOnly() const;
  bool inTransaction() const;
  const std::optional<std::string>& path() const { return path_; }
  std::size_t cachedStatementCount() const { return cache_.size(); }
  // Finalizes every idle cached statement (one being stepped stays until it is done).
  void clearStatementCache();
  // True once the engine reported corruption, an I/O error or a lack of memory here.
  bool isDamaged() const { return damaged_; }
  sqlite3* handle() const { return db_; }

 private:
  Connection(sqlite3* db, std::optional<std::string> path) : db_(db), path_(std::move(path)) {}
  // At process exit, before the engine's own exit clean-up: closes every connection
  // still open, so that their destructors, if they run later, do nothing.
  static void closeAllAtExit();
  void closeHandle();
  void runTransaction(const std::function<void()>& body, TransactionKind kind);
  struct CachedStatement {
    sqlite3_stmt* st = nullptr;
    bool busy = false;        // being stepped right now
    std::uint64_t lastUse = 0;
  };
  struct Prepared {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;        // the rest of the text after the first statement
    CachedStatement* entry = nullptr;  // the cache entry lent out, or none (finalize after use)
  };
  Prepared prepare(const std::string& sql);
  void makeRoom();
  void run(const std::string& sql, const Arguments& args, const std::function<void(const Row&)>* onRow,
           const std::function<void(const RowView&)>* onView = nullptr);
  void runScript(const std::string& sql, Prepared first);
  [[noreturn]] void fail(const std::string& sql);
  void noteFailure(int code);

  sqlite3* db_;
  std::optional<std::string> path_;
  std::unordered_map<std::string, CachedStatement> cache_;
  std::uint64_t useCounter_ = 0;
  bool damaged_ = false;
  bool ioFailed_ = false;  // a disk I/O error since the last write that committed
};

// A read that walks a whole table or index visits each page once: cached, its pages
// evict what the connection's searches keep warm and stay resident until the cache is
// let go (a million moments' scan filled a reader's 40 MiB cache, on each of the
// readers the scans ran on). While a ScanPages lives, the connection caches at most
// `kib` of pages; its own cache size comes back after (empty, to fill as it is read).
// A connection in a write transaction keeps its cache: its pages may be unwritten.
class ScanPages {
 public:
  static constexpr int defaultKiB = 2048;
  explicit ScanPages(Connection& c, int kib = defaultKiB);
  ~ScanPages();
  ScanPages(const ScanPages&) = delete;
  ScanPages& operator=(const ScanPages&) = delete;

 private:
  Connection& c_;
  std::optional<std::int64_t> size_;  // the cache size to put back; none when unchanged
};

}  // namespace quorvan::sql
