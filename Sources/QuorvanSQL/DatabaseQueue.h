// DatabaseQueue: one connection, one block at a time.
//
// Serves a side database file, an anonymous in-memory database (no path), or, with
// Configuration::readOnly, the inspection of a file that must never be created or
// changed (also a plain SQLite file of another program: leave the passphrase out).
// Reads and writes take the same mutex; no busy timeout unless configured.
// Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "QuorvanSQL/Configuration.h"
#include "QuorvanSQL/DerivedKey.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::sql {

class DatabaseQueue final : public DatabaseWriter {
 public:
  // Opens (and, unless read-only, creates) the file; none opens an in-memory database.
  // Throws SQLError when the open or the preparation fails.
  DatabaseQueue(std::optional<std::string> path, Configuration config = {});
  ~DatabaseQueue() override;

  bool isReadOnly() const override { return config_.readOnly || config_.immutable; }
  const std::optional<std::string>& path() const override { return path_; }

 protected:
  void runWrite(const std::function<void(Connection&)>& body, bool transaction) override;
  void runRead(const std::function<void(Connection&)>& body, bool transaction) override;

 private:
  void run(const std::function<void(Connection&)>& body, bool transaction, TransactionKind kind);

  std::optional<std::string> path_;
  Configuration config_;
  std::mutex lock_;  // guards conn_ and serialises every block
  std::unique_ptr<Connection> conn_;
  std::atomic<std::thread::id> owner_{};  // the thread inside a block, for re-entry
};

// Opens one connection as a queue or pool would prepare it (key, busy timeout,
// preparation). Shared by DatabaseQueue and DatabasePool. With `derived` the
// connection is keyed with that key instead of the configuration's passphrase.
std::unique_ptr<Connection> openPrepared(const std::optional<std::string>& path, const Configuration& config,
                                         OpenFlags flags, const DerivedKey* derived = nullptr);

}  // namespace quorvan::sql
