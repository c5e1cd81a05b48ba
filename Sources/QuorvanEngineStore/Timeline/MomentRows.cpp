// Moment rows: the write side of the moment tables (append, close, stamp, delete,
// screenshots and thumbnails). Every row change takes one store revision inside its
// own write, so readers can catch up with moments(sinceRev:).
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unordered_map>

#include "QuorvanEngineStore/MemoryRemovals.h"
#include "QuorvanEngine/Capture/LineBoxes.h"
#include "QuorvanEngine/Data/DataStoreError.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"

namespace quorvan::store {

using engine::Instant;
using engine::Moment;
using sql::Connection;
using sql::Value;

namespace {

std::string bytesView(const engine::Bytes& b) { return std::string(b.begin(), b.end()); }

// The ids among `sorted` (rising, distinct) that hold a row in any table deleteRows
// clears. An append replaces what its id held; most bring a new id, and one look per
// run of consecutive ids finds the few that hold anything, instead of nine deletes
// a moment that find nothing.
std::vector<std::int64_t> heldIDs(Connection& c, const std::vector<std::int64_t>& sorted) {
  static const std::string held =
      "SELECT id FROM moment WHERE id BETWEEN ?1 AND ?2 "
      "UNION SELECT rowid FROM moment_text WHERE rowid BETWEEN ?1 AND ?2 "
      "UNION SELECT id FROM moment_clean WHERE id BETWEEN ?1 AND ?2 "
      "UNION SELECT id FROM moment_box WHERE id BETWEEN ?1 AND ?2 "
      "UNION SELECT moment FROM moment_entity WHERE moment BETWEEN ?1 AND ?2 "
      "UNION SELECT moment FROM moment_sighting WHERE moment BETWEEN ?1 AND ?2 "
      "UNION SELECT ref FROM moment_slice WHERE ref BETWEEN ?1 AND ?2 "
      "UNION SELECT rowid / " + std::to_string(RecallIndex::slicesPerMoment) + " FROM slice_fts WHERE rowid BETWEEN ?3 AND ?4 "
      "UNION SELECT rowid FROM title_fts WHERE rowid BETWEEN ?1 AND ?2";
  std::vector<std::int64_t> out;
  for (std::size_t from = 0; from < sorted.size();) {
    std::size_t to = from;
    while (to + 1 < sorted.size() && sorted[to + 1] == sorted[to] + 1) ++to;
    const std::int64_t lo = sorted[from], hi = sorted[to];
    c.forEach(held, {lo, hi, RecallIndex::sliceRowID(lo, 0), RecallIndex::sliceRowID(hi, RecallIndex::slicesPerMoment - 1)},
              [&](const sql::Row& r) { out.push_back(r.get<std::int64_t>(0)); });
    from = to + 1;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Inserts rows of `columns` values each, laid end to end in `values`, through `head`
// ("INSERT INTO t (a, b)"): runs of 64 rows a statement while they last, then of 8,
// then one by one, so at most three statement texts are cached per table. A table
// with triggers opens a statement journal for every insert, copying each b-tree page
// it touches first; one statement per run copies each page once.
void insertRows(Connection& c, const std::string& head, std::size_t columns, sql::Arguments& values) {
  const std::size_t rows = values.size() / columns;
  std::string tuple = "(";
  for (std::size_t i = 0; i < columns; ++i) tuple += i ? ", ?" : "?";
  tuple += ")";
  sql::Arguments args;
  std::size_t row = 0;
  for (const std::size_t run : {std::size_t{64}, std::size_t{8}, std::size_t{1}}) {
    if (rows - row < run) continue;
    std::string statement = head + " VALUES " + tuple;
    for (std::size_t i = 1; i < run; ++i) statement += ", " + tuple;
    for (; row + run <= rows; row += run) {
      args.assign(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(row * columns)),
                  std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>((row + run) * columns)));
      c.execute(statement, args);
    }
  }
}

}  // namespace

void EncryptedDataStore::append(const Moment& m, const std::optional<std::string>& text,
                                const std::optional<std::vector<engine::TextLine>>& lineBoxes,
                                const std::vector<std::string>& entities,
                                const std::vector<engine::MomentSighting>& sightings,
                                const std::optional<std::string>& session) {
  const AppendedMoment one{m, text, lineBoxes, entities, sightings, session, std::nullopt};
  writeMending([&](Connection& c) { appendRows(c, {&one}); });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::moment(m.id));
}

void EncryptedDataStore::appendBatch(const std::vector<AppendedMoment>& batch) {
  if (batch.empty()) return;
  // A repeated id: the later moment replaces the earlier, as two appends would.
  std::unordered_map<std::int64_t, std::size_t> last;
  for (std::size_t i = 0; i < batch.size(); ++i) last[batch[i].moment.id] = i;
  std::vector<const AppendedMoment*> kept;
  kept.reserve(last.size());
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (last[batch[i].moment.id] == i) kept.push_back(&batch[i]);
  writeMending([&](Connection& c) { appendRows(c, kept); });
  if (auto ti = textIndex())
    for (const auto* a : kept) ti->changed(engine::TextKey::moment(a->moment.id));
}

void EncryptedDataStore::appendWithPosition(const Moment& m, const std::optional<std::string>& text,
                                            const std::vector<std::string>& entities,
                                            const engine::TranscriptPosition& position,
                                            const std::vector<std::string>& lineIDs) {
  const AppendedMoment one{m, text, std::nullopt, entities, {}, std::nullopt, std::nullopt};
  // One transaction: a retry after the text index is rebuilt stores the lines once.
  writeMending([&](Connection& c) {
    appendRows(c, {&one});
    c.execute(
        "INSERT INTO transcript_position (key, at, batches_done) VALUES (?, ?, ?) "
        "ON CONFLICT(key) DO UPDATE SET at = excluded.at, batches_done = excluded.batches_done",
        {position.key, position.at, position.batchesDone});
    // The first file to store a line keeps it; a copy never takes it over.
    for (const auto& id : lineIDs)
      c.execute("INSERT OR IGNORE INTO transcript_line (line_id, file, at) VALUES (?, ?, ?)",
                {id, position.key, m.at.seconds});
  });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::moment(m.id));
}

// Three passes over the batch. A statement that opens a statement journal (a delete
// of several rows, a trigger that may fail midway) makes every full-text table of the
// transaction flush its pending words into a new segment, which later merges must
// rewrite; with the passes interleaved per moment, a batch of a thousand moments
// left a thousand one-document segments in each text table. So the deletes come
// first, then the plain rows (the clean-text trigger among them), and the full-text
// inserts last, in rising rowid order (a lower rowid also forces a flush): each text
// table then flushes once, at the commit.
void EncryptedDataStore::appendRows(Connection& c, const std::vector<const AppendedMoment*>& batch) {
  std::vector<const AppendedMoment*> rising(batch);
  std::sort(rising.begin(), rising.end(), [](const auto* x, const auto* y) { return x->moment.id < y->moment.id; });
  {
    std::vector<std::int64_t> ids;
    ids.reserve(rising.size());
    for (const auto* a : rising) ids.push_back(a->moment.id);
    for (const auto id : heldIDs(c, ids)) deleteRows(id, c);
  }

  std::int64_t rev = timeline::nextRev(c, static_cast<std::int64_t>(batch.size()));
  constexpr std::size_t kMomentColumns = 23;
  sql::Arguments moments, cleans;
  moments.reserve(batch.size() * kMomentColumns);
  for (const auto* a : batch) {
    const Moment& m = a->moment;
    std::optional<std::string> sessionID = a->session;
    if (auto ref = engine::SessionRef::first(a->entities)) sessionID = ref->session;
    std::optional<double> rx, ry, rw, rh;
    if (m.rect) {
      rx = m.rect->x;
      ry = m.rect->y;
      rw = m.rect->width;
      rh = m.rect->height;
    }
    for (auto&& v : std::initializer_list<Value>{
             m.id, m.at.seconds, StoreColumns::enc(std::optional<engine::WindowID>(m.window)), StoreColumns::enc(m.sub),
             StoreColumns::utf8(m.app), StoreColumns::utf8(m.bundleID), std::string(json::rawText(m.kind)),
             StoreColumns::utf8(m.title), std::string(json::rawText(m.titleSource)), StoreColumns::enc(m.sequence),
             StoreColumns::utf8(m.frame), std::string(json::rawText(m.route)), m.dwellAttended, m.dwellAI,
             m.dwellActive, m.aiProc, StoreColumns::utf8(sessionID), std::string(json::rawText(m.focusState)), rev++,
             rx, ry, rw, rh})
      moments.push_back(v);
    if (a->clean) {
      cleans.emplace_back(m.id);
      cleans.emplace_back(StoreColumns::utf8(a->clean->text));
      cleans.emplace_back(StoreColumns::cleanProvenance(a->clean->verbatim, a->clean->stripped.value_or(0)));
    }
  }
  insertRows(c,
             "INSERT INTO moment (id, at, window, sub, app, bundle_id, kind, title, title_source, sequence, frame, "
             "route, dwell_attended, dwell_ai, dwell_active, ai_proc, session_id, focus_state, rev, "
             "rect_x, rect_y, rect_w, rect_h)",
             kMomentColumns, moments);
  insertRows(c, "INSERT INTO moment_clean (rowid, text, provenance)", 3, cleans);

  // Owed to the clean-text and slice chores until they have done their part. The ids'
  // old rows are gone, so a moment has clean text only when the batch brought it, and
  // no slices.
  sql::Arguments cleanOwed, cutOwed;
  for (const auto* a : batch) {
    if (!a->text) continue;
    if (!a->clean) cleanOwed.emplace_back(a->moment.id);
    cutOwed.emplace_back(a->moment.id);
  }
  insertRows(c, "INSERT OR IGNORE INTO moment_clean_owed (id)", 1, cleanOwed);
  insertRows(c, "INSERT OR IGNORE INTO moment_cut_owed (id)", 1, cutOwed);

  for (const auto* a : batch) {
    const Moment& m = a->moment;
    if (a->text) {
      if (a->lineBoxes && !a->lineBoxes->empty()) {
        c.execute("INSERT INTO moment_box (id, boxes) VALUES (?, ?)", {m.id, engine::LineBoxes::pack(*a->lineBoxes)});
      }
    }
    engine::Trace::log("store", [&] {
      return "moment " + std::to_string(m.id) + " persisted: text=" +
             std::to_string(a->text ? text::characterCount(*a->text) : 0) + "ch → moment_text " +
             (a->text ? "indexed" : "SKIPPED (nil)") + ", entities=" + std::to_string(a->entities.size());
    });
    for (const auto& e : a->entities) {
      c.execute("INSERT INTO moment_entity (moment, entity, at) VALUES (?, ?, ?)", {m.id, e, m.at.seconds});
    }
    for (const auto& s : a->sightings) {
      c.execute("INSERT INTO moment_sighting (moment, name, strong_id, slot) VALUES (?, ?, ?, ?)",
                {m.id, s.name, s.strongID, s.slot});
    }
  }

  for (const auto* a : rising) {
    if (a->text)
      c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {a->moment.id, StoreColumns::utf8(*a->text)});
  }
  for (const auto* a : rising) RecallIndex::indexNewMoment(c, a->moment.id, StoreColumns::utf8(a->moment.title));
}

void EncryptedDataStore::close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive,
                               bool aiProc) {
  db().write([&](Connection& c) {
    std::int64_t rev = timeline::nextRev(c);
    c.execute(
        "UPDATE moment SET dwell_attended = ?, dwell_ai = ?, dwell_active = ?, ai_proc = ?, focus_state = ?, "
        "rev = ? WHERE id = ?",
        {dwell, dwellAI, dwellActive, aiProc, "focused", rev, id});
  });
}

void EncryptedDataStore::stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI,
                                    std::int64_t dwellActive, bool aiProc) {
  db().write([&](Connection& c) {
    std::int64_t rev = timeline::nextRev(c);
    c.execute(
        "UPDATE moment SET dwell_attended = ?, dwell_ai = ?, dwell_active = ?, ai_proc = ?, rev = ? WHERE id = ?",
        {dwell, dwellAI, dwellActive, aiProc, rev, id});
  });
}

void EncryptedDataStore::closeLingeringLive() {
  db().write([&](Connection& c) {
    std::int64_t rev = timeline::nextRev(c);
    c.execute("UPDATE moment SET focus_state = ?, rev = ? WHERE focus_state = 'live'", {"focused", rev});
  });
}

void EncryptedDataStore::deleteMoment(std::int64_t id) {
  db().write([&](Connection& c) {
    // The moment's local day is computed here rather than with SQLite's 'localtime'
    // so that it follows the process's own notion of the current zone.
    auto at = c.scalar<double>("SELECT at FROM moment WHERE id = ?", {id});
    if (at) {
      std::string day = timeline::localDay(Instant(*at));
      c.execute(
          "DELETE FROM day_hours WHERE day = ? OR (zone <> ? AND day BETWEEN date(?, '-2 days') AND date(?, "
          "'+2 days'))",
          {day, engine::SystemTimeZone::currentId(), day, day});
      MemoryRemovals::count(c, 1);
    }
    deleteRows(id, c);
  });
  if (auto ti = textIndex()) ti->deleteKey(engine::TextKey::moment(id));
}

void EncryptedDataStore::putFrame(std::int64_t id, const engine::Bytes& bytes, Instant at) {
  std::string hash = engine::Sha256::hex(bytesView(bytes));
  auto dayDB = frames().queue(FrameStore::day(at), true);
  dayDB->write([&](Connection& c) {
    c.execute("INSERT OR IGNORE INTO frame (hash, image) VALUES (?, ?)", {hash, bytes});
  });
  db().write([&](Connection& c) { c.execute("UPDATE moment SET frame = ? WHERE id = ?", {hash, id}); });
}

void EncryptedDataStore::putThumbnail(const engine::Bytes& frame, const engine::Bytes& thumbnail, Instant at) {
  if (thumbnail.size() >= frame.size()) {
    throw engine::DataStoreError::thumbnailNotSmallerThanFrame(static_cast<std::int64_t>(thumbnail.size()),
                                                              static_cast<std::int64_t>(frame.size()));
  }
  std::string hash = engine::Sha256::hex(bytesView(frame));
  auto dayDB = frames().queue(FrameStore::day(at), true);
  dayDB->write([&](Connection& c) {
    c.execute("INSERT OR IGNORE INTO thumbnail (hash, image) VALUES (?, ?)", {hash, thumbnail});
  });
}

}  // namespace quorvan::store
