// Construction of the store, deleteRows, settings, rules, connected apps, favicons,
// CPU ticks, storage figures, cards and the note-index heal.
#include "QuorvanEngineStore/MemoryRemovals.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/PutAside.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <charconv>
#include <string_view>
#include <system_error>

#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/MomentTimes.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/SchemaLadder.h"
#include "QuorvanEngineStore/TextIndexRepair.h"
#include "QuorvanEngineStore/StoreFiles.h"
#include "QuorvanEngineStore/RowLook.h"
#include "QuorvanEngineStore/StoreSalvage.h"
#include "QuorvanSQL/SQLError.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanEngineStore/Timeline/DayCubes.h"
#include "QuorvanEngineStore/internal/RecallCounts.h"
#include "QuorvanEngineStore/internal/RuleColumns.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace quorvan::store {

using sql::Connection;

namespace {

void runLadder(sql::DatabaseWriter& db) {
  db.write([](Connection& c) {
    SchemaLadder::run(c);
    // A re-index owed by the open is said from the first health answer on.
    if (RecallIndex::rewordOwed(c)) RecallIndex::rewordUnderWay(RecallIndex::rewordSaid(c));
  });
}

std::optional<std::int64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// The truth database opened and brought up its ladder, never down for good over pages
// that do not read: a salvage a look at the rows found owed is done first (a whole store
// is left as it is), and an open that meets such a page brings every readable row into a
// fresh store (the damaged file kept beside it, the loss named in health) and opens that.
std::shared_ptr<sql::DatabasePool> openSalvaging(const std::string& path, const std::optional<std::string>& passphrase) {
  std::error_code ec;
  if (std::filesystem::exists(RowLook::salvageOwedPath(path), ec)) {
    try {
      (void)StoreSalvage::salvageIfDamaged(path, passphrase);
    } catch (const std::exception& e) {
      engine::Trace::log("store", [&] { return std::string("the salvage owed could not be done: ") + e.what(); });
    }
    std::filesystem::remove(RowLook::salvageOwedPath(path), ec);
  }
  try {
    auto pool = EncryptedQueue::truthPool(path, passphrase);
    runLadder(*pool);
    return pool;
  } catch (const sql::SQLError& e) {
    if (!StoreSalvage::owed(e.what(), path, passphrase)) throw;
    engine::Trace::log("store", [&] { return std::string("the store did not open (") + e.what() + "): salvaging it"; });
  }
  (void)StoreSalvage::salvage(path, passphrase);
  auto pool = EncryptedQueue::truthPool(path, passphrase);
  runLadder(*pool);
  return pool;
}

double elapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

NoteIndexHealUnproven::NoteIndexHealUnproven(std::int64_t w, std::int64_t t, std::optional<std::int64_t> r,
                                             std::optional<std::int64_t> rt)
    : quorvan::Error("the heal wrote " + std::to_string(w) + " row(s) / " + std::to_string(t) +
                     " token(s) and the averages record then read " + (r ? std::to_string(*r) : "unreadable") +
                     " / " + (rt ? std::to_string(*rt) : "unreadable") + " \u2014 FTS5 did not sync its running " +
                     "totals where this code expects it to, so the rebuild is rolled back rather than reported"),
      wrote(w),
      tokens(t),
      recorded(r),
      recordedTokens(rt) {}

EncryptedDataStore::EncryptedDataStore(std::optional<std::string> truthPath, std::optional<std::string> framesPath,
                                       std::optional<std::string> passphrase)
    : dayCubeStats_(std::make_unique<DayCubeStats>()),
      truthFile_(truthPath),
      framesDir_(framesPath),
      recallCounts_(std::make_unique<RecallCounts>()) {
  // A missing key fails before anything is touched. The side stores, which make their
  // folders, come only once the truth database has opened and climbed its ladder: a
  // refused open leaves nothing beside a file that is not a store.
  if ((truthPath || framesPath) && !passphrase) throw EncryptedStoreError(EncryptedStoreError::Case::onDiskRequiresKey);
  if (truthPath) {
    data_ = openSalvaging(*truthPath, passphrase);
  } else {
    data_ = EncryptedQueue::queue(std::nullopt, passphrase);
    runLadder(*data_);
  }
  if (truthPath) rowLook_ = std::make_unique<RowLook>(*truthPath, passphrase);
  // One ring for every side file: a meeting's new audio and reel files take the salt of
  // a key already derived (the day's frames), so a call costs no derivation.
  auto keys = framesPath ? std::make_shared<sql::KeyRing>(*passphrase) : nullptr;
  frames_ = std::make_unique<FrameStore>(framesPath, passphrase, keys);
  pen_ = std::make_unique<PenStore>(framesPath ? std::optional(StoreFiles::penDir(*framesPath)) : std::nullopt,
                                    passphrase, keys);
  reel_ = std::make_unique<ReelStore>(framesPath ? std::optional(StoreFiles::reelDir(*framesPath)) : std::nullopt,
                                      passphrase, keys);
  notesDrawer_ = std::make_shared<EncryptedNotesStore>(data_);
}

EncryptedDataStore::EncryptedDataStore(PlaintextOnDisk, std::string truthPath, std::optional<std::string> framesPath)
    : dayCubeStats_(std::make_unique<DayCubeStats>()),
      truthFile_(truthPath),
      framesDir_(framesPath),
      recallCounts_(std::make_unique<RecallCounts>()) {
  data_ = openSalvaging(truthPath, std::nullopt);
  rowLook_ = std::make_unique<RowLook>(truthPath, std::nullopt);
  if (framesPath) {
    frames_ = std::make_unique<FrameStore>(FrameStore::PlaintextOnDisk{}, *framesPath);
    pen_ = std::make_unique<PenStore>(PenStore::PlaintextOnDisk{}, StoreFiles::penDir(*framesPath));
    reel_ = std::make_unique<ReelStore>(ReelStore::PlaintextOnDisk{}, StoreFiles::reelDir(*framesPath));
  } else {
    frames_ = std::make_unique<FrameStore>(std::nullopt, std::nullopt);
    pen_ = std::make_unique<PenStore>(std::nullopt, std::nullopt);
    reel_ = std::make_unique<ReelStore>(std::nullopt, std::nullopt);
  }
  notesDrawer_ = std::make_shared<EncryptedNotesStore>(data_);
}

EncryptedDataStore::EncryptedDataStore(ReadDoor, std::shared_ptr<sql::DatabaseWriter> readOnlyTruth,
                                       std::optional<std::string> truthPath)
    : dayCubeStats_(std::make_unique<DayCubeStats>()),
      truthFile_(std::move(truthPath)),
      recallCounts_(std::make_unique<RecallCounts>()) {
  if (!readOnlyTruth || !readOnlyTruth->isReadOnly())
    throw EncryptedStoreError(EncryptedStoreError::Case::readDoorNeedsReadOnlyConnection);
  data_ = std::move(readOnlyTruth);
  notesDrawer_ = std::make_shared<EncryptedNotesStore>(data_);
  frames_ = std::make_unique<FrameStore>(std::nullopt, std::nullopt);
  pen_ = std::make_unique<PenStore>(std::nullopt, std::nullopt);
  reel_ = std::make_unique<ReelStore>(std::nullopt, std::nullopt);
}

EncryptedDataStore::~EncryptedDataStore() {
  // Queued serve-log writes land before the database closes.
  serveLane_->drain();
}

std::shared_ptr<EncryptedSessionStore> EncryptedDataStore::sessions() const {
  return std::make_shared<EncryptedSessionStore>(data_);
}

std::shared_ptr<EncryptedRecallServeStore> EncryptedDataStore::recallServe() const {
  return std::make_shared<EncryptedRecallServeStore>(data_, serveLane_);
}

void EncryptedDataStore::setTextIndex(std::shared_ptr<engine::TextIndexSeam> seam) {
  notesDrawer_->setTextIndex(seam);
  DataStore::setTextIndex(std::move(seam));
}

void EncryptedDataStore::deleteRows(std::int64_t id, Connection& c) {
  c.execute("DELETE FROM moment WHERE id = ?", {id});
  if (c.changes() > 0) RecallIndex::momentGone(c, id);
  c.execute("DELETE FROM moment_text WHERE rowid = ?", {id});
  c.execute("DELETE FROM moment_clean WHERE rowid = ?", {id});
  c.execute("DELETE FROM moment_box WHERE id = ?", {id});
  c.execute("DELETE FROM moment_entity WHERE moment = ?", {id});
  c.execute("DELETE FROM moment_sighting WHERE moment = ?", {id});
  c.execute("DELETE FROM moment_slice WHERE ref = ?", {id});
  RecallIndex::deleteMoment(c, id);
}

std::optional<std::string> EncryptedDataStore::putAsideMoment(std::int64_t id) {
  return db().read([&](Connection& c) { return PutAside::why(c, id); });
}

std::int64_t EncryptedDataStore::noteRowsWithoutADate() {
  return db().read([&](Connection& c) {
    // Past the ledger's bound health counts "at least", so more is not worth reading.
    const std::string bound = " LIMIT " + std::to_string(UnreadableRows::kept);
    const std::string latest = std::to_string(static_cast<std::int64_t>(MomentTimes::latest));
    std::int64_t named = 0;
    // A word sorts after every number, so the upper bound takes it too.
    c.forEach("SELECT * FROM moment WHERE at IS NULL OR at < 0 OR at >= " + latest + bound, {},
              [&](const sql::Row& r) { named += StoreColumns::readable(r) ? 0 : 1; });
    c.forEach("SELECT id, created_at FROM note WHERE created_at IS NULL OR created_at < 0 OR created_at >= " + latest +
                  bound,
              {}, [&](const sql::Row& r) {
                const auto unread = StoreColumns::eachRow(
                    "note", r, [](const sql::Row& row) { (void)StoreColumns::storedTime(row, "created_at"); });
                named += unread ? 1 : 0;
              });
    return named;
  });
}

std::string EncryptedDataStore::putAsideSentence() {
  return db().read([&](Connection& c) { return PutAside::sentence(PutAside::census(c)); });
}

// ---- settings, rules, connected apps, favicons ------------------------------------------------

void EncryptedDataStore::putSetting(const std::string& key, const std::string& value) {
  db().write([&](Connection& c) { c.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, ?)", {key, value}); });
}

std::optional<std::string> EncryptedDataStore::setting(const std::string& key) {
  return db().read([&](Connection& c) { return c.scalar<std::string>("SELECT value FROM setting WHERE key = ?", {key}); });
}

void EncryptedDataStore::putRule(const engine::RuleRow& r) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO rule (id, value, kind, tier, origin, enabled) VALUES (?, ?, ?, ?, ?, ?)",
              {r.id, r.value, r.kind, r.tier, r.origin, r.enabled});
  });
}

namespace {
// A rule row whose id is not text (NULL, bytes) is named to the user by its row: the
// handle ruleRows gives it, so that it too can be removed.
constexpr std::string_view rowHandle = "rowid:";
std::optional<std::int64_t> handledRow(const std::string& id) {
  if (id.size() <= rowHandle.size() || id.compare(0, rowHandle.size(), rowHandle) != 0) return std::nullopt;
  std::int64_t row = 0;
  const char* end = id.data() + id.size();
  auto [at, failed] = std::from_chars(id.data() + rowHandle.size(), end, row);
  if (failed != std::errc() || at != end || row < 0) return std::nullopt;
  return row;
}
}  // namespace

void EncryptedDataStore::removeRule(const std::string& id) {
  db().write([&](Connection& c) {
    // A handle names the row whose id is not text, and only it: a rule whose text id reads
    // the same ("rowid:7777" beside the unreadable row 7777) is another rule and stays.
    // Once no such row is left, the text is the id of a rule like any other.
    if (auto row = handledRow(id)) {
      c.execute("DELETE FROM rule WHERE rowid = ? AND typeof(id) <> 'text'", {*row});
      if (c.changes() > 0) return;
    }
    c.execute("DELETE FROM rule WHERE id = ?", {id});
  });
}

void EncryptedDataStore::toggleRule(const std::string& id, bool enabled) {
  db().write([&](Connection& c) { c.execute("UPDATE rule SET enabled = ? WHERE id = ?", {enabled, id}); });
}

std::vector<engine::RuleRow> EncryptedDataStore::rules() { return ruleRows().rows; }

engine::RuleRows EncryptedDataStore::ruleRows() {
  // Each row is read at its strictest (RuleColumns): one an old build wrote (an
  // `enabled` of 'yes', a tier 'Never') still holds. A row whose pattern does not read
  // is named, with its id so that the user can remove it (a row whose id is not text,
  // with a handle to its row). Only a read that fails as a whole throws.
  return db().read([](Connection& c) {
    engine::RuleRows out;
    c.forEach("SELECT rowid, * FROM rule ORDER BY id", {}, [&](const sql::Row& r) {
      auto unread = StoreColumns::eachRow("rule", r, [&](const sql::Row& row) { out.rows.push_back(RuleColumns::read(row)); });
      if (!unread) return;
      out.unreadable.push_back(std::move(*unread));
      const auto* id = r.hasColumn("id") ? std::get_if<std::string>(&r.value("id").storage()) : nullptr;
      const auto* row = r.hasColumn("rowid") ? std::get_if<std::int64_t>(&r.value("rowid").storage()) : nullptr;
      out.unreadableIds.push_back(id    ? *id
                                  : row ? std::string(rowHandle) + std::to_string(*row)
                                        : std::string());
      out.unreadableShown.push_back(r.hasColumn("value") ? StoreColumns::readablePart(r.value("value")) : std::string());
    });
    return out;
  });
}

void EncryptedDataStore::connectApp(const std::string& app, engine::Instant at) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO connected_app (identifier, connected_at) VALUES (?, ?)", {app, at.seconds});
  });
}

void EncryptedDataStore::disconnectApp(const std::string& app) {
  db().write([&](Connection& c) { c.execute("DELETE FROM connected_app WHERE identifier = ?", {app}); });
}

std::vector<engine::ConnectedApp> EncryptedDataStore::connectedApps() {
  return db().read([](Connection& c) {
    std::vector<engine::ConnectedApp> out;
    c.forEach("SELECT identifier, connected_at FROM connected_app ORDER BY identifier", {}, [&](const sql::Row& r) {
      out.push_back({r.get<std::string>(0), engine::Instant(r.get<double>(1))});
    });
    return out;
  });
}

void EncryptedDataStore::putFavicon(const std::string& host, const engine::Bytes& png, engine::Instant at) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO favicon (host, png, at) VALUES (?, ?, ?)", {host, png, at.seconds});
  });
}

std::optional<engine::Bytes> EncryptedDataStore::favicon(const std::string& host) {
  return db().read([&](Connection& c) { return c.scalar<sql::Blob>("SELECT png FROM favicon WHERE host = ?", {host}); });
}

std::vector<std::string> EncryptedDataStore::faviconHosts() {
  return db().read([](Connection& c) { return c.column<std::string>("SELECT host FROM favicon"); });
}

// ---- CPU ticks ---------------------------------------------------------------------------------

void EncryptedDataStore::appendCpuTicks(std::int64_t tickStart, const std::vector<engine::CpuLaneMs>& lanes) {
  if (lanes.empty()) return;
  db().write([&](Connection& c) {
    for (const auto& l : lanes)
      c.execute(
          "INSERT INTO cpu_tick (tick_start, lane, cpu_ms) VALUES (?, ?, ?)\n"
          "ON CONFLICT(tick_start, lane) DO UPDATE SET cpu_ms = cpu_ms + excluded.cpu_ms",
          {tickStart, l.lane, l.cpuMs});
  });
}

engine::CpuTotals EncryptedDataStore::cpuTotals() {
  return db().read([](Connection& c) {
    engine::CpuTotals t;
    t.cpuMs = c.scalar<std::int64_t>("SELECT COALESCE(SUM(cpu_ms), 0) FROM cpu_tick").value_or(0);
    t.ticks = c.scalar<std::int64_t>("SELECT COUNT(DISTINCT tick_start) FROM cpu_tick").value_or(0);
    return t;
  });
}

// ---- disk usage ----------------------------------------------------------------------------------

namespace {
const std::string& transcriptBytesSQL() {
  static const std::string sql =
      std::string(
          "SELECT COALESCE(SUM(pgsize), 0) FROM dbstat\n"
          "WHERE name IN (SELECT name FROM sqlite_schema WHERE type IN ('table', 'index') AND (") +
      "tbl_name LIKE 'reel_text%' OR tbl_name LIKE 'utterance%' OR tbl_name LIKE 'name_sighting%'\n"
      "OR tbl_name LIKE 'glow%' OR tbl_name LIKE 'badge%' OR tbl_name IN ('bucket_span', 'recording')\n"
      "OR tbl_name LIKE 'meeting%'" +
      "))";
  return sql;
}
}  // namespace

std::int64_t EncryptedDataStore::transcriptBytes() {
  return db().read([](Connection& c) { return c.scalar<std::int64_t>(transcriptBytesSQL()).value_or(0); });
}

std::int64_t EncryptedDataStore::textBytes() {
  return db().read([](Connection& c) {
    const auto pages = c.scalar<std::int64_t>("PRAGMA page_count").value_or(0);
    const auto free = c.scalar<std::int64_t>("PRAGMA freelist_count").value_or(0);
    const auto size = c.scalar<std::int64_t>("PRAGMA page_size").value_or(0);
    return (pages - free) * size - c.scalar<std::int64_t>(transcriptBytesSQL()).value_or(0);
  });
}

// ---- note index ------------------------------------------------------------------------------------

std::optional<engine::NoteIndexDrift> EncryptedDataStore::noteIndexDrift() {
  const auto start = std::chrono::steady_clock::now();
  return db().read([&](Connection& c) -> std::optional<engine::NoteIndexDrift> {
    auto totals = RecallIndex::noteAverages(c);
    if (!totals) return std::nullopt;
    const auto held = RecallIndex::documentCount(c, engine::RecallTier::note);
    if (totals->first == held) return std::nullopt;
    engine::NoteIndexDrift d;
    d.recorded = totals->first;
    d.tokens = totals->second;
    d.held = held;
    d.ms = elapsedMs(start);
    return d;
  });
}

bool EncryptedDataStore::mendAfter(const std::string& engineText) {
  if (!engine::StoreLanes::readsAsDamage(engineText) || !truthFile_ || db().isReadOnly()) return false;
  try {
    const auto mended = db().write([](Connection& c) { return TextIndexRepair::mend(c); });
    if (mended.rebuilt.empty()) return false;
    engine::Trace::log("store", [&] { return "after \"" + engineText.substr(0, 200) + "\": " + mended.said(); });
    return true;
  } catch (const std::exception& e) {
    engine::Trace::log("store", [&] { return std::string("text index repair FAILED: ") + e.what(); });
    return false;
  }
}

engine::TextIndexMend EncryptedDataStore::mendTextIndexes() {
  if (!truthFile_ || db().isReadOnly()) return {};
  // The look at FTS5's own integrity reads every table whole: it is taken only when the
  // look at the tables themselves found nothing, and not more than once in ten minutes.
  const auto now = std::chrono::steady_clock::now();
  auto mended = db().write([](Connection& c) { return TextIndexRepair::mend(c); });
  if (!mended.any() && (!lastDeepMend_ || now - *lastDeepMend_ > std::chrono::minutes(10))) {
    lastDeepMend_ = now;
    mended = db().write([](Connection& c) { return TextIndexRepair::mend(c, true); });
  }
  engine::TextIndexMend out;
  TextIndexRepair::Mended rebuilt{mended.rebuilt, {}}, unmendable{{}, mended.losses()};
  out.rebuilt = rebuilt.said();
  out.unmendable = unmendable.said();
  return out;
}

bool EncryptedDataStore::reindexOlderRows(double budgetSeconds, std::int64_t rowsAtMost) {
  if (db().isReadOnly()) return false;
  // Looked up on a reader first: a pass that owes nothing writes nothing.
  if (!db().read([](Connection& c) { return RecallIndex::rewordOwed(c).has_value(); })) {
    RecallIndex::rewordUnderWay(std::nullopt);
    return false;
  }
  static constexpr std::int64_t batch = 200;  // rows a transaction
  const auto start = std::chrono::steady_clock::now();
  std::int64_t looked = 0;
  for (;;) {
    const auto rows = rowsAtMost > 0 ? std::min(batch, rowsAtMost - looked) : batch;
    const auto step = db().write([rows](Connection& c) {
      auto done = RecallIndex::rewordSome(c, rows);
      RecallIndex::rewordUnderWay(done.finished ? std::nullopt : RecallIndex::rewordSaid(c));
      return done;
    });
    if (step.skipped > 0)
      engine::Trace::log("store", [&] {
        return "indexing words again: " + std::to_string(step.skipped) + " row(s) could not be read and were left as they were";
      });
    if (step.finished) {
      if (step.looked > 0) engine::Trace::log("store", [] { return std::string("indexing words again: done"); });
      return false;
    }
    looked += step.looked;
    if (rowsAtMost > 0 && looked >= rowsAtMost) return true;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= budgetSeconds) return true;
  }
}

std::optional<std::string> EncryptedDataStore::textIndexDamage() {
  if (!truthFile_) return std::nullopt;
  try {
    const auto damaged = db().read([](Connection& c) { return TextIndexRepair::damaged(c); });
    std::string out;
    for (const auto& [table, wrong] : damaged) out += (out.empty() ? "" : "; ") + table + ": " + wrong;
    return out.empty() ? std::nullopt : std::optional(out);
  } catch (const std::exception& e) {
    // A look that cannot be taken proves nothing whole: it is said, and the mend it owes
    // takes the next look, rather than health calling an unread store healthy.
    return std::string("the look for a damaged text index could not read the store (") + e.what() + ")";
  }
}

void EncryptedDataStore::lookAtRows(double budgetSeconds, double roundEverySeconds) {
  if (!rowLook_ || db().isReadOnly()) return;
  rowLook_->step(budgetSeconds, roundEverySeconds, [this] {
    const auto mended = db().write([](Connection& c) { return TextIndexRepair::mend(c, true); });
    // A rebuild that mended every damaged index stands the lanes that failed on it, as
    // the housekeeping's own repair does.
    if (!mended.rebuilt.empty() && mended.losses().empty()) engine::StoreLanes::repaired();
    return mended.said();
  });
}

std::optional<std::string> EncryptedDataStore::rowDamage() { return rowLook_ ? rowLook_->standing() : std::nullopt; }

std::optional<std::string> EncryptedDataStore::salvageStanding() const {
  if (!truthFile_) return std::nullopt;
  return StoreSalvage::standing(*truthFile_);
}

engine::NoteIndexDrift EncryptedDataStore::healNoteIndex() {
  const auto start = std::chrono::steady_clock::now();
  // An index missing a table of its own cannot be refilled: it is laid out afresh first.
  if (truthFile_ && !db().isReadOnly())
    if (const auto mended = db().write([](Connection& c) { return TextIndexRepair::mend(c); }); mended.any())
      engine::Trace::log("store", [&] { return "before the note index heal: " + mended.said(); });
  return db().write([&](Connection& c) {
    RecallIndex::syncNoteTotals(c);
    engine::NoteIndexDrift d;
    d.recorded = d.tokens = d.held = -1;
    if (auto before = RecallIndex::noteAverages(c)) {
      d.recorded = before->first;
      d.tokens = before->second;
      d.held = RecallIndex::documentCount(c, engine::RecallTier::note);
    }
    const auto written = RecallIndex::refillNoteIndex(c);
    RecallIndex::syncNoteTotals(c);
    const auto after = RecallIndex::noteAverages(c);
    if (!after || after->first != written.first || after->second != written.second) {
      throw NoteIndexHealUnproven(written.first, written.second,
                                  after ? std::optional(after->first) : std::nullopt,
                                  after ? std::optional(after->second) : std::nullopt);
    }
    d.rowsWritten = written.first;
    d.tokensWritten = written.second;
    d.ms = elapsedMs(start);
    return d;
  });
}

// ---- storage counts and cards ------------------------------------------------------------------------

std::vector<engine::DayCount> EncryptedDataStore::storageByDay() {
  return db().read([](Connection& c) {
    std::vector<engine::DayCount> out;
    c.forEach(
        std::string("SELECT date(at, 'unixepoch', 'localtime') AS day, COUNT(*) AS n FROM moment WHERE ") +
            MomentTimes::readable + " GROUP BY day ORDER BY day",
        {},
        [&](const sql::Row& r) { out.push_back({r.get<std::string>("day"), r.get<std::int64_t>("n")}); });
    return out;
  });
}

std::int64_t EncryptedDataStore::memoryCount() {
  return db().read([](Connection& c) {
    return c.scalar<std::int64_t>("SELECT (SELECT COUNT(*) FROM moment) + (SELECT COUNT(*) FROM note)").value_or(0);
  });
}

std::int64_t EncryptedDataStore::momentCount() {
  return db().read([](Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment").value_or(0); });
}

std::int64_t EncryptedDataStore::noteIdsHandedOut() {
  // On the writer's connection, open whatever the store's files are called now: it is
  // asked as the data folder goes, when a reader opened by the file's name would find
  // nothing there, or another file.
  return db().write([](Connection& c) {
    return c
        .scalar<std::int64_t>(
            "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'note'), 0), "
            "COALESCE((SELECT MAX(id) FROM note), 0))")
        .value_or(0);
  });
}

void EncryptedDataStore::keepNoteIdsAbove(std::int64_t highest) {
  if (highest <= 0) return;
  db().write([&](Connection& c) {
    // The memories' table counts its ids in sqlite_sequence (AUTOINCREMENT): the next id
    // is one above the larger of that count and the largest id held.
    const auto counted = c.scalar<std::int64_t>("SELECT seq FROM sqlite_sequence WHERE name = 'note'");
    if (!counted)
      c.execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('note', ?)", {highest});
    else if (*counted < highest)
      c.execute("UPDATE sqlite_sequence SET seq = ? WHERE name = 'note'", {highest});
  });
}

std::int64_t EncryptedDataStore::memoriesRemoved() {
  return db().read([](Connection& c) { return MemoryRemovals::read(c); });
}

std::vector<std::pair<std::string, std::int64_t>> EncryptedDataStore::tableBytes() {
  return db().read([](Connection& c) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    c.forEach(
        "SELECT s.tbl_name AS t, SUM(d.pgsize) AS b FROM dbstat AS d JOIN sqlite_schema AS s ON s.name = d.name "
        "GROUP BY s.tbl_name HAVING b > 0 ORDER BY b DESC, t",
        {}, [&](const sql::Row& r) { out.emplace_back(r.get<std::string>("t"), r.get<std::int64_t>("b")); });
    return out;
  });
}

bool EncryptedDataStore::foldLog(LogFold how) {
  if (!truthFile_ || db().isReadOnly()) return true;
  const char* statement =
      how == LogFold::truncate ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint(PASSIVE)";
  // One row: busy (1 when the fold could not finish for a reader or writer), log
  // frames, frames folded.
  return db().writeWithoutTransaction([&](Connection& c) {
    std::optional<std::int64_t> busy;
    c.forEach(statement, {}, [&](const sql::Row& r) { busy = r.get<std::int64_t>(std::size_t{0}); });
    return busy.value_or(1) == 0;
  });
}

std::optional<engine::FreePageCount> EncryptedDataStore::freePageCount() {
  if (!truthFile_ || db().isReadOnly()) return std::nullopt;
  return db().read([](Connection& c) -> std::optional<engine::FreePageCount> {
    // 2: incremental. A file made before it could give pages back keeps none to give
    // until it is rewritten whole.
    if (c.scalar<std::int64_t>("PRAGMA auto_vacuum").value_or(0) != 2) return std::nullopt;
    return engine::FreePageCount{c.scalar<std::int64_t>("PRAGMA page_count").value_or(0),
                                 c.scalar<std::int64_t>("PRAGMA freelist_count").value_or(0)};
  });
}

std::int64_t EncryptedDataStore::giveBackFreePages(std::int64_t atMost) {
  if (!truthFile_ || db().isReadOnly() || atMost < 1) return 0;
  return db().write([&](Connection& c) {
    const auto before = c.scalar<std::int64_t>("PRAGMA freelist_count").value_or(0);
    c.execute("PRAGMA incremental_vacuum(" + std::to_string(atMost) + ")");
    return before - c.scalar<std::int64_t>("PRAGMA freelist_count").value_or(0);
  });
}

std::int64_t EncryptedDataStore::storageBytes() {
  std::int64_t total = 0;
  if (truthFile_) {
    for (const char* suffix : {"", "-wal", "-shm"})
      total += fileSize(*truthFile_ + suffix).value_or(0);
  }
  if (framesDir_) {
    if (auto listed = StoreFiles::names(*framesDir_))
      for (const auto& n : *listed) total += fileSize(*framesDir_ + "/" + n).value_or(0);
  }
  return total + reel().bytes();
}

engine::DistilCounts EncryptedDataStore::distilCounts() {
  return db().read([](Connection& c) {
    engine::DistilCounts d;
    d.entities = c.scalar<std::int64_t>("SELECT COUNT(*) FROM entity").value_or(0);
    d.chapters = c.scalar<std::int64_t>("SELECT COUNT(*) FROM chapter").value_or(0);
    d.persons = c.scalar<std::int64_t>("SELECT COUNT(*) FROM person").value_or(0);
    return d;
  });
}

std::vector<std::string> EncryptedDataStore::allTableNames() {
  return db().read([](Connection& c) {
    return c.column<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'\n"
        " ORDER BY name");
  });
}

std::optional<engine::CardFields> EncryptedDataStore::card(const std::string& id, bool isEntity) {
  return db().read([&](Connection& c) -> std::optional<engine::CardFields> {
    if (isEntity) {
      if (id.rfind("person:", 0) == 0 || id.rfind("maybe:", 0) == 0) {
        if (auto display = c.scalar<std::string>("SELECT display FROM person WHERE id = ?", {id})) {
          engine::CardFields f;
          f.kind = "person";
          f.snippet = display;
          return f;
        }
        if (auto label = c.scalar<std::string>("SELECT label FROM maybe_person WHERE key = ?", {id})) {
          engine::CardFields f;
          f.kind = "person";
          f.state = "maybe";
          f.snippet = label;
          return f;
        }
        return std::nullopt;
      }
      auto row = c.queryOne("SELECT kind, name, sub_kind, locator FROM entity WHERE id = ?", {id});
      if (!row) return std::nullopt;
      engine::CardFields f;
      const auto kind = row->get<std::string>("kind");
      const auto subKind = row->get<std::optional<std::string>>("sub_kind");
      f.kind = (kind == "artifact" && subKind == std::optional<std::string>("session")) ? "session" : kind;
      f.state = subKind;
      f.snippet = row->get<std::string>("name");
      f.locator = row->get<std::optional<std::string>>("locator");
      return f;
    }
    // A moment's number in decimal digits, an optional sign and nothing else.
    std::int64_t n = 0;
    const char* first = id.data();
    const char* last = id.data() + id.size();
    if (first != last && *first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, n);
    if (first == last || ec != std::errc() || p != last) return std::nullopt;
    auto row = c.queryOne(
        "SELECT COALESCE(mt.title, m.title) AS title, m.focus_state, m.at FROM moment m\n"
        "LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id AND mt.title IS NOT NULL\n"
        "WHERE m.id = ?",
        {n});
    if (!row) return std::nullopt;
    engine::CardFields f;
    f.kind = "moment";
    f.state = row->get<std::string>("focus_state");
    f.snippet = row->get<std::string>("title");
    f.src = n;
    f.at = engine::Instant(row->get<double>("at"));
    return f;
  });
}

}  // namespace quorvan::store
