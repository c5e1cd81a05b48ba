#include "QuorvanSQL/Connection.h"

#include "QuorvanSQL/DerivedKey.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

namespace quorvan::sql {

namespace {

// Connections still open when the process exits. The cipher engine frees its own
// state (codec contexts, crypto provider) in an exit handler it registers when it
// first initialises; a connection closed after that handler ran (by the destructor
// of a static that still holds a store) would crash. So the first open registers a
// handler of ours after the engine's, which therefore runs before it and closes what
// is still open; a connection's own close later finds nothing left to do. The
// registry is never destroyed, so it outlives every static.
struct OpenConnections {
  std::mutex lock;  // guards open
  std::set<Connection*> open;
};

OpenConnections& openConnections() {
  static auto* registry = new OpenConnections();
  return *registry;
}

bool onlySpace(const char* p) {
  if (!p) return true;
  for (; *p; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  }
  return true;
}

// A file path as a "file:" URI: every byte but unreserved ones and '/' percent-encoded.
std::string fileURI(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char ch : path) {
    if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 0xf];
    }
  }
  return out;
}

Value columnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      int n = sqlite3_column_bytes(st, i);
      return Value(std::string(p ? p : "", p ? static_cast<std::size_t>(n) : 0));
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      int n = sqlite3_column_bytes(st, i);
      return Value(Blob(p, p + (p ? n : 0)));
    }
    default: return Value();
  }
}

}  // namespace

void Connection::closeAllAtExit() {
  auto& registry = openConnections();
  std::lock_guard guard(registry.lock);
  for (Connection* c : registry.open) c->closeHandle();
  registry.open.clear();
}

void Connection::closeHandle() {
  if (!db_) return;
  for (auto& [_, c] : cache_) sqlite3_finalize(c.st);
  cache_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Connection::stopCountingMemory() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }

std::unique_ptr<Connection> Connection::open(const std::optional<std::string>& path, OpenFlags flags) {
  // The engine registers its exit handler when it initialises; ours, registered
  // right after, runs before it.
  static const bool exitHandled = [] {
    sqlite3_initialize();
    return std::atexit(&Connection::closeAllAtExit) == 0;
  }();
  (void)exitHandled;
  int f = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (flags.readOnly || flags.immutable) {
    f |= SQLITE_OPEN_READONLY;
  } else {
    f |= SQLITE_OPEN_READWRITE;
    if (flags.create) f |= SQLITE_OPEN_CREATE;
  }
  // An empty name gives a private temporary database; ":memory:" an in-memory one.
  std::string name = path ? *path : std::string(":memory:");
  if (flags.immutable && path) {
    name = fileURI(*path) + "?immutable=1";
    f |= SQLITE_OPEN_URI;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, f, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    if ((rc & 0xff) == SQLITE_IOERR) DiskIoTrouble::noted();
    throw SQLError(rc & 0xff, ext, msg);
  }
  sqlite3_extended_result_codes(db, 1);
  if (!flags.foldLogOnClose) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  std::unique_ptr<Connection> conn(new Connection(db, path));
  auto& registry = openConnections();
  std::lock_guard guard(registry.lock);
  registry.open.insert(conn.get());
  return conn;
}

Connection::~Connection() {
  {
    auto& registry = openConnections();
    std::lock_guard guard(registry.lock);
    if (registry.open.erase(this) == 0) return;  // closed at exit already
  }
  closeHandle();
}

void Connection::clearStatementCache() {
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second.busy) {
      ++it;
      continue;
    }
    sqlite3_finalize(it->second.st);
    it = cache_.erase(it);
  }
}

void Connection::key(const std::string& passphrase) {
  int rc = sqlite3_key_v2(db_, "main", passphrase.data(), static_cast<int>(passphrase.size()));
  if (rc != SQLITE_OK) fail("PRAGMA key");
}

void Connection::key(const DerivedKey& derived) {
  int rc = SQLITE_OK;
  derived.withRawKey([&](const char* rawKey, int length) { rc = sqlite3_key_v2(db_, "main", rawKey, length); });
  if (rc != SQLITE_OK) fail("PRAGMA key");
}

void Connection::setBusyTimeout(double seconds) {
  int ms = seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
  sqlite3_busy_timeout(db_, ms);
}

void Connection::noteFailure(int code) {
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
      damaged_ = true;
      break;
    default:
      break;
  }
}

void Connection::fail(const std::string& sql) {
  int ext = sqlite3_extended_errcode(db_);
  std::string message = sqlite3_errmsg(db_);
  // After a disk I/O error the engine answers later statements on the connection with
  // "out of memory" (the pages it could not read stay unallocated): still the disk.
  if ((ext & 0xff) == SQLITE_NOMEM && ioFailed_) {
    message = "disk I/O error (still failing since an earlier disk I/O error on this connection)";
    ext = SQLITE_IOERR;
  }
  if ((ext & 0xff) == SQLITE_IOERR) {
    ioFailed_ = true;
    DiskIoTrouble::noted();
  }
  noteFailure(ext);
  throw SQLError(ext & 0xff, ext, std::move(message), sql);
}

void Connection::makeRoom() {
  // Evict the least recently used statement nobody is stepping.
  auto victim = cache_.end();
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->second.busy) continue;
    if (victim == cache_.end() || it->second.lastUse < victim->second.lastUse) victim = it;
  }
  if (victim == cache_.end()) return;
  sqlite3_finalize(victim->second.st);
  cache_.erase(victim);
}

Connection::Prepared Connection::prepare(const std::string& sql) {
  if (!db_) throw SQLError(SQLITE_MISUSE, SQLITE_MISUSE, "the connection was closed when the process exited", sql);
  auto found = cache_.find(sql);
  if (found != cache_.end() && !found->second.busy) {
    found->second.lastUse = ++useCounter_;
    return Prepared{found->second.st, nullptr, &found->second};
  }
  Prepared out;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT, &out.st,
                              &out.tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(out.st);
    fail(sql);
  }
  // A text already cached but in use (a nested read of the same text) keeps a
  // statement of its own, finalized after use.
  if (found == cache_.end() && out.st && onlySpace(out.tail)) {
    if (cache_.size() >= kStatementCacheLimit) makeRoom();
    if (cache_.size() < kStatementCacheLimit) {
      auto [it, _] = cache_.emplace(sql, CachedStatement{out.st, false, ++useCounter_});
      out.entry = &it->second;
    }
  }
  return out;
}

void Connection::runScript(const std::string& sql, Prepared first) {
  sqlite3_stmt* st = first.st;
  const char* tail = first.tail;
  std::string rest;
  while (true) {
    if (st) {
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      }
      sqlite3_finalize(st);
      st = nullptr;
      if (rc != SQLITE_DONE) fail(sql);
    }
    if (onlySpace(tail)) return;
    rest = std::string(tail);  // `tail` points into the previous text; copy it first
    if (sqlite3_prepare_v2(db_, rest.c_str(), -1, &st, &tail) != SQLITE_OK) {
      sqlite3_finalize(st);
      fail(sql);
    }
  }
}

void Connection::run(const std::string& sql, const Arguments& args, const std::function<void(const Row&)>* onRow,
                     const std::function<void(const RowView&)>* onView) {
  Prepared p = prepare(sql);
  if (!p.entry && (!p.st || !onlySpace(p.tail))) {
    // A script of several statements (or an empty one): only without arguments, and
    // never as a query, whose rows would be silently dropped.
    if (!args.empty() || ((onRow || onView) && p.st)) {
      sqlite3_finalize(p.st);
      throw SQLError(SQLITE_MISUSE, SQLITE_MISUSE,
                     onRow || onView ? "a query takes a single statement"
                           : "arguments can only be bound to a single statement",
                     sql);
    }
    runScript(sql, p);
    return;
  }

  sqlite3_stmt* st = p.st;
  struct Release {
    sqlite3_stmt* st;
    CachedStatement* entry;
    ~Release() {
      if (entry) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        entry->busy = false;
      } else {
        sqlite3_finalize(st);
      }
    }
  } release{st, p.entry};
  if (p.entry) p.entry->busy = true;

  const int want = sqlite3_bind_parameter_count(st);
  if (want != static_cast<int>(args.size())) {
    throw SQLError(SQLITE_RANGE, SQLITE_RANGE,
                   "wrong number of arguments: " + std::to_string(args.size()) + " given, " + std::to_string(want) +
                       " expected",
                   sql);
  }
  for (int i = 0; i < want; ++i) {
    const auto& s = args[static_cast<std::size_t>(i)].storage();
    int rc = SQLITE_OK;
    if (auto n = std::get_if<std::int64_t>(&s)) {
      rc = sqlite3_bind_int64(st, i + 1, *n);
    } else if (auto d = std::get_if<double>(&s)) {
      rc = sqlite3_bind_double(st, i + 1, *d);
    } else if (auto t = std::get_if<std::string>(&s)) {
      rc = sqlite3_bind_text64(st, i + 1, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto b = std::get_if<Blob>(&s)) {
      rc = b->empty() ? sqlite3_bind_zeroblob(st, i + 1, 0)
                      : sqlite3_bind_blob64(st, i + 1, b->data(), b->size(), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(st, i + 1);
    }
    if (rc != SQLITE_OK) fail(sql);
  }

  std::shared_ptr<std::vector<std::string>> names;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (onView) {
      (*onView)(RowView(st));
      continue;
    }
    if (!onRow) continue;
    const int n = sqlite3_column_count(st);
    if (!names) {
      names = std::make_shared<std::vector<std::string>>();
      names->reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(st, i);
        names->emplace_back(c ? c : "");
      }
    }
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(columnValue(st, i));
    (*onRow)(Row(names, std::move(values)));
  }
  if (rc != SQLITE_DONE) fail(sql);
}

void Connection::forEachView(const std::string& sql, const Arguments& args,
                             const std::function<void(const RowView&)>& fn) {
  run(sql, args, nullptr, &fn);
}

std::size_t RowView::size() const { return static_cast<std::size_t>(sqlite3_column_count(st_)); }

bool RowView::isNull(std::size_t i) const { return sqlite3_column_type(st_, static_cast<int>(i)) == SQLITE_NULL; }

std::int64_t RowView::integer(std::size_t i) const {
  const int type = sqlite3_column_type(st_, static_cast<int>(i));
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
    throw RowDecodingError("column " + std::to_string(i) + (type == SQLITE_NULL ? " is NULL" : " is not a number"));
  }
  return sqlite3_column_int64(st_, static_cast<int>(i));
}

std::span<const std::uint8_t> RowView::blob(std::size_t i) const {
  if (isNull(i)) throw RowDecodingError("column " + std::to_string(i) + " is NULL");
  // The pointer first, then the size, as the engine asks: the size counts the bytes
  // of the form the pointer was taken in.
  auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, static_cast<int>(i)));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, static_cast<int>(i)));
  return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
}

void Connection::execute(const std::string& sql, const Arguments& args) { run(sql, args, nullptr); }

std::vector<Row> Connection::query(const std::string& sql, const Arguments& args) {
  std::vector<Row> rows;
  std::function<void(const Row&)> f = [&](const Row& r) { rows.push_back(r); };
  run(sql, args, &f);
  return rows;
}

std::optional<Row> Connection::queryOne(const std::string& sql, const Arguments& args) {
  std::optional<Row> out;
  std::function<void(const Row&)> f = [&](const Row& r) {
    if (!out) out.emplace(r);
  };
  run(sql, args, &f);
  return out;
}

void Connection::forEach(const std::string& sql, const Arguments& args, const std::function<void(const Row&)>& fn) {
  run(sql, args, &fn);
}

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
std::int64_t Connection::lastInsertRowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
bool Connection::isReadOnly() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }
bool Connection::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void Connection::runTransaction(const std::function<void()>& body, TransactionKind kind) {
  if (inTransaction()) {
    execute("SAVEPOINT quorvan_nested");
    try {
      body();
    } catch (...) {
      if (inTransaction()) {
        sqlite3_exec(db_, "ROLLBACK TO SAVEPOINT quorvan_nested; RELEASE SAVEPOINT quorvan_nested", nullptr, nullptr,
                     nullptr);
      }
      throw;
    }
    execute("RELEASE SAVEPOINT quorvan_nested");
    return;
  }
  execute(kind == TransactionKind::immediate ? "BEGIN IMMEDIATE TRANSACTION" : "BEGIN DEFERRED TRANSACTION");
  try {
    body();
    execute("COMMIT TRANSACTION");
    // A write that reached the disk: whatever I/O error came before has passed.
    if (kind == TransactionKind::immediate && path_) {
      ioFailed_ = false;
      DiskIoTrouble::cleared();
    }
  } catch (...) {
    // The engine may already have rolled back (for instance after SQLITE_FULL).
    if (inTransaction()) sqlite3_exec(db_, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    throw;
  }
}

ScanPages::ScanPages(Connection& c, int kib) : c_(c) {
  if (c.handle() == nullptr || sqlite3_txn_state(c.handle(), nullptr) == SQLITE_TXN_WRITE) return;
  try {
    const auto size = c.scalar<std::int64_t>("PRAGMA cache_size");
    if (!size || *size == -static_cast<std::int64_t>(kib)) return;
    c.execute("PRAGMA cache_size = -" + std::to_string(kib));
    size_ = size;
  } catch (const std::exception&) {
    // A scan with the connection's own cache is slower to let go of, not wrong.
  }
}

ScanPages::~ScanPages() {
  if (!size_) return;
  try {
    c_.execute("PRAGMA cache_size = " + std::to_string(*size_));
  } catch (const std::exception&) {
    // Left small, the connection reads its pages again more often until it is reopened.
  }
}

}  // namespace quorvan::sql
