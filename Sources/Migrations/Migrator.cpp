#include "Migrations/Migrator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <sys/types.h>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "LineBackfillKit/Corpus.h"
#include "Migrations/Ledger.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "QuorvanEngineStore/PutAside.h"
#include "QuorvanEngineStore/StoreSalvage.h"
#include "QuorvanEngineStore/TextIndexRepair.h"
#include "QuorvanSQL/DatabaseWriter.h"
#include "QuorvanSQL/KeyRing.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::migrations {

namespace fs = std::filesystem;

namespace {

std::string rule(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "─";
  return out;
}

std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// A shipped step's texts are frozen with its bytes; the design-log references some
// carry ("(m:1103)") mean nothing to the person reading a refusal, so they go here.
std::string withoutRulings(std::string s) {
  for (std::size_t at = s.find("(m:"); at != std::string::npos; at = s.find("(m:", at)) {
    const auto close = s.find(')', at);
    const bool ruling = close != std::string::npos && at + 3 < s.size() && s[at + 3] >= '0' && s[at + 3] <= '9';
    if (!ruling) {
      at += 3;
      continue;
    }
    std::size_t from = at;
    if (from > 0 && s[from - 1] == ' ') --from;
    s.erase(from, close + 1 - from);
    at = from;
  }
  return s;
}

std::string padRight(const std::string& s, std::size_t width) {
  const std::size_t n = text::characterCount(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A line saying that this computer's clock is behind the store (its newest moment is
// dated more than a day after now), or empty. Nothing is judged by the clock: every
// moment is kept; the line is so the user sets the clock before trusting "today".
// Read after the steps, over the moments the store keeps as moments: the ones an update
// put aside for a time outside 2000-2200 are not counted, and a millisecond time is read
// in seconds. When the moments recorded last are dated before this computer's time, its
// clock was ahead when the later-dated ones were recorded, or it has been behind since
// they were: the store cannot tell which, so the line names both and sets nothing.
std::string clockBehindLine(sql::Connection& c) {
  if (!c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'moment')").value_or(false))
    return {};
  constexpr double earliest = 946684800.0, latest = 7258118400.0;  // 2000-01-01, 2200-01-01
  constexpr double day = 86400.0;
  const std::string kept = "typeof(at) IN ('integer', 'real') AND at >= " + std::to_string(earliest) + " AND at <= " +
                           std::to_string(latest);
  // Walked from the top of the time index: texts sort above numbers and are stepped over.
  const auto newest = c.scalar<double>("SELECT at FROM moment WHERE " + kept + " ORDER BY at DESC LIMIT 1");
  const double now = nowSeconds();
  if (!newest || *newest <= now + day) return {};
  const auto ahead =
      c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment WHERE " + kept + " AND at > ?", {now}).value_or(0);
  // Days as a person counts them: two days less a minute behind is two days, not one.
  const auto days = std::to_string(static_cast<std::int64_t>(std::llround((*newest - now) / day)));
  // The moments recorded last, by id: a store's ids grow as moments are recorded.
  const auto lastRecorded = c.scalar<double>(
      "SELECT MAX(at) FROM (SELECT at FROM moment WHERE " + kept + " ORDER BY id DESC LIMIT 20)");
  if (lastRecorded && *lastRecorded <= now + day)
    return "CLOCK   " + std::to_string(ahead) + " moment(s) are dated after this computer's time, the newest " + days +
           " day(s) after it, while the moments recorded last are dated before it: either the clock was ahead when "
           "they were recorded, or it is behind now (then set it: timedatectl); all are kept, and this computer's "
           "clock is left as it is";
  return "CLOCK   this computer's clock is behind the store: its newest moment is dated " + days +
         " day(s) after this computer's time; all " + std::to_string(ahead) +
         " moment(s) dated after it are kept — set the clock (timedatectl) so new moments are dated after them";
}

std::int64_t monotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// With QUORVAN_MIGRATION_PHASES set in its environment, a run says on its standard error
// when it passes each phase ("PHASE <seconds since the first> <phase>"); with
// QUORVAN_MIGRATION_STATEMENTS set too, it says at its end which statements of the
// working copy's writer and readers took its time ("SPENT <ms> <count>x <writer|reader>
// <statement>"; timing every statement slows the run by a few percent). The migration
// bench prints both beside its figures. Nothing is said, and nothing timed, without them.
bool timingPhases() {
  static const bool on = std::getenv("QUORVAN_MIGRATION_PHASES") != nullptr;
  return on;
}

bool timingStatements() {
  static const bool on = timingPhases() && std::getenv("QUORVAN_MIGRATION_STATEMENTS") != nullptr;
  return on;
}

void phase(const std::string& what) {
  static const std::int64_t start = monotonicNanos();
  if (timingPhases())
    std::fprintf(stderr, "PHASE %9.3f %s\n", static_cast<double>(monotonicNanos() - start) / 1e9, what.c_str());
}

struct Spent {
  std::int64_t count = 0, nanos = 0;
};
std::mutex spentLock;
std::map<std::string, Spent> spent;  // by "<writer|reader> <statement>"

int statementTimed(unsigned, void* tag, void* statement, void* nanos) {
  const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  const std::lock_guard lock(spentLock);
  auto& s = spent[std::string(static_cast<const char*>(tag)) + " " + std::string(text ? text : "?").substr(0, 200)];
  ++s.count;
  s.nanos += *static_cast<sqlite3_int64*>(nanos);
  return 0;
}

// `tag` is a literal: the engine keeps the pointer.
void timeStatements(sql::Connection& c, const char* tag) {
  if (timingStatements())
    sqlite3_trace_v2(c.handle(), SQLITE_TRACE_PROFILE, statementTimed, const_cast<char*>(tag));
}

// The statements that took 10 ms or more in all, the longest first.
void sayStatementsTimed() {
  if (!timingStatements()) return;
  const std::lock_guard lock(spentLock);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const auto& [statement, s] : spent)
    if (s.nanos >= 10000000) rows.emplace_back(s.nanos, std::to_string(s.count) + "x " + statement);
  std::sort(rows.rbegin(), rows.rend());
  for (const auto& [nanos, said] : rows)
    std::fprintf(stderr, "SPENT %6lld ms %s\n", static_cast<long long>(nanos / 1000000), said.c_str());
}

std::int64_t fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

// Makes the backup's bytes and its directory entry durable before the store's first write.
void flushToDisk(const std::string& file) {
  // A file named without a folder lies in the working folder.
  const auto folder = fs::path(file).parent_path();
  for (const std::string& p : {file, folder.empty() ? std::string(".") : folder.string()}) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SystemError(errno, "cannot open " + p + " to flush it");
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) throw SystemError(err, "cannot flush " + p);
  }
}

std::string utcStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string Migrator::putAsideLine(const std::string& path, const std::optional<std::string>& passphrase,
                                   const std::shared_ptr<sql::KeyRing>& keys) {
  const auto said = backfill::Corpus::open(path, passphrase, keys)->read(
      [](sql::Connection& c) { return store::PutAside::sentence(store::PutAside::census(c)); });
  return said.empty() ? said : "ASIDE   " + said;
}

std::pair<bool, std::string> Migrator::bringBack(const std::string& path, std::int64_t moment, bool checkDaemon,
                                                 const std::optional<std::string>& passphrase) {
  auto handle = backfill::Corpus::openForWrite(path, backfill::WriteIntent::migration, checkDaemon, passphrase);
  const auto back = handle.db->write([&](sql::Connection& c) { return store::PutAside::bringBack(c, moment); });
  if (back.refused) return {false, "REFUSED " + *back.refused};
  // Nothing came back unless the moment's own row did: its rows alone serve nothing.
  return {back.momentBack(), (back.momentBack() ? "BACK    " : "REFUSED ") + back.said(moment)};
}

namespace {

std::shared_ptr<sql::DatabaseQueue> openTarget(const std::string& path, const std::optional<std::string>& passphrase,
                                               bool readOnly, const std::shared_ptr<sql::KeyRing>& keys = nullptr) {
  using store::EncryptedQueue;
  if (readOnly) return backfill::Corpus::open(path, passphrase, keys);
  return passphrase ? EncryptedQueue::open(path, passphrase, keys) : EncryptedQueue::openPlaintextOnDisk(path);
}

// Copies the bytes of `from` over the file `to` (made private beforehand; its mode is
// kept) in the kernel where it can, and says nothing of durability: the caller flushes.
void copyBytes(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw SystemError(errno, "cannot open " + from + " to copy it");
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    throw SystemError(err, "cannot open " + to + " to write the copy");
  }
  struct Closer {
    int a, b;
    ~Closer() {
      ::close(a);
      ::close(b);
    }
  } closer{in, out};
  bool kernelCopy = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = -1;
    if (kernelCopy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      // A file system that cannot copy in the kernel is copied through a buffer.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        kernelCopy = false;
        buffer.resize(1 << 20);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw SystemError(errno, "cannot write the copy " + to);
        done += w;
      }
    }
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError(errno, "cannot copy " + from + " to " + to);
  }
}

// What a store holds at its top: user version/schema rows/auto-vacuum.
std::string shapeOf(sql::Connection& c, const std::string& schema = "main") {
  return std::to_string(c.scalar<std::int64_t>("PRAGMA " + schema + ".user_version").value_or(-1)) + "/" +
         std::to_string(c.scalar<std::int64_t>("SELECT count(*) FROM " + schema + ".sqlite_master").value_or(-1)) +
         "/" + std::to_string(c.scalar<std::int64_t>("PRAGMA " + schema + ".auto_vacuum").value_or(-1));
}

// Writes the store `c` holds, compacted and able to give free pages back, into `copy`
// (made here, private, exclusively); the shape the copy must read (see shapeOf).
// While VACUUM INTO writes the copy, its pages are handed to the disk every little
// while, so the flush before the rename finds little left to write (a copy of some
// hundred megabytes otherwise waits in memory until then, and the flush takes a second).
std::string compactInto(sql::Connection& c, const std::string& copy) {
  c.execute("PRAGMA auto_vacuum = INCREMENTAL");
  if (!engine::PrivateFiles::createExclusive(copy)) throw std::runtime_error(copy + " could not be created privately");
  // Closed only once the engine is done with the file: closing a descriptor of a file
  // lets go of every lock this process holds on it.
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  std::mutex m;
  std::condition_variable wake;
  bool written = false;
  std::future<void> handing;
  if (fd >= 0)
    handing = std::async(std::launch::async, [&] {
      for (;;) {
        {
          std::unique_lock lock(m);
          if (wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return written; })) return;
        }
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      }
    });
  struct Done {
    std::mutex& m;
    std::condition_variable& wake;
    bool& written;
    std::future<void>& handing;
    int fd;
    ~Done() {
      {
        std::lock_guard lock(m);
        written = true;
      }
      wake.notify_all();
      if (handing.valid()) handing.wait();
      if (fd >= 0) ::close(fd);
    }
  } done{m, wake, written, handing, fd};
  c.execute("VACUUM INTO ?", {copy});
  const auto mine = shapeOf(c);
  return mine.substr(0, mine.rfind('/')) + "/2";
}

void requireShape(const std::string& theirs, const std::string& expected) {
  if (theirs != expected)
    throw std::runtime_error("the compacted copy reads " + theirs + " (user version/schema rows/auto-vacuum) where " +
                             expected + " was written");
}

// compactInto, with the copy's shape read through `c` (the copy opens with the store's key).
void compactIntoChecked(sql::Connection& c, const std::string& copy) {
  const auto expected = compactInto(c, copy);
  c.execute("ATTACH ? AS quorvan_compacted", {copy});
  std::string theirs;
  try {
    theirs = shapeOf(c, "quorvan_compacted");
  } catch (...) {
    c.execute("DETACH quorvan_compacted");
    throw;
  }
  c.execute("DETACH quorvan_compacted");
  requireShape(theirs, expected);
}

constexpr int sqliteFull = 13;  // SQLITE_FULL
// The page cache of the migration's one write connection, within its memory goal.
constexpr int migrationCacheKiB = 131072;

void settleAfterFailedWrite(const std::string& path, const std::optional<std::string>& passphrase) {
  try {
    openTarget(path, passphrase, false)->read([](sql::Connection& c) {
      c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master");
    });
  } catch (const std::exception&) {
    // The next open plays the journal back instead; nothing more can be done here.
  }
}

}  // namespace

std::string rawValue(Disposition d) {
  switch (d) {
    case Disposition::applied: return "applied";
    case Disposition::adopt: return "adopt";
    case Disposition::pending: return "pending";
  }
  return "pending";
}

std::optional<Disposition> dispositionFromRaw(const std::string& raw) {
  if (raw == "applied") return Disposition::applied;
  if (raw == "adopt") return Disposition::adopt;
  if (raw == "pending") return Disposition::pending;
  return std::nullopt;
}

std::vector<PlannedStep> Plan::pending() const {
  std::vector<PlannedStep> out;
  for (const auto& s : steps)
    if (s.disposition == Disposition::pending) out.push_back(s);
  return out;
}

std::vector<PlannedStep> Plan::adoptable() const {
  std::vector<PlannedStep> out;
  for (const auto& s : steps)
    if (s.disposition == Disposition::adopt) out.push_back(s);
  return out;
}

MigratorRefusal::MigratorRefusal(Case c) : Error(describe(c)), case_(std::move(c)) {}

std::string MigratorRefusal::describe(const Case& c) {
  if (const auto* n = std::get_if<NoStoreFile>(&c)) return "REFUSING: no store file at " + n->path + ".";
  if (const auto* e = std::get_if<EmptyStore>(&c))
    return "REFUSING: " + e->path + " holds no tables at all — it is not a Quorvan store yet (the daemon lays a " +
           "store out the first time it opens it), so there is nothing to migrate. Nothing was changed.";
  if (const auto* d = std::get_if<BackupDirUnusable>(&c))
    return "REFUSING: the backup directory " + d->dir + " is unusable (" + d->reason + "). Nothing has been written.";
  if (const auto* f = std::get_if<BackupFailed>(&c))
    return "REFUSING, BEFORE THE FIRST WRITE: the backup could not be taken (" + f->reason +
           ").\nThe store is exactly as it was. A migration without its backup is not a migration this binary\n"
           "will run — see the --apply refusal for why.";
  if (const auto* u = std::get_if<BackupUnsound>(&c))
    return "REFUSING, BEFORE THE FIRST WRITE: the backup at " + u->path + " is not sound (" + u->reason +
           ").\nA backup that cannot be opened is not a rollback, it is a file. The store is untouched.";
  if (const auto* v = std::get_if<VerifyFailed>(&c))
    return v->description +
           "\n\nTHE RUN STOPPED HERE AND THE TRANSACTION WAS ROLLED BACK — the store is as it was before this\n"
           "step, and no ledger row was written for it. A step's verify is the step's own proof that it\n"
           "did its job; a failing one means the migration ran and did not achieve what it claims, which\n"
           "is strictly worse than not running. Fix the step or the store, then re-run.";
  if (const auto* f = std::get_if<DiskFilledDuringApply>(&c))
    return "NOTHING WAS CHANGED: the disk holding " + f->where + " filled up while the migration was writing (" +
           f->engine + ").\nThe whole run was rolled back, so the store is exactly as it was before it, and the "
           "backup taken first is at " + f->backup + ".\nFree some space on that disk and run again.";
  if (const auto* f = std::get_if<StepFailed>(&c)) {
    std::string where = " · no single row of an unexpected type could be named";
    if (f->row)
      where = " · table " + f->row->table + " · row " + std::to_string(f->row->rowid) + " (its " + f->row->column +
              " holds " + f->row->holds + " where " + f->row->others + " is read)";
    return "FAILED · step " + f->step + where + " — " + oneLine(f->engine) +
           ". NOTHING WAS CHANGED: the whole run was rolled back, so the store is exactly as it was before it" +
           (f->backup.empty() ? std::string(".") : "; the backup taken first is at " + f->backup + ".");
  }
  if (const auto* d = std::get_if<NotEnoughDisk>(&c))
    return "REFUSING, BEFORE THE FIRST WRITE: not enough disk space on " + d->where + " — the backup and the " +
           "migration need " + Migrator::human(d->needed) + " there, and " + Migrator::human(d->available) +
           " is free.\nThe store is untouched. Free some space (or give --backup-dir a folder on another disk) and "
           "run again.";
  return "REFUSING: --apply requires --backup-dir, and there is no default.\n\nTHIS MIGRATOR HAS NO STEP-LEVEL UNDO AND "
         "NEVER WILL. No Step declares a `down()`; the type\nthat would carry one does not exist. Rollback is the "
         "BACKUP: restore the binary AND the store\ntogether. So an --apply without "
         "somewhere to put a backup is an\nirreversible write with nothing to go back to, and the flag is mandatory "
         "rather than\ndefaulted because a default is a path you did not choose.\n\n    quorvan-migrator --db <store> "
         "--apply --backup-dir <dir>\n\nRun it bare first — plan is the default and writes nothing.";
}

namespace {

// What a rule says is never rewritten by a migration: a rule row whose text does not read
// (a pattern no build wrote, bytes that are no UTF-8) holds capture until the user mends
// or removes it, and a step that reads every text column as its Latin-1 letters would
// turn it into a pattern that reads and lift that hold. Such rows are held out of every
// step's reach: the steps' adoption reads the store with them out of sight, and apply
// takes them out of `rule` before the first step and puts them back, byte for byte, after
// the last, in the same transaction.
constexpr const char* heldRules = "quorvan_rule_rows_held";

std::string ruleColumnName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::vector<std::string> ruleColumns(sql::Connection& db) {
  std::vector<std::string> out;
  if (db.scalar<std::int64_t>("SELECT COUNT(*) FROM main.sqlite_master WHERE type = 'table' AND name = 'rule'").value_or(0) == 0)
    return out;
  for (const auto& c : db.query("SELECT name FROM pragma_table_info('rule', 'main') ORDER BY cid")) out.push_back(c.get<std::string>(0));
  return out;
}

// The rowids of the rule rows a column of which holds a blob or a text that is no UTF-8.
std::vector<std::int64_t> unreadableRuleRows(sql::Connection& db) {
  std::vector<std::int64_t> out;
  const auto columns = ruleColumns(db);
  if (columns.empty()) return out;
  // Per column: its value, and 2 for a blob, 1 for a text, 0 for anything else.
  std::string select = "SELECT rowid";
  for (const auto& c : columns) {
    const std::string q = ruleColumnName(c);
    select += ", " + q + ", CASE typeof(" + q + ") WHEN 'blob' THEN 2 WHEN 'text' THEN 1 ELSE 0 END";
  }
  db.forEachView(select + " FROM main.rule", {}, [&](const sql::RowView& r) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::size_t at = 1 + 2 * i;
      const std::int64_t kind = r.integer(at + 1);
      if (kind == 0) continue;
      const auto bytes = r.blob(at);
      if (kind == 2 || !text::isValidUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
        out.push_back(r.integer(0));
        return;
      }
    }
  });
  return out;
}

// For the steps' adoption on a connection that may not write: a temporary table named
// `rule`, which a name without its schema finds before the store's own, holding the
// rule rows that read. Dropped when this goes.
class RulesOutOfSight {
 public:
  explicit RulesOutOfSight(sql::Connection& db) : db_(db) {
    const auto odd = unreadableRuleRows(db);
    if (odd.empty()) return;
    std::string ids;
    for (const auto id : odd) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    db.execute("CREATE TEMP TABLE rule AS SELECT * FROM main.rule WHERE rowid NOT IN (" + ids + ")");
    shadowed_ = true;
  }
  ~RulesOutOfSight() {
    if (!shadowed_) return;
    try {
      db_.execute("DROP TABLE IF EXISTS temp.rule");
    } catch (const std::exception&) {
      // The table is the connection's own and goes with it.
    }
  }
  RulesOutOfSight(const RulesOutOfSight&) = delete;
  RulesOutOfSight& operator=(const RulesOutOfSight&) = delete;

 private:
  sql::Connection& db_;
  bool shadowed_ = false;
};

// For apply, inside its write transaction: the unreadable rule rows moved into a
// temporary table, and back, each with its rowid; how many.
std::int64_t holdUnreadableRules(sql::Connection& db) {
  const auto odd = unreadableRuleRows(db);
  if (odd.empty()) return 0;
  std::string ids;
  for (const auto id : odd) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  db.execute(std::string("DROP TABLE IF EXISTS temp.") + heldRules);
  db.execute(std::string("CREATE TEMP TABLE ") + heldRules + " AS SELECT rowid AS held_rowid, * FROM main.rule WHERE rowid IN (" +
             ids + ")");
  db.execute("DELETE FROM main.rule WHERE rowid IN (" + ids + ")");
  return static_cast<std::int64_t>(odd.size());
}
void returnUnreadableRules(sql::Connection& db) {
  const auto columns = ruleColumns(db);
  std::string list;
  for (const auto& c : columns) list += ", " + ruleColumnName(c);
  db.execute("INSERT INTO main.rule (rowid" + list + ") SELECT held_rowid" + list + " FROM temp." + heldRules);
  db.execute(std::string("DROP TABLE temp.") + heldRules);
}

}  // namespace

void Migrator::defaultSay(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Plan Migrator::planOn(sql::Connection& db, const std::string& path, const std::vector<AnyStep>& roster,
                      bool readAdoption) {
  Ledger::audit(db, roster);
  Plan plan;
  plan.path = path;
  plan.ledgerInstalled = Ledger::isInstalled(db);
  std::set<std::string> recorded;
  for (const auto& e : Ledger::entries(db)) recorded.insert(e.id);
  plan.userVersion = db.scalar<std::int64_t>("PRAGMA user_version").value_or(0);
  plan.rewriteOwed = db.scalar<std::int64_t>("PRAGMA auto_vacuum").value_or(0) != 2;
  bool blocked = false;
  std::optional<RulesOutOfSight> outOfSight;
  if (readAdoption) outOfSight.emplace(db);
  for (const auto& step : roster) {
    PlannedStep p{step.id, step.summary, Disposition::pending, step.sourceChecksum, ""};
    if (recorded.count(step.id)) {
      p.disposition = Disposition::applied;
      p.because = "the ledger records it";
    } else if (blocked) {
      p.because = "a step before it is pending — steps run in order, so adoption stops here";
    } else if (!readAdoption) {
      p.because = "not recorded in the ledger; whether the store already holds its work is read under the write "
                  "lock, after the backup";
      blocked = true;
    } else {
      Adoption a = step.adopted(db);
      p.because = a.detail;
      if (a.kind == Adoption::Kind::yes) {
        p.disposition = Disposition::adopt;
        blocked = false;
      } else {
        blocked = true;
      }
    }
    plan.steps.push_back(std::move(p));
  }
  return plan;
}

Plan Migrator::plan(const std::string& path, const std::vector<AnyStep>& roster,
                    const std::optional<std::string>& passphrase, bool readAdoption,
                    const std::shared_ptr<sql::KeyRing>& keys) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw Refusal(Refusal::NoStoreFile{path});
  auto db = backfill::Corpus::open(path, passphrase, keys);
  try {
    return db->read([&](sql::Connection& c) {
      if (c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master").value_or(0) == 0)
        throw Refusal(Refusal::EmptyStore{path});
      return planOn(c, path, roster, readAdoption);
    });
  } catch (const sql::SQLError& e) {
    if (!store::StoreSalvage::owed(e.what(), path, passphrase)) throw;
    // A damaged page is no reason to stay down: the run salvages the store first (see
    // apply), so the plan owes that run, whatever the steps' own state.
    Plan owed;
    owed.path = path;
    const std::string because = std::string("the store's pages are damaged (") + e.what() +
                                "): the update first brings every readable row into a fresh store, keeps the damaged "
                                "file beside it, then runs the steps";
    for (const auto& step : roster)
      owed.steps.push_back({step.id, step.summary, Disposition::pending, step.sourceChecksum, because});
    return owed;
  }
}

std::optional<std::string> Migrator::salvageIfDamaged(const std::string& path, bool checkDaemon,
                                                      const std::optional<std::string>& passphrase) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  // Looked at first without the daemon's lock (the store is only read); salvaged with
  // the store to itself: no daemon may start under the salvage.
  {
    auto c = sql::Connection::open(path);
    if (passphrase) c->key(*passphrase);
    try {
      if (!store::StoreSalvage::damage(*c)) return std::nullopt;
    } catch (const std::exception& e) {
      // A check that fails for another cause (a wrong key, a busy or missing file) owes
      // no salvage: a salvage rewrites the whole store, and the apply that follows meets
      // that failure itself and refuses in its own words.
      if (!store::StoreSalvage::owed(e.what(), path, passphrase)) return std::nullopt;
    }
  }
  const auto lock = checkDaemon ? backfill::Corpus::holdDaemonLock(path) : nullptr;
  const auto salvaged = store::StoreSalvage::salvageIfDamaged(path, passphrase);
  if (!salvaged) return std::nullopt;
  return salvaged->said();
}

namespace {

// The working copy a stopped run left beside the store (and its log), removed.
void removeWorkingCopy(const std::string& path) {
  std::error_code ec;
  for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(path + Migrator::workingSuffix + side, ec);
}

// The verifies beside the steps: how many may read at once (each holds a reader and its
// snapshot of the copy), and the page cache of each (a verify re-reads the tables its
// step wrote). A cache is a ceiling, filled only by the pages its reader reads, so what
// the readers hold together is bounded by the copy's size as well as by their caches.
struct VerifyRoom {
  std::size_t inFlight;
  int cacheKiB;
};
// A working copy of at most this size is small enough for twice as many verifies at once,
// each with a cache that holds the meeting lines' text index whole: the meeting steps'
// verifies walk that index several times each, and with a small cache every walk reads
// and decrypts its pages again (at 6,000 and 20,000 moments those verifies took 0.84 s
// with 8 MB, 0.6 s with 32 MB), while the fourth verify in flight made the steps behind
// it wait (0.15 s a run). The larger stores keep the memory goal's sizes.
constexpr std::int64_t smallCopyBytes = 96LL << 20;
VerifyRoom verifyRoom(std::int64_t copyBytes) {
  if (copyBytes <= smallCopyBytes) return {8, 32768};
  return {4, 8192};
}
// The working copy's writer, while the steps run: the readers' caches and the verifies'
// own work come out of the same memory goal as the in-place run's one large cache. The
// run's peak was the compaction, not the steps: `VACUUM INTO` gives the file it writes
// a cache as large as its source's, so a writer of 96 MB held 192 MB while it compacted
// (265 MB at 200,000 moments). The compaction runs on a small cache instead (its pages
// are read once, in order, and it took 2.2 s at 200,000 moments with 32 MB as with
// 96 MB), and that room goes to the steps, whose single-row reads and rewrites of the
// screen texts no longer fit in 96 MB at 200,000 moments: with 160 MB their part of
// the run took 6.7 s instead of 7.9 s, at a peak of 259 MB. On a larger copy the other
// readers hold more beside it (at 2,000,000 moments the run with 96 MB already peaked at
// 311 MB, and at 377 MB with 160 MB), so there the writer keeps 96 MB.
// A small copy is compacted on the writer's cache as the steps left it: the pages are
// there already, read and decrypted, and what the compaction's own file holds beside
// them is small (at 20,000 moments the compaction took 0.05 s less, and the run's peak
// rose from about 190 MB to about 200-250 MB).
constexpr std::int64_t roomyCopyBytes = 256LL << 20;
int workingCacheKiB(std::int64_t copyBytes) { return copyBytes <= roomyCopyBytes ? 163840 : 98304; }
constexpr int compactingCacheKiB = 32768;
bool compactsOnWritersCache(std::int64_t copyBytes) { return copyBytes <= smallCopyBytes; }

// A store that cannot give free pages back yet is migrated in a working copy beside it:
// the store's bytes are copied once under the write lock, every step runs and commits in
// that copy, the copy as the last step left it is written compacted (able to give free
// pages back) into a second file, and that file takes the store's name in one rename
// once every step's verify and the backup's check have passed. The store itself is never
// written, so a run stopped anywhere before the rename leaves it whole, as it was (the
// next run removes the copies), and a refused run only removes them. The working copy is
// a file nothing else reads, so it is written without a flush per commit; the compacted
// file is flushed to disk once, before the rename.
// Each step commits on its own in the working copy, and its verify reads the copy as that
// commit left it, on a reader of its own, on a thread, while the next steps run: it reads
// exactly what a verify run between the steps would. The same goes for the question
// whether the store already holds a step's work (which reads the whole store for some
// steps): it is asked over the copy as it stood before the first step while the steps
// run as if the answer were no; an answer of yes throws that work away and runs the
// steps again as the answer says. What the steps say is said in their order, each
// step's lines once its verify has passed.
void runInCopy(std::shared_ptr<sql::DatabaseQueue>& store, const std::string& path, const std::vector<AnyStep>& roster,
               const std::optional<std::string>& passphrase, const std::shared_ptr<sql::KeyRing>& keys,
               Receipt& receipt, std::string& running, const Migrator::Say& sayStep,
               const std::function<void()>& settleCheck, const Migrator::Say& say, const Plan* known = nullptr) {
  const std::string working = path + Migrator::workingSuffix, compacted = path + Migrator::compactingSuffix;
  std::error_code ec;
  const auto removeCopies = [&] {
    for (const std::string& p : {working, compacted})
      for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(p + side, ec);
  };
  struct Verifying {
    std::string id;
    std::vector<std::string> lines;
    std::future<void> verified;  // not valid for a step adopted
  };
  // How many verifies have begun and ended, the ends counted by their own threads: a full
  // house waits for any verify to end, not for the oldest (at 200,000 moments the steps
  // waited 0.5 s for the first step's long verify while the three after it had ended).
  // Declared before the clean-up below, which joins the threads that use them.
  std::mutex endLock;
  std::condition_variable endWake;
  std::size_t begun = 0, ended = 0;  // guarded by endLock
  std::vector<Verifying> verifying;
  std::future<Plan> asked;
  std::future<void> compacting;
  std::shared_ptr<sql::DatabaseQueue> work;
  bool switched = false;
  // Whatever way this ends short of the switch: every thread joined, the copies removed.
  struct Cleanup {
    std::vector<Verifying>& verifying;
    std::future<Plan>& asked;
    std::future<void>& compacting;
    std::shared_ptr<sql::DatabaseQueue>& work;
    bool& switched;
    std::function<void()> removeCopies;
    ~Cleanup() {
      for (auto& v : verifying)
        if (v.verified.valid()) v.verified.wait();
      if (asked.valid()) asked.wait();
      if (compacting.valid()) compacting.wait();
      verifying.clear();
      work.reset();
      if (!switched) removeCopies();
    }
  } cleanup{verifying, asked, compacting, work, switched, removeCopies};

  removeCopies();  // copies a stopped run left
  if (!engine::PrivateFiles::createExclusive(working))
    throw std::runtime_error(working + " could not be created privately");
  store->writeWithoutTransaction([&](sql::Connection& c) {
    if (c.scalar<std::string>("PRAGMA journal_mode").value_or("") == "wal") {
      const auto folded = c.query("PRAGMA wal_checkpoint(TRUNCATE)");
      if (folded.empty() || folded.front().get<std::int64_t>(0) != 0)
        throw std::runtime_error("the store's log could not be folded into its file");
    }
    c.execute("BEGIN IMMEDIATE");
    try {
      if (fileSize(path + "-wal") > 0) throw std::runtime_error("the store's log still holds pages after it was folded in");
      copyBytes(path, working);
    } catch (...) {
      c.execute("ROLLBACK");
      throw;
    }
    c.execute("COMMIT");
  });
  Migrator::pointReached()("working copy made");
  phase("working copy made");
  const std::int64_t copied = fileSize(working);
  const VerifyRoom room = verifyRoom(copied);
  work = openTarget(working, passphrase, false, keys);
  work->writeWithoutTransaction([&](sql::Connection& c) {
    const auto mode = c.scalar<std::string>("PRAGMA journal_mode = WAL").value_or("");
    if (mode != "wal") throw std::runtime_error("the working copy would not take a log (journal_mode answered '" + mode + "')");
    c.execute("PRAGMA synchronous = OFF");
    // The copy is thrown away once compacted: closing its writer need not fold the log in.
    sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    c.execute("PRAGMA cache_size = -" + std::to_string(workingCacheKiB(copied)));
    timeStatements(c, "writer");
  });
  phase("working copy opened");
  // A reader of the working copy, opened on a thread of its own, whose snapshot is taken
  // before `body` runs there: the copy as last committed, which later commits do not
  // change for it. The next step runs while the reader opens; only the next commit waits
  // for its snapshot (awaitSnapshots). The reader is closed on its thread too.
  std::vector<std::future<void>> snapshots;
  const auto awaitSnapshots = [&] {
    // A reader that failed before its snapshot says so through its own future.
    for (auto& s : snapshots) s.wait();
    snapshots.clear();
  };
  const auto onSnapshot = [&](auto body, bool aVerify) {
    auto pinned = std::make_shared<std::promise<void>>();
    snapshots.push_back(pinned->get_future());
    if (aVerify) {
      const std::lock_guard lock(endLock);
      ++begun;
    }
    return std::async(std::launch::async, [&working, &passphrase, &keys, &endLock, &endWake, &ended, aVerify, pinned,
                                           body, cacheKiB = room.cacheKiB] {
      struct Ended {
        std::mutex& lock;
        std::condition_variable& wake;
        std::size_t& ended;
        bool counted;
        ~Ended() {
          if (!counted) return;
          {
            const std::lock_guard held(lock);
            ++ended;
          }
          wake.notify_all();
        }
      } end{endLock, endWake, ended, aVerify};
      auto reader = openTarget(working, passphrase, true, keys);
      return reader->read([&](sql::Connection& c) {
        c.execute("PRAGMA cache_size = -" + std::to_string(cacheKiB));
        timeStatements(c, "reader");
        c.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master");
        pinned->set_value();
        return body(c);
      });
    });
  };

  std::int64_t held = 0;
  Plan guess;
  work->write([&](sql::Connection& c) {
    // What runs is decided here, from what the store holds under the write lock. A text
    // index that lost a table of its own is laid out again from its rows before any step
    // reads it (the backup was mended the same way).
    if (const auto mended = store::TextIndexRepair::mend(c); mended.any()) sayStep("MEND    " + mended.said());
    held = holdUnreadableRules(c);
    if (held > 0)
      sayStep("HOLD    " + std::to_string(held) + " rule row(s) that cannot be read — kept out of every step and put "
              "back as they are: what a rule says is never rewritten");
    guess = known ? *known : Migrator::planOn(c, path, roster, false);
    Ledger::install(c);
  });
  phase("text indexes mended, unreadable rules held, ledger laid out");
  if (!known)
    asked = onSnapshot([&path, &roster](sql::Connection& c) {
      auto answer = Migrator::planOn(c, path, roster);
      phase("the store's answer on adoption read (beside the steps)");
      return answer;
    }, false);
  // The answer, once: a plan other than the one run throws this run's work away.
  bool answered = known != nullptr;
  Plan now = guess;
  const auto awaitAnswer = [&] {
    if (answered) return true;
    now = asked.get();
    answered = true;
    const auto same = std::equal(now.steps.begin(), now.steps.end(), guess.steps.begin(), guess.steps.end(),
                                 [](const PlannedStep& a, const PlannedStep& b) { return a.disposition == b.disposition; });
    for (auto& r : receipt.steps)
      for (const auto& p : now.steps)
        if (p.id == r.id) r.because = p.because;
    return same;
  };

  // The oldest step still being verified: waited for, then its lines said. A verify
  // that stops on anything but a failed check names its step as a step that stopped.
  std::size_t said = 0;
  const auto settleOldest = [&] {
    auto& v = verifying[said];
    if (v.verified.valid()) {
      try {
        v.verified.get();
      } catch (...) {
        // Said as a run that verified the step before the next would have said it.
        for (const auto& t : v.lines) sayStep(t);
        try {
          throw;
        } catch (const VerifyFailure&) {
          throw;
        } catch (...) {
          running = v.id;
          throw;
        }
      }
      v.lines.emplace_back("        VERIFIED");
    }
    for (const auto& t : v.lines) sayStep(t);
    ++said;
  };
  const auto ready = [](const std::future<void>& f) {
    return !f.valid() || f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  const auto inFlight = [&] {
    const std::lock_guard lock(endLock);
    return begun - ended;
  };
  const auto awaitRoom = [&] {
    std::unique_lock lock(endLock);
    endWake.wait(lock, [&] { return begun - ended < room.inFlight; });
  };
  // Throws this attempt away and runs again with the store's answer.
  const auto redo = [&] {
    for (auto& v : verifying)
      if (v.verified.valid()) v.verified.wait();
    verifying.clear();
    if (compacting.valid()) compacting.wait();
    work.reset();
    removeCopies();
    receipt.steps.clear();
    const Plan answer = now;
    runInCopy(store, path, roster, passphrase, keys, receipt, running, sayStep, settleCheck, say, &answer);
    switched = true;  // the run that took over has switched or removed the copies
  };
  const auto rerun = [&]() -> bool {
    if (awaitAnswer()) return false;
    redo();
    return true;
  };
  std::string clock, expected;
  std::int64_t compactMs = 0;
  const AnyStep* applying = nullptr;  // the step whose apply is running, while one is
  // A step that stops, or a verify that fails, before the answer is in may have stopped
  // only on work the store already holds: the answer decides.
  try {

  for (const auto& step : roster) {
    auto it = std::find_if(guess.steps.begin(), guess.steps.end(), [&](const PlannedStep& p) { return p.id == step.id; });
    if (it == guess.steps.end() || it->disposition == Disposition::applied) continue;
    if (it->disposition == Disposition::adopt) {
      work->write([&](sql::Connection& c) {
        Ledger::record(c, step.id, 0, step.sourceChecksum, nowSeconds());
        awaitSnapshots();
      });
      receipt.steps.push_back(StepReceipt{step.id, Disposition::adopt, 0, Tally(), it->because});
      verifying.push_back(
          {step.id, {"ADOPT   " + step.id + " — recorded, body NOT run · because: " + oneLine(it->because)}, {}});
      continue;
    }
    // Nothing is said before the store's answer is in, so a run thrown away said nothing.
    if (!answered && asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready && rerun()) return;
    if (answered) {
      // Verifies that are done are said at once, in order; a full house waits for any
      // verify to end.
      while (said < verifying.size() && ready(verifying[said].verified)) settleOldest();
    }
    if (inFlight() >= room.inFlight) {
      if (rerun()) return;
      const auto w0 = monotonicNanos();
      awaitRoom();
      phase("a verify ended after " + std::to_string((monotonicNanos() - w0) / 1000000) + "ms with every slot taken");
      while (said < verifying.size() && ready(verifying[said].verified)) settleOldest();
    }
    running = step.id;
    applying = &step;
    Tally tally;
    std::int64_t ms = 0;
    work->write([&](sql::Connection& c) {
      const auto a0 = monotonicNanos();
      tally = step.apply(c);
      ms = (monotonicNanos() - a0) / 1000000;
      Ledger::record(c, step.id, ms, step.sourceChecksum, nowSeconds());
      awaitSnapshots();  // the readers of the commits before this one hold them
    });
    running.clear();
    applying = nullptr;
    Migrator::pointReached()("committed " + step.id);
    phase("committed " + step.id + " (its apply " + std::to_string(ms) + "ms)");
    receipt.steps.push_back(StepReceipt{step.id, Disposition::pending, ms, tally, it->because});
    verifying.push_back({step.id,
                         {"RUN     " + step.id + " — " + step.summary,
                          "        applied in " + std::to_string(ms) + "ms · " + tally.printed()},
                         onSnapshot([&step, tally](sql::Connection& c) {
                           const auto v0 = monotonicNanos();
                           step.verify(c, tally);
                           phase("verified " + step.id + " in " + std::to_string((monotonicNanos() - v0) / 1000000) +
                                 "ms (beside the steps)");
                         }, true)});
  }
  work->write([&](sql::Connection& c) {
    if (held > 0) returnUnreadableRules(c);
    clock = clockBehindLine(c);
    awaitSnapshots();
  });
  // The compacted file is written from the copy as it now stands (nothing writes it any
  // more), beside the last verifies.
  phase("every step committed; rules put back, clock read");
  const auto c0 = monotonicNanos();
  // On the copy's own writer, whose cache keeps the pages the steps read and wrote last
  // (cut to the compaction's size unless the copy is small: see workingCacheKiB).
  compacting = std::async(std::launch::async, [&, c0] {
    work->writeWithoutTransaction([&](sql::Connection& c) {
      // What the copy holds as the steps left it, whatever of it is still in its log.
      const auto holds = c.scalar<std::int64_t>("PRAGMA page_count").value_or(0) *
                         c.scalar<std::int64_t>("PRAGMA page_size").value_or(0);
      phase("compacting a copy of " + std::to_string(holds >> 20) + " MB");
      if (!compactsOnWritersCache(holds)) c.execute("PRAGMA cache_size = -" + std::to_string(compactingCacheKiB));
      expected = compactInto(c, compacted);
    });
    // Flushed here, beside the last verifies, so the rename waits for no disk write.
    flushToDisk(compacted);
    compactMs = (monotonicNanos() - c0) / 1000000;
    phase("compacted and flushed (beside the last verifies)");
  });
  if (rerun()) return;
  } catch (...) {
    if (!answered && !awaitAnswer()) {
      redo();
      return;
    }
    // A step that stopped: the steps before it are verified first (a failed check of one
    // of them is what stops the run), and the stopped step said as it was begun.
    if (applying) {
      const std::string id = applying->id, summary = applying->summary;
      while (said < verifying.size()) settleOldest();
      sayStep("RUN     " + id + " — " + summary);
      running = id;
    }
    throw;
  }
  while (said < verifying.size()) settleOldest();
  verifying.clear();
  phase("every verify in");
  if (!clock.empty()) sayStep(clock);
  compacting.get();
  phase("compaction waited for");
  // Nothing reads the working copy any more: its writer is closed (letting go of its
  // cache) and its log (as large as all the steps wrote) removed beside the checks and
  // the rename below. The copy itself goes after the rename, so a run stopped just after
  // it leaves a copy by which the next run knows to clean up.
  auto removingLog = std::async(std::launch::async, [&working, &work] {
    work.reset();
    std::error_code gone;
    for (const char* side : {"-wal", "-shm", "-journal"}) fs::remove(working + side, gone);
  });
  // The compacted file opens with the store's key and holds the copy's schema and version.
  openTarget(compacted, passphrase, true, keys)->read([&](sql::Connection& c) { requireShape(shapeOf(c), expected); });
  // Nothing the steps wrote takes the store's name before the backup is found sound.
  phase("compacted copy opened and its shape read");
  settleCheck();
  phase("backup check waited for");

  Migrator::pointReached()("compacted");
  const auto w0 = monotonicNanos();
  for (const std::string& side : {compacted + "-wal", compacted + "-journal"})
    if (fileSize(side) > 0) throw std::runtime_error(side + " still holds pages");
  for (const std::string& side : {compacted + "-wal", compacted + "-journal", compacted + "-shm"}) fs::remove(side, ec);
  // The compacted file's bytes are on the disk already (flushed by the compaction, and
  // only read since): the flush after the rename makes the new name durable.
  if (store.use_count() != 1) throw std::runtime_error("the store is open elsewhere in this run");
  store.reset();
  // A log or journal the old file left would be played back onto the new one.
  for (const std::string& side : {path + "-wal", path + "-journal"})
    if (fileSize(side) > 0) throw std::runtime_error(side + " still holds pages");
  for (const std::string& side : {path + "-wal", path + "-journal", path + "-shm"}) fs::remove(side, ec);
  fs::rename(compacted, path);
  switched = true;
  flushToDisk(path);
  Migrator::pointReached()("renamed");
  phase("compacted copy took the store's name");
  removingLog.get();
  fs::remove(working, ec);
  say("COMPACT the store rewritten whole in " + std::to_string(compactMs + (monotonicNanos() - w0) / 1000000) +
      "ms, so it gives back the pages later deletes free: the steps ran in a copy of it, written compacted into a "
      "file that took the store's name once every step was verified");
}

}  // namespace

Receipt Migrator::apply(const std::string& path, const std::string& backupDir, const std::vector<AnyStep>& roster,
                        bool checkDaemon, const std::optional<std::string>& passphrase, const Say& say,
                        std::shared_ptr<sql::KeyRing> keys) {
  // One ring for every open of the run: the store, its backup and the compacted copy
  // share the store's salt, so the key is derived once, not once per open.
  if (passphrase && !keys) keys = std::make_shared<sql::KeyRing>(*passphrase);
  // The first plan only needs the ledger: what runs is decided again under the write
  // lock (below), where the store cannot change under the answer, so the adoption
  // checks, some of which read every row of the store, run once per apply, not twice.
  phase("apply begins");
  // Pages that no longer read would fail the steps (and every start after them) for good:
  // every readable row is brought into a fresh store first, and what was lost is said.
  if (const auto salvaged = salvageIfDamaged(path, checkDaemon, passphrase)) say("SALVAGE " + *salvaged);
  const Plan first = plan(path, roster, passphrase, false, keys);
  phase("first plan read (the store's key derived once for the run)");
  say(printedPlan(first));
  // Nothing to run or record: nothing is written, so there is nothing to back up (a full
  // copy of a large store would only cost time and disk). A step that became due since
  // this read is planned again by the next run.
  const bool nothingPending = std::none_of(first.steps.begin(), first.steps.end(),
                                           [](const PlannedStep& p) { return p.disposition != Disposition::applied; });
  // A run killed after its steps committed and before its compacted copy took the
  // store's name left that copy beside the store: this run finishes the compaction. A
  // run killed just after that rename left its working copy: this run removes it.
  std::error_code ec;
  if (nothingPending) {
    Receipt nothing;
    nothing.path = path;
    const bool compacting = fs::exists(path + compactingSuffix, ec);
    if (!compacting && !first.rewriteOwed && !fs::exists(path + workingSuffix, ec)) {
      say("NOTHING PENDING — no step to run, so no backup was taken and the store was not written");
      return nothing;
    }
    say(compacting ? "NOTHING PENDING — no step to run, so no backup was taken; a compaction a stopped run began is finished"
        : first.rewriteOwed
            ? "NOTHING PENDING — no step to run, so no backup was taken; the store, made before its file could give "
              "free pages back, is rewritten once so that it does"
            : "NOTHING PENDING — no step to run, so no backup was taken; the working copy a stopped run left "
              "beside the store is removed");
    // Only with the store to itself, as a run with steps has it; a store another program
    // holds (a daemon, a run that is compacting it now) is left as it is, and the copy
    // beside it waits for a later run. A run with nothing to do never fails on it.
    try {
      const auto latch = store::MigrationLatch::besideStore(path);
      const auto holder = latch.raise(store::MigrationLatch::thisProcess(path), engine::WallClock::now());
      say("LATCH   " + latch.path() + " · pid " + std::to_string(holder.pid) +
          " — the daemon refuses to boot while this stands");
      try {
        auto handle =
            backfill::Corpus::openForWrite(path, backfill::WriteIntent::migration, checkDaemon, passphrase, keys);
        removeWorkingCopy(path);
        compactOnce(handle.db, path, say);
      } catch (const std::exception& e) {
        say(std::string("COMPACT not finished (the store is as its steps left it): ") + e.what());
      }
      try {
        latch.lower();
      } catch (const std::exception&) {
        // A latch already gone is what lowering wants anyway.
      }
      say("LATCH   lowered · " + latch.path());
    } catch (const std::exception& e) {
      say(std::string("COMPACT not finished (the store is as its steps left it): ") + e.what());
    }
    return nothing;
  }

  const auto latch = store::MigrationLatch::besideStore(path);
  const auto holder = latch.raise(store::MigrationLatch::thisProcess(path), engine::WallClock::now());
  say("LATCH   " + latch.path() + " · pid " + std::to_string(holder.pid) +
      " — the daemon refuses to boot while this stands");
  auto lowerLatch = [&] {
    try {
      latch.lower();
    } catch (const std::exception&) {
      // A latch already gone is what lowering wants anyway.
    }
    say("LATCH   lowered · " + latch.path());
  };

  Receipt receipt;
  receipt.path = path;
  try {
    auto handle =
        backfill::Corpus::openForWrite(path, backfill::WriteIntent::migration, checkDaemon, passphrase, keys);
    phase("store opened for write");
    // A store that cannot give free pages back yet (and is not reached through a link,
    // which a rename would replace) is migrated inside a working copy: see runInCopy.
    bool inCopy = false;
    handle.db->writeWithoutTransaction([&](sql::Connection& c) {
      inCopy = !fs::is_symlink(path, ec) && c.scalar<std::int64_t>("PRAGMA auto_vacuum").value_or(0) != 2;
    });
    // Only this run, holding the latch, may touch what a stopped run left beside the store.
    removeWorkingCopy(path);
    requireDiskRoom(path, backupDir, inCopy);
    phase("disk room checked");
    const auto copied = copyBackup(path, *handle.db, backupDir, passphrase, say, keys);
    phase("backup copied");
    // The copy's check reads every page of it and tokenizes its text indexes again, a
    // second copy's time: it runs on a thread of its own beside the steps, and the steps'
    // transaction commits only once the check has found the copy sound (an unsound one
    // refuses and rolls the steps back whole, so the store is as it was). What the steps
    // say is held until the check has spoken and said after its lines, so the run reads
    // as one that waited for the check: the backup verified before the first RUN.
    std::vector<std::string> checkSaid, stepsSaid;
    bool checking = true;
    auto check = std::async(std::launch::async, [&] {
      auto r = checkBackup(copied, passphrase, [&](const std::string& t) { checkSaid.push_back(t); }, keys);
      phase("backup checked (beside the steps)");
      return r;
    });
    const Say sayStep = [&](const std::string& t) {
      if (checking)
        stepsSaid.push_back(t);
      else
        say(t);
    };
    // Waits for the check and says what it said, then what the steps said; throws the
    // check's refusal, and then says nothing of the steps: they are rolled back, and a
    // run that waited for the check would have run none of them.
    const auto settleCheck = [&] {
      if (!checking) return;
      std::exception_ptr refused;
      try {
        receipt.backup = check.get();
        receipt.backupBytes = fileSize(receipt.backup);
      } catch (...) {
        refused = std::current_exception();
      }
      checking = false;
      for (const auto& t : checkSaid) say(t);
      if (refused) std::rethrow_exception(refused);
      for (const auto& t : stepsSaid) say(t);
    };
    // The steps rewrite whole tables of a store that may be gigabytes large; the default
    // page cache of a couple of megabytes would send most pages to the disk and back.
    handle.db->writeWithoutTransaction(
        [](sql::Connection& c) { c.execute("PRAGMA cache_size = -" + std::to_string(migrationCacheKiB)); });
    const auto t0 = monotonicNanos();
    // The step being run or verified, while one is.
    std::string running;
    try {
      if (!inCopy) {
        handle.db->write([&](sql::Connection& c) {
          // What runs is decided here, under the write lock, from what the store holds now:
          // the plan said above may have been overtaken between its read and this write.
          // A text index that lost a table of its own is laid out again from its rows
          // before any step reads it (the backup above was mended the same way).
          if (const auto mended = store::TextIndexRepair::mend(c); mended.any()) sayStep("MEND    " + mended.said());
          const std::int64_t held = holdUnreadableRules(c);
          if (held > 0)
            sayStep("HOLD    " + std::to_string(held) + " rule row(s) that cannot be read — kept out of every step and put "
                "back as they are: what a rule says is never rewritten");
          const Plan now = planOn(c, path, roster);
          Ledger::install(c);
          for (const auto& step : roster) {
            auto it = std::find_if(now.steps.begin(), now.steps.end(), [&](const PlannedStep& p) { return p.id == step.id; });
            if (it == now.steps.end() || it->disposition == Disposition::applied) continue;
            if (it->disposition == Disposition::adopt) {
              Ledger::record(c, step.id, 0, step.sourceChecksum, nowSeconds());
              receipt.steps.push_back(StepReceipt{step.id, Disposition::adopt, 0, Tally(), it->because});
              sayStep("ADOPT   " + step.id + " — recorded, body NOT run · because: " + oneLine(it->because));
              continue;
            }
            sayStep("RUN     " + step.id + " — " + step.summary);
            running = step.id;
            const auto s0 = monotonicNanos();
            Tally tally = step.apply(c);
            const std::int64_t ms = (monotonicNanos() - s0) / 1000000;
            sayStep("        applied in " + std::to_string(ms) + "ms · " + tally.printed());
            step.verify(c, tally);
            sayStep("        VERIFIED");
            Ledger::record(c, step.id, ms, step.sourceChecksum, nowSeconds());
            receipt.steps.push_back(StepReceipt{step.id, Disposition::pending, ms, tally, it->because});
            running.clear();
          }
          if (held > 0) returnUnreadableRules(c);
          if (const auto clock = clockBehindLine(c); !clock.empty()) sayStep(clock);
          settleCheck();
        });
      } else {
        runInCopy(handle.db, path, roster, passphrase, keys, receipt, running, sayStep, settleCheck, say);
      }
    } catch (const VerifyFailure& v) {
      settleCheck();  // a copy found unsound refuses first: a run that waited for it ran no step
      throw Refusal(Refusal::VerifyFailed{v.step(), v.check(), withoutRulings(v.detail()), withoutRulings(v.what())});
    } catch (const Refusal&) {
      settleCheck();
      throw;
    } catch (const std::exception& e) {
      settleCheck();
      // A full disk is said as such below; anything else a step stopped on is named with
      // the step and the row it most likely stopped on, over the store as rolled back.
      const auto* engine = dynamic_cast<const sql::SQLError*>(&e);
      if (running.empty() || (engine && engine->code() == sqliteFull)) throw;
      std::optional<OddRow> row;
      try {
        row = handle.db->read([&](sql::Connection& c) { return oddRow(c, e.what()); });
      } catch (const std::exception&) {
        // Naming the row only explains; the refusal stands without it.
      }
      throw Refusal(Refusal::StepFailed{running, e.what(), receipt.backup, row});
    }
    receipt.totalMs = (monotonicNanos() - t0) / 1000000;
    phase(inCopy ? "working copy in the store's place" : "every step committed in place");
    if (!inCopy) compactOnce(handle.db, path, say);
  } catch (const sql::SQLError& e) {
    if (e.code() != sqliteFull) {
      lowerLatch();
      throw;
    }
    // The writer is closed by now. A journal the failed write left must not wait for the
    // next open to be played back: one open here rolls it back while this run owns the
    // store, so the file on disk is whole when this process ends.
    settleAfterFailedWrite(path, passphrase);
    lowerLatch();
    throw Refusal(Refusal::DiskFilledDuringApply{path, receipt.backup, e.message()});
  } catch (...) {
    lowerLatch();
    throw;
  }
  say(printedReceipt(receipt));
  lowerLatch();
  phase("apply done");
  sayStatementsTimed();
  return receipt;
}

void Migrator::compactOnce(std::shared_ptr<sql::DatabaseQueue>& db, const std::string& storePath, const Say& say) {
  // A store made before its file could give free pages back (auto-vacuum off) is
  // rewritten once, here, while the store is latched and already being rewritten: the
  // daemon then gives back what its later deletes free, a little at a time. The steps
  // are committed already, so a rewrite that fails (a full disk) only leaves the store
  // as the steps left it, and says so. The rewrite is a compacted copy beside the store
  // that takes the store's name in one rename: one pass over the pages, where a VACUUM
  // in place writes each page twice (into a copy, then back through the journal).
  const std::string copy = storePath + compactingSuffix;
  std::error_code ec;
  const auto removeCopy = [&] {
    for (const std::string& p : {copy, copy + "-journal", copy + "-wal", copy + "-shm"}) fs::remove(p, ec);
  };
  const auto notDone = [&](const std::string& why) {
    removeCopy();
    say("COMPACT not done (the steps stand): " + why);
  };
  try {
    const auto s0 = monotonicNanos();
    // A store reached through a link is rewritten where it lies: a rename would put a
    // file in the link's place.
    const bool linked = fs::is_symlink(storePath, ec);
    bool wanted = false;
    db->writeWithoutTransaction([&](sql::Connection& c) {
      if (c.scalar<std::int64_t>("PRAGMA auto_vacuum").value_or(0) == 2) {
        removeCopy();  // a copy a stopped run left beside a store that needs none
        return;
      }
      wanted = true;
      if (linked) {
        c.execute("PRAGMA auto_vacuum = INCREMENTAL");
        c.execute("VACUUM");
        return;
      }
      removeCopy();
      compactIntoChecked(c, copy);
      // The old file whole and its log empty before the writer closes.
      if (c.scalar<std::string>("PRAGMA journal_mode").value_or("") == "wal") {
        const auto folded = c.query("PRAGMA wal_checkpoint(TRUNCATE)");
        if (folded.empty() || folded.front().get<std::int64_t>(0) != 0)
          throw std::runtime_error("the store's log could not be folded in");
      }
    });
    if (!wanted) return;
    if (!linked) {
      if (db.use_count() != 1) return notDone("the store is open elsewhere in this run");
      db.reset();
      // A log or journal the old file left would be played back onto the new one.
      for (const std::string& side : {storePath + "-wal", storePath + "-journal"})
        if (fileSize(side) > 0) return notDone(side + " still holds pages");
      for (const std::string& side : {storePath + "-wal", storePath + "-journal", storePath + "-shm"})
        fs::remove(side, ec);
      flushToDisk(copy);
      fs::rename(copy, storePath);
      flushToDisk(storePath);
    }
    say("COMPACT the store rewritten whole in " + std::to_string((monotonicNanos() - s0) / 1000000) +
        "ms, so it gives back the pages later deletes free");
  } catch (const std::exception& e) {
    notDone(e.what());
  }
}

Migrator::Point& Migrator::pointReached() {
  static Point point = [](const std::string&) {};
  return point;
}

Migrator::FreeBytes& Migrator::freeBytesProbe() {
  static FreeBytes probe = [](const std::string& path) -> std::optional<std::int64_t> {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
  };
  return probe;
}

void Migrator::requireDiskRoom(const std::string& storePath, const std::string& backupDir, bool inCopy) {
  std::error_code ec;
  std::int64_t storeBytes = 0;
  for (const std::string& p : {storePath, storePath + "-wal"}) {
    const auto size = fs::file_size(p, ec);
    if (!ec) storeBytes += static_cast<std::int64_t>(size);
  }
  // The backup folder may not exist yet: its nearest existing parent answers for it.
  fs::path backupProbe = fs::absolute(backupDir, ec);
  while (!backupProbe.empty() && !fs::exists(backupProbe, ec) && backupProbe != backupProbe.parent_path())
    backupProbe = backupProbe.parent_path();
  const auto storeDir = fs::absolute(storePath, ec).parent_path();
  struct stat a {}, b {};
  const bool shared = ::stat(storeDir.c_str(), &a) == 0 && ::stat(backupProbe.c_str(), &b) == 0 && a.st_dev == b.st_dev;
  const auto check = [&](const std::string& where, std::int64_t needed) {
    const auto available = freeBytesProbe()(where);
    // A file system that cannot say how full it is is not refused on a guess.
    if (available && *available < needed) throw Refusal(Refusal::NotEnoughDisk{where, needed, *available});
  };
  // Beside the store: the compacted file, and the working copy the steps run in.
  const std::int64_t besideStore = (inCopy ? 2 : 1) * storeBytes;
  if (shared) {
    check(storeDir.string(), storeBytes + besideStore + diskHeadroom);
  } else {
    check(backupProbe.string(), storeBytes + diskHeadroom);
    check(storeDir.string(), besideStore + diskHeadroom);
  }
}

bool Migrator::isStamp(const std::string& t) {
  if (t.size() != 15 || t[8] != '-') return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != 8 && (t[i] < '0' || t[i] > '9')) return false;
  return true;
}

std::string Migrator::takeBackup(const std::string& storePath, sql::DatabaseWriter& source,
                                 const std::string& backupDir, const std::optional<std::string>& passphrase,
                                 const Say& say, const std::shared_ptr<sql::KeyRing>& keys) {
  return checkBackup(copyBackup(storePath, source, backupDir, passphrase, say, keys), passphrase, say, keys);
}

Migrator::CopiedBackup Migrator::copyBackup(const std::string& storePath, sql::DatabaseWriter& source,
                                            const std::string& backupDir,
                                            const std::optional<std::string>& passphrase, const Say& say,
                                            const std::shared_ptr<sql::KeyRing>& keys) {
  std::error_code ec;
  if (!fs::exists(backupDir, ec)) {
    try {
      engine::PrivateFiles::createFolders(backupDir);
    } catch (const std::exception& e) {
      throw Refusal(Refusal::BackupDirUnusable{backupDir, e.what()});
    }
  } else if (!fs::is_directory(backupDir, ec)) {
    throw Refusal(Refusal::BackupDirUnusable{backupDir, "it is a file, not a directory"});
  } else if (::access(backupDir.c_str(), W_OK | X_OK) != 0) {
    throw Refusal(Refusal::BackupDirUnusable{backupDir, "not writable"});
  }
  const std::string prefix = fs::path(storePath).filename().string() + ".pre-migration.";
  const std::string target = (fs::path(backupDir) / (prefix + utcStamp())).string();
  // The copy is written under a working name and renamed into place only once it is
  // complete, verified and on disk, so a file with the backup's name is always whole,
  // even when the migrator is killed mid-copy. The working file is created here, private
  // from its first byte (a plaintext backup holds the whole store in clear), exclusively.
  const std::string partial = target + partialSuffix;
  if (fs::exists(target, ec)) throw Refusal(Refusal::BackupFailed{target + " already exists — refusing to overwrite a backup"});
  fs::remove(partial, ec);
  if (!engine::PrivateFiles::createExclusive(partial))
    throw Refusal(Refusal::BackupFailed{partial + " could not be created privately"});
  say("BACKUP  " + storePath + " → " + target);
  auto removePartial = [&] {
    for (const std::string& p : {partial, partial + "-wal", partial + "-shm", partial + "-journal"}) fs::remove(p, ec);
  };
  try {
    // The store's own bytes, copied while the run's writer holds the write lock and the
    // store's log is folded into its file, so the copy is every committed page as it lies.
    source.writeWithoutTransaction([&](sql::Connection& c) {
      const bool wal = c.scalar<std::string>("PRAGMA journal_mode").value_or("") == "wal";
      if (wal) {
        const auto folded = c.query("PRAGMA wal_checkpoint(TRUNCATE)");
        if (folded.empty() || folded.front().get<std::int64_t>(0) != 0)
          throw std::runtime_error("the store's log could not be folded into its file (another connection holds it)");
      }
      c.execute("BEGIN IMMEDIATE");
      try {
        if (wal && fileSize(storePath + "-wal") > 0)
          throw std::runtime_error("the store's log still holds pages after it was folded in");
        copyBytes(storePath, partial);
      } catch (...) {
        c.execute("ROLLBACK");
        throw;
      }
      c.execute("COMMIT");
    });
    auto to = openTarget(partial, passphrase, false, keys);
    auto answer = to->writeWithoutTransaction([](sql::Connection& c) {
      return c.scalar<std::string>("PRAGMA journal_mode = DELETE").value_or("no answer");
    });
    if (answer != "delete")
      throw Refusal(Refusal::BackupFailed{target + " would not leave WAL mode — journal_mode answered '" + answer +
                                          "', so a -wal and a -shm would be left beside the backup"});
  } catch (const Refusal&) {
    removePartial();
    throw;
  } catch (const std::exception& e) {
    removePartial();
    throw Refusal(Refusal::BackupFailed{e.what()});
  }
  return CopiedBackup{backupDir, prefix, target, partial};
}

std::string Migrator::checkBackup(const CopiedBackup& copied, const std::optional<std::string>& passphrase,
                                  const Say& say, const std::shared_ptr<sql::KeyRing>& keys) {
  std::error_code ec;
  const std::string &backupDir = copied.dir, &prefix = copied.prefix, &target = copied.target,
                    &partial = copied.partial;
  if (!fs::exists(partial, ec)) throw Refusal(Refusal::BackupFailed{target + " was not created"});
  try {
    const auto integrity = [&]() -> std::string {
      try {
        return openTarget(partial, passphrase, true, keys)->read([](sql::Connection& c) {
          return c.scalar<std::string>("PRAGMA integrity_check").value_or("no answer");
        });
      } catch (const std::exception& e) {
        return e.what();
      }
    };
    auto answer = integrity();
    if (answer != "ok") {
      // A text index is laid out from the rows it indexes: a copy whose only fault is in
      // one of them is mended in the copy and checked again (the store is mended the same
      // way before the first step). A fault anywhere else still refuses.
      const auto mended = openTarget(partial, passphrase, false, keys)->write([](sql::Connection& c) {
        auto m = store::TextIndexRepair::mend(c);
        if (!m.any()) m = store::TextIndexRepair::mend(c, true);
        return m;
      });
      if (mended.any()) {
        const auto again = integrity();
        if (again == "ok")
          say("BACKUP  " + mended.said() + " — in the copy, before it was checked again; the rows they index are "
              "whole (the first check said: " + oneLine(answer) + ")");
        answer = again;
      }
    }
    if (answer != "ok") throw Refusal(Refusal::BackupUnsound{target, answer});
    flushToDisk(partial);
    fs::rename(partial, target);
    flushToDisk(target);
  } catch (const Refusal&) {
    throw;
  } catch (const std::exception& e) {
    throw Refusal(Refusal::BackupUnsound{target, e.what()});
  }
  say("BACKUP  verified · " + human(fileSize(target)) + " · integrity_check ok — nothing the steps write is kept "
      "before this");
  pruneOlderCopies(backupDir, prefix, target, say, [&](const std::string& copy) -> std::optional<std::string> {
    try {
      return openTarget(copy, passphrase, true, keys)->read([](sql::Connection& c) {
        std::string schema = "user_version " + std::to_string(c.scalar<std::int64_t>("PRAGMA user_version").value_or(0));
        if (Ledger::isInstalled(c))
          for (const auto& e : Ledger::entries(c)) schema += " " + e.id + "@" + e.checksum;
        return schema;
      });
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
  return target;
}

void Migrator::pruneOlderCopies(const std::string& dir, const std::string& prefix, const std::string& keeping,
                                const Say& say, const SchemaOf& schemaOf) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  const std::string keptName = fs::path(keeping).filename().string();
  names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(keptName, 0) == 0; }),
              names.end());
  std::sort(names.begin(), names.end());
  struct Candidate {
    std::string name, stamp;
    bool side;
  };
  std::vector<Candidate> candidates;
  for (const auto& n : names) {
    if (n.rfind(prefix, 0) != 0) continue;
    std::string rest = n.substr(prefix.size());
    bool side = false;
    // A copy killed mid-write leaves its working file and that file's own journal.
    const std::string partial = partialSuffix;
    for (const std::string& suffix : {partial + "-journal", partial + "-wal", partial + "-shm", partial,
                                      std::string("-journal"), std::string("-wal"), std::string("-shm")}) {
      if (!side && rest.ends_with(suffix)) {
        rest.resize(rest.size() - suffix.size());
        side = true;
      }
    }
    if (!isStamp(rest)) continue;
    auto st = fs::symlink_status(fs::path(dir) / n, ec);
    if (ec || !fs::is_regular_file(st)) continue;
    candidates.push_back({n, rest, side});
  }
  if (candidates.empty()) {
    say("BACKUP  no older copies");
    return;
  }
  std::set<std::string> mainStamps, removedMain, removedSide;
  for (const auto& c : candidates)
    if (!c.side) mainStamps.insert(c.stamp);
  // Newest first, the first copy of every schema but the kept copy's own stays, with its
  // side files: a later, no-op apply must never take away the last copy from before a
  // change. A copy that cannot be read says nothing about its schema and goes as before.
  std::set<std::string> keptStamps;
  if (schemaOf) {
    std::set<std::string> schemas;
    if (auto own = schemaOf(keeping)) schemas.insert(*own);
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (it->side) continue;
      const auto full = (fs::path(dir) / it->name).string();
      const auto schema = schemaOf(full);
      if (!schema || !schemas.insert(*schema).second) continue;
      keptStamps.insert(it->stamp);
      say("BACKUP  kept " + full + " · the newest copy from before a later schema change");
    }
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return keptStamps.count(c.stamp) > 0; }),
                     candidates.end());
    for (const auto& k : keptStamps) mainStamps.erase(k);
    if (candidates.empty()) return;
  }
  for (const auto& c : candidates) {
    const auto full = (fs::path(dir) / c.name).string();
    std::error_code rm;
    if (!fs::remove(full, rm) || rm) {
      say("BACKUP  could not remove the older copy " + full + ": " + (rm ? rm.message() : "it was gone"));
      continue;
    }
    (c.side ? removedSide : removedMain).insert(c.stamp);
  }
  std::size_t count = removedMain.size();
  for (const auto& s : removedSide)
    if (!mainStamps.count(s)) ++count;
  say("BACKUP  pruned " + (count == 1 ? std::string("1 older copy") : std::to_string(count) + " older copies") +
      " · newest kept: " + keeping);
}

namespace {
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}
// A value's storage class as the readers tell them apart: an integer and a real are both
// numbers.
std::string classOf(const std::string& column) {
  return "CASE typeof(" + column + ") WHEN 'integer' THEN 'number' WHEN 'real' THEN 'number' ELSE typeof(" + column +
         ") END";
}
// The class a declared type asks for, by SQLite's own affinity rules; none for a column
// declared without a type (a full-text table's), whose class is what most rows hold.
std::string declaredClass(std::string declared) {
  for (auto& ch : declared) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (declared.find("INT") != std::string::npos) return "number";
  if (declared.find("CHAR") != std::string::npos || declared.find("CLOB") != std::string::npos ||
      declared.find("TEXT") != std::string::npos)
    return "text";
  if (declared.empty() || declared.find("BLOB") != std::string::npos) return "";
  return "number";
}
std::string article(const std::string& cls) {
  if (cls == "integer") return "an integer";
  if (cls == "number") return "a number";
  return "a " + cls;
}
}  // namespace

std::optional<OddRow> Migrator::oddRow(sql::Connection& db, const std::string& engineText) {
  std::set<std::string> named;
  for (std::size_t i = 0; i < engineText.size();) {
    const auto word = [&](std::size_t k) {
      const auto ch = static_cast<unsigned char>(engineText[k]);
      return std::isalnum(ch) || ch == '_';
    };
    if (!word(i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < engineText.size() && word(j)) ++j;
    named.insert(engineText.substr(i, j - i));
    i = j;
  }
  const auto tables = db.column<std::string>(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
  std::vector<std::string> scope;
  for (const auto& t : tables)
    if (named.count(t)) scope.push_back(t);
  if (scope.empty()) scope = tables;
  for (const auto& table : scope) {
    std::vector<std::pair<std::string, std::string>> columns;
    db.forEach("SELECT name, type FROM pragma_table_info(?)", {table}, [&](const sql::Row& r) {
      columns.emplace_back(r.get<std::string>(0), r.isNull(1) ? std::string() : r.get<std::string>(1));
    });
    // A NULL where a value is read is no type group: the row holding the NULL is named.
    const bool readsNull = engineText.find("NULL is not") != std::string::npos;
    for (const auto& [column, declared] : columns) {
      if (!readsNull || !named.count(column)) continue;
      std::optional<std::int64_t> first;
      try {
        first = db.scalar<std::int64_t>("SELECT MIN(rowid) FROM " + quoted(table) + " WHERE " + quoted(column) +
                                        " IS NULL");
      } catch (const std::exception&) {
        continue;  // a table without row ids cannot name a row
      }
      if (first) {
        const auto wanted = declaredClass(declared);
        return OddRow{table, column, *first, "NULL", wanted.empty() ? "a value" : article(wanted)};
      }
    }
    for (const auto& [column, declared] : columns) {
      if (!named.count(column)) continue;
      const auto c = quoted(column);
      struct Group {
        std::string cls;
        std::int64_t rows, first;
      };
      std::vector<Group> groups;
      try {
        db.forEach("SELECT " + classOf(c) + " AS k, COUNT(*), MIN(rowid) FROM " + quoted(table) + " WHERE " + c +
                       " IS NOT NULL GROUP BY k ORDER BY 2 DESC, k",
                   {}, [&](const sql::Row& r) {
                     groups.push_back({r.get<std::string>(0), r.get<std::int64_t>(1), r.get<std::int64_t>(2)});
                   });
      } catch (const std::exception&) {
        continue;  // a table without row ids cannot name a row
      }
      const auto wanted = declaredClass(declared);
      const Group* odd = nullptr;
      std::string others;
      if (!wanted.empty()) {
        for (const auto& g : groups)
          // A text column reads a blob's bytes as its text.
          if (g.cls != wanted && !(wanted == "text" && g.cls == "blob")) {
            odd = &g;
            break;
          }
        others = wanted;
      } else if (groups.size() > 1) {
        odd = &groups.back();
        others = groups.front().cls;
      }
      if (!odd) continue;
      const auto holds = db.scalar<std::string>("SELECT typeof(" + c + ") FROM " + quoted(table) + " WHERE rowid = ?",
                                                {odd->first})
                             .value_or(odd->cls);
      return OddRow{table, column, odd->first, article(holds), article(others)};
    }
  }
  return std::nullopt;
}

std::size_t Migrator::idColumn(const std::vector<std::string>& ids) {
  std::size_t w = 26;
  for (const auto& id : ids) w = std::max(w, text::characterCount(id));
  return w;
}

std::string Migrator::human(std::int64_t bytes) {
  const double m = static_cast<double>(bytes) / 1048576.0;
  char buf[64];
  if (m >= 1024)
    std::snprintf(buf, sizeof buf, "%.2f GB", m / 1024);
  else if (m >= 1)
    std::snprintf(buf, sizeof buf, "%.1f MB", m);
  else
    return std::to_string(bytes) + " B";
  return buf;
}

std::string Migrator::printedPlan(const Plan& plan) {
  std::vector<std::string> ids;
  for (const auto& s : plan.steps) ids.push_back(s.id);
  const std::size_t w = idColumn(ids);
  const std::string indent = "  " + std::string(w, ' ') + " ";
  std::string out = "\n── MIGRATION PLAN " + rule(78) + "\nstore           " + plan.path + "\nuser_version    " +
                    std::to_string(plan.userVersion) +
                    "   (A HINT ONLY — the app rewrites this on every open, so nothing here trusts it)\nledger          " +
                    (plan.ledgerInstalled ? "installed" : "NOT INSTALLED — this store has never been migrated") + "\n";
  for (const auto& s : plan.steps) {
    const char* label = s.disposition == Disposition::applied ? "already applied"
                        : s.disposition == Disposition::adopt
                            ? "ADOPT (recorded, body NOT run — the store's own state carries its effect)"
                            : "PENDING — will run";
    out += "  " + padRight(s.id, w) + " " + label + "\n";
    out += indent + s.summary + "\n";
    out += "  " + std::string(w, ' ') + " because: " + oneLine(s.because) + "\n";
  }
  const auto pending = plan.pending().size(), adopt = plan.adoptable().size();
  out += "\n" + std::to_string(pending) + " pending · " + std::to_string(adopt) + " to adopt · " +
         std::to_string(plan.steps.size() - pending - adopt) + " already applied\n";
  if (plan.rewriteOwed)
    out += "rewrite owed    the store cannot give free pages back yet: the update rewrites it once, compacted\n";
  out += plan.willWrite() ? "This is a PLAN. Nothing has been written. Re-run with --apply --backup-dir <dir> to act."
                          : "Nothing to do — this store is up to date.";
  out += "\n" + rule(96);
  return out;
}

std::string Migrator::printedReceipt(const Receipt& r) {
  std::vector<std::string> ids;
  for (const auto& s : r.steps) ids.push_back(s.id);
  const std::size_t w = idColumn(ids);
  std::string out = "\n── MIGRATION RECEIPT " + rule(75) + "\nstore        " + r.path + "\nbackup       " + r.backup +
                    "  (" + human(r.backupBytes) + ")\ntotal        " + std::to_string(r.totalMs) + "ms\n";
  for (const auto& s : r.steps) {
    std::string word = s.disposition == Disposition::adopt ? "ADOPT" : "PENDING";
    out += "  " + padRight(s.id, w) + " " + padRight(word, 8) + " " + std::to_string(s.durationMs) + "ms\n";
    if (!s.tally.entries().empty()) out += "  " + std::string(w, ' ') + " " + s.tally.printed() + "\n";
    out += "  " + std::string(w, ' ') + " because: " + oneLine(s.because) + "\n";
  }
  out += "\nRollback is this backup, restored WITH the binary that made it. There is no step-level undo.\n" + rule(96);
  return out;
}

std::vector<MeetingKeyCount> Migrator::meetingCensus(const std::string& path,
                                                     const std::optional<std::string>& passphrase,
                                                     const std::shared_ptr<sql::KeyRing>& keys) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw Refusal(Refusal::NoStoreFile{path});
  auto db = backfill::Corpus::open(path, passphrase, keys);
  return db->read([](sql::Connection& c) {
    std::vector<MeetingKeyCount> out;
    if (c.scalar<std::int64_t>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'utterance_text')").value_or(0) == 0)
      return out;
    c.forEach("SELECT meeting, COUNT(*) AS n FROM utterance_text GROUP BY meeting ORDER BY n DESC, meeting", {},
              [&](const sql::Row& r) {
                out.push_back({r.isNull(0) ? std::string("(unparsed)") : r.get<std::string>(0), r.get<std::int64_t>(1)});
              });
    return out;
  });
}

std::string Migrator::appSlot(const std::string& key) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (int splits = 0; splits < 2; ++splits) {
    auto colon = key.find(':', start);
    if (colon == std::string::npos) break;
    pieces.push_back(key.substr(start, colon - start));
    start = colon + 1;
  }
  pieces.push_back(key.substr(start));
  pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const std::string& p) { return p.empty(); }),
               pieces.end());
  if (pieces.size() == 3 && pieces[0] == "meeting") return pieces[1];
  return "(unparsed) " + key;
}

std::string Migrator::printedCensus(const std::vector<MeetingKeyCount>& census, std::size_t keyCap) {
  if (census.empty())
    return "\n── MEETING CENSUS " + rule(78) + "\nno banked transcript rows in this store — nothing to explain\n";
  std::int64_t lines = 0;
  std::int64_t buckets[5] = {0, 0, 0, 0, 0};
  std::map<std::string, std::int64_t> slots;
  for (const auto& k : census) {
    lines += k.lines;
    const int b = k.lines <= 1 ? 0 : k.lines <= 4 ? 1 : k.lines <= 19 ? 2 : k.lines <= 99 ? 3 : 4;
    ++buckets[b];
    ++slots[appSlot(k.meeting)];
  }
  std::string out = "\n── MEETING CENSUS (why the meetings number is what it is) " + rule(38) +
                    "\ncorpus meetings   " + std::to_string(census.size()) + "          spoken lines  " +
                    std::to_string(lines) + "\n  by size\n";
  const char* labels[5] = {"1 line       ", "2–4 lines    ", "5–19 lines   ", "20–99 lines  ", "100+ lines   "};
  for (int i = 0; i < 5; ++i) out += std::string("    ") + labels[i] + " " + std::to_string(buckets[i]) + "\n";
  std::vector<std::pair<std::string, std::int64_t>> bySlot(slots.begin(), slots.end());
  std::stable_sort(bySlot.begin(), bySlot.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  out += "\n  by app slot\n";
  for (const auto& [slot, n] : bySlot) out += "    " + padRight(slot, 12) + " " + std::to_string(n) + "\n";
  auto thin = census;
  std::sort(thin.begin(), thin.end(), [](const auto& a, const auto& b) {
    return a.lines != b.lines ? a.lines < b.lines : a.meeting < b.meeting;
  });
  out += "\n  keys, thinnest first (the fragments, if there are any)\n";
  for (std::size_t i = 0; i < thin.size() && i < keyCap; ++i)
    out += "    " + padRight(std::to_string(thin[i].lines), 6) + " " + thin[i].meeting + "\n";
  if (thin.size() > keyCap)
    out += "    … " + std::to_string(thin.size() - keyCap) + " more, all thicker than the ones above\n";
  out += rule(96) + "\n";
  return out;
}

}  // namespace quorvan::migrations
