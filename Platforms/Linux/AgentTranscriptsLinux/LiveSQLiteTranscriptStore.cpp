#include "Platforms/Linux/AgentTranscriptsLinux/LiveSQLiteTranscriptStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineLive/AgentFiles.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Uuid.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::live {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSnapshotPrefix = "quorvan-transcript-";

void traceStore(const std::string& line) {
  engine::Trace::log("transcript", [&] { return line; });
}

std::mutex& oversizeLock() {
  static std::mutex m;
  return m;
}
std::set<std::string>& oversizeWarned() {  // guarded by oversizeLock()
  static std::set<std::string> s;
  return s;
}

bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Removes the snapshot folder whatever way the call leaves.
struct SnapshotFolder {
  std::string path;
  ~SnapshotFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

std::optional<std::vector<engine::SQLiteRow>> LiveReadOnlySQLite::query(const std::string& sql,
                                                                      const std::vector<engine::SQLiteValue>& args) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK || !stmt) {
    traceStore(std::string("sqlite prepare failed: ") + sqlite3_errmsg(handle_));
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
  } finalize{stmt};
  if (!sqlite3_stmt_readonly(stmt)) {
    traceStore("REFUSED a non-read-only statement — this lane never writes to a tool's database");
    return std::nullopt;
  }
  int index = 1;
  for (const auto& v : args) {
    int brc = std::visit(
        [&](const auto& x) -> int {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt, index, x);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, x);
          } else if constexpr (std::is_same_v<T, engine::SQLiteValue::Text>) {
            return sqlite3_bind_text(stmt, index, x.value.c_str(), -1, SQLITE_TRANSIENT);
          } else if constexpr (std::is_same_v<T, engine::SQLiteValue::Blob>) {
            return sqlite3_bind_blob(stmt, index, x.bytes.data(), static_cast<int>(x.bytes.size()), SQLITE_TRANSIENT);
          } else {
            return sqlite3_bind_null(stmt, index);
          }
        },
        v.storage());
    if (brc != SQLITE_OK) return std::nullopt;
    ++index;
  }
  std::vector<engine::SQLiteRow> rows;
  for (;;) {
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) break;
    int n = sqlite3_column_count(stmt);
    engine::SQLiteRow row;
    row.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          row.push_back(engine::SQLiteValue::integer(sqlite3_column_int64(stmt, c)));
          break;
        case SQLITE_FLOAT:
          row.push_back(engine::SQLiteValue::real(sqlite3_column_double(stmt, c)));
          break;
        case SQLITE_TEXT: {
          const auto* t = sqlite3_column_text(stmt, c);
          row.push_back(engine::SQLiteValue::text(t ? reinterpret_cast<const char*>(t) : ""));
          break;
        }
        case SQLITE_BLOB: {
          const void* p = sqlite3_column_blob(stmt, c);
          int len = sqlite3_column_bytes(stmt, c);
          std::string bytes = (p && len > 0) ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(len))
                                             : std::string();
          if (text::isValidUtf8(bytes)) {
            row.push_back(engine::SQLiteValue::text(std::move(bytes)));
          } else {
            row.push_back(engine::SQLiteValue::blob(std::move(bytes)));
          }
          break;
        }
        default:
          row.push_back(engine::SQLiteValue::null());
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    traceStore(std::string("sqlite step failed: ") + sqlite3_errmsg(handle_));
    return std::nullopt;
  }
  return rows;
}

LiveSQLiteTranscriptStore::LiveSQLiteTranscriptStore(std::string tool, engine::SQLiteOpenMode mode,
                                                     std::int64_t snapshotMaxBytes, std::function<std::string()> locate)
    : tool_(std::move(tool)), mode_(mode), snapshotMaxBytes_(snapshotMaxBytes), locate_(std::move(locate)) {}

LiveSQLiteTranscriptStore LiveSQLiteTranscriptStore::cursor() {
  return {"cursor", engine::SQLiteOpenMode::immutable, kSnapshotCeiling,
          [] { return AgentFiles::current().cursorEditorDatabase(); }};
}
LiveSQLiteTranscriptStore LiveSQLiteTranscriptStore::opencode() {
  return {"opencode", engine::SQLiteOpenMode::snapshot, kSnapshotCeiling,
          [] { return AgentFiles::current().opencodeDatabase(); }};
}
LiveSQLiteTranscriptStore LiveSQLiteTranscriptStore::copilot() {
  return {"copilot", engine::SQLiteOpenMode::snapshot, kSnapshotCeiling,
          [] { return AgentFiles::current().copilotDatabase(); }};
}

std::optional<std::string> LiveSQLiteTranscriptStore::databasePath() {
  std::string p = locate_();
  if (!exists(p)) return std::nullopt;
  return p;
}

std::string LiveSQLiteTranscriptStore::percentEncoded(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::int64_t LiveSQLiteTranscriptStore::footprint(const std::string& path) {
  std::int64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (::stat((path + suffix).c_str(), &st) == 0) total += static_cast<std::int64_t>(st.st_size);
  }
  return total;
}

namespace {
std::string uriFor(const std::string& path, bool immutable) {
  return (immutable ? "file:" : "file://") + LiveSQLiteTranscriptStore::percentEncoded(path) +
         (immutable ? "?immutable=1" : "");
}
}  // namespace

bool LiveSQLiteTranscriptStore::open(const std::string& path, bool immutable,
                                     const std::function<void(engine::SQLiteReadOnlyDatabase&)>& body) const {
  std::unique_ptr<sql::Connection> conn;
  try {
    sql::OpenFlags flags;
    flags.readOnly = true;
    flags.immutable = immutable;
    conn = sql::Connection::open(path, flags);
  } catch (const sql::SQLError& e) {
    traceStore("sqlite open failed for " + uriFor(path, immutable) + " (rc " + std::to_string(e.code()) + ")");
    return false;
  } catch (const std::exception&) {
    traceStore("sqlite open failed for " + uriFor(path, immutable) + " (rc " + std::to_string(SQLITE_ERROR) + ")");
    return false;
  }
  LiveReadOnlySQLite db(conn->handle());
  body(db);
  return true;
}

bool LiveSQLiteTranscriptStore::withDatabase(const std::function<void(engine::SQLiteReadOnlyDatabase&)>& body) {
  std::string p = locate_();
  if (!exists(p)) return false;
  if (mode_ == engine::SQLiteOpenMode::immutable) return open(p, true, body);
  std::int64_t f = footprint(p);
  if (f > snapshotMaxBytes_) {
    bool first;
    {
      std::lock_guard lock(oversizeLock());
      first = oversizeWarned().insert(tool_).second;
    }
    if (first) {
      traceStore("sqlite " + tool_ + " store is " + std::to_string(f) + "B, over the " + std::to_string(snapshotMaxBytes_) +
            "B snapshot ceiling — falling back to immutable=1 (stale but zero-copy); WAL-resident rows will lag "
            "until the tool checkpoints");
    }
    return open(p, true, body);
  }
  // The per-user temporary folder (0700, ours): a copy of a tool's store never sits in
  // the shared /tmp.
  std::string tmp;
  try {
    tmp = engine::UserFolders::current().temporaryFolder();
  } catch (const std::exception& e) {
    traceStore("sqlite snapshot for " + tool_ + " has no private temporary folder (" + e.what() + ") — poll skipped");
    return false;
  }
  SnapshotFolder folder;
  std::string d = tmp + "/" + std::string(kSnapshotPrefix) + tool_ + "-" + engine::Uuid::make();
  // mkdir, not create_directories: an existing folder of that name is never reused.
  if (::mkdir(d.c_str(), 0700) != 0) return false;
  folder.path = d;
  std::string s = d + "/store.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string from = p + suffix;
    if (!exists(from)) continue;
    std::error_code cec;
    if (!fs::copy_file(from, s + suffix, fs::copy_options::overwrite_existing, cec)) {
      traceStore("sqlite snapshot copy failed for " + tool_ + suffix + " — poll skipped");
      return false;
    }
    ::chmod((s + suffix).c_str(), 0600);
  }
  return open(s, false, body);
}

int LiveSQLiteTranscriptStore::sweepStaleSnapshots() {
  // Only the per-user temporary folder: what sits in the shared /tmp is not ours.
  std::string tmp;
  try {
    tmp = engine::UserFolders::current().temporaryFolder();
  } catch (...) {
    return 0;
  }
  std::error_code ec;
  fs::directory_iterator it(tmp, ec);
  if (ec) return 0;
  int removed = 0;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kSnapshotPrefix, 0) != 0) continue;
    std::error_code rec;
    fs::remove_all(entry.path(), rec);
    if (!rec) ++removed;
  }
  if (removed > 0) {
    traceStore("swept " + std::to_string(removed) +
          " stale sqlite snapshot dir(s) from a previous run — each held a readable copy of a tool's store");
  }
  return removed;
}

}  // namespace quorvan::live
