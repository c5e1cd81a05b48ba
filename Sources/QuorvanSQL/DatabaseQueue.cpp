#include "QuorvanSQL/DatabaseQueue.h"

#include "QuorvanSQL/KeptKey.h"
#include "QuorvanSQL/KeyRing.h"

namespace quorvan::sql {

std::unique_ptr<Connection> openPrepared(const std::optional<std::string>& path, const Configuration& config,
                                         OpenFlags flags, const DerivedKey* derived) {
  auto conn = Connection::open(path, flags);
  std::shared_ptr<const DerivedKey> fromRing;
  if (!derived && config.keyRing && path) fromRing = config.keyRing->forFile(*path);
  // A test program that keeps its derivations keys an existing file with the kept key.
  std::optional<DerivedKey> kept;
  if (!derived && !fromRing && config.passphrase && path) kept = keptKeyForFile(*path, *config.passphrase);
  if (derived)
    conn->key(*derived);
  else if (fromRing)
    conn->key(*fromRing);
  else if (kept)
    conn->key(*kept);
  else if (config.passphrase)
    conn->key(*config.passphrase);
  if (config.busyTimeoutSeconds) conn->setBusyTimeout(*config.busyTimeoutSeconds);
  if (config.prepareDatabase) config.prepareDatabase(*conn);
  return conn;
}

DatabaseQueue::DatabaseQueue(std::optional<std::string> path, Configuration config)
    : path_(std::move(path)), config_(std::move(config)) {
  OpenFlags flags;
  flags.readOnly = config_.readOnly || config_.immutable;
  flags.create = !flags.readOnly;
  flags.immutable = config_.immutable;
  conn_ = openPrepared(path_, config_, flags);
}

DatabaseQueue::~DatabaseQueue() = default;

void DatabaseQueue::run(const std::function<void(Connection&)>& body, bool transaction, TransactionKind kind) {
  const auto self = std::this_thread::get_id();
  if (owner_.load() == self) {  // re-entered from inside one of our own blocks
    if (transaction)
      conn_->transaction([&](Connection& c) { body(c); }, kind);
    else
      body(*conn_);
    return;
  }
  std::lock_guard guard(lock_);
  owner_.store(self);
  struct Clear {
    std::atomic<std::thread::id>& o;
    ~Clear() { o.store(std::thread::id{}); }
  } clear{owner_};
  if (transaction)
    conn_->transaction([&](Connection& c) { body(c); }, kind);
  else
    body(*conn_);
}

void DatabaseQueue::runWrite(const std::function<void(Connection&)>& body, bool transaction) {
  run(body, transaction, config_.readOnly ? TransactionKind::deferred : TransactionKind::immediate);
}

void DatabaseQueue::runRead(const std::function<void(Connection&)>& body, bool transaction) {
  run(body, transaction, TransactionKind::deferred);
}

}  // namespace quorvan::sql
