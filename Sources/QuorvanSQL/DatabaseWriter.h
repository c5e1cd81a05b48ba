// DatabaseWriter: a database that can be read and written, whatever serves it.
//
// write(fn) runs fn in one write transaction on the single writer connection (a
// serial queue: one write at a time, in call order as the mutex grants it); the
// transaction rolls back when fn throws and the exception goes on. read(fn) runs fn
// in a read transaction that sees one consistent snapshot: on a pool's reader, or on
// the queue's one connection. Calls made from inside a write on the same thread run
// on the writer's connection (a nested write becomes a SAVEPOINT), so code that
// composes reads and writes cannot deadlock against itself.
//
// Thread-safe. Implemented by DatabaseQueue and DatabasePool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "QuorvanSQL/Connection.h"

namespace quorvan::sql {

class DatabaseWriter {
 public:
  virtual ~DatabaseWriter() = default;

  template <class F>
  auto write(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    WriteTally tally(writes_);
    return call(fn, [this](const std::function<void(Connection&)>& b) { runWrite(b, true); });
  }
  // On the writer, outside any transaction (pragmas that refuse to run inside one).
  template <class F>
  auto writeWithoutTransaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    WriteTally tally(writes_);
    return call(fn, [this](const std::function<void(Connection&)>& b) { runWrite(b, false); });
  }
  // How many write calls have finished, committed, rolled back or failed; it only
  // grows, and only after the write is over. So a reader that sees the same count
  // before and after its own look at the database knows that every write it did not
  // see will still move the count.
  std::uint64_t writeCount() const { return writes_.load(std::memory_order_acquire); }
  template <class F>
  auto read(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    return call(fn, [this](const std::function<void(Connection&)>& b) { runRead(b, true); });
  }
  // A reader connection without an enclosing transaction (the backup source).
  template <class F>
  auto readWithoutTransaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    return call(fn, [this](const std::function<void(Connection&)>& b) { runRead(b, false); });
  }

  // True when the connections were opened with the read-only flag.
  virtual bool isReadOnly() const = 0;
  // The file, or none for an in-memory database.
  virtual const std::optional<std::string>& path() const = 0;

 protected:
  virtual void runWrite(const std::function<void(Connection&)>& body, bool transaction) = 0;
  virtual void runRead(const std::function<void(Connection&)>& body, bool transaction) = 0;

 private:
  struct WriteTally {
    std::atomic<std::uint64_t>& count;
    explicit WriteTally(std::atomic<std::uint64_t>& c) : count(c) {}
    ~WriteTally() { count.fetch_add(1, std::memory_order_acq_rel); }
  };
  std::atomic<std::uint64_t> writes_{0};

  template <class F, class Runner>
  static auto call(F& fn, Runner&& runner) -> std::invoke_result_t<F&, Connection&> {
    using R = std::invoke_result_t<F&, Connection&>;
    if constexpr (std::is_void_v<R>) {
      runner([&](Connection& c) { fn(c); });
    } else {
      std::optional<R> out;
      runner([&](Connection& c) { out.emplace(fn(c)); });
      return std::move(*out);
    }
  }
};

// Copies the whole of `source` into `destination` with the engine's online backup:
// page by page, both files keyed with their own passphrases (or both unkeyed).
// `destination` must not be read-only. A source that stays locked (busy) past
// `busyDeadlineSeconds` from the start abandons the backup with an SQLError of code
// SQLITE_BUSY or SQLITE_LOCKED. Throws SQLError.
void backup(DatabaseWriter& source, DatabaseWriter& destination, int pagesPerStep = -1,
            double busyDeadlineSeconds = 30.0);

}  // namespace quorvan::sql
