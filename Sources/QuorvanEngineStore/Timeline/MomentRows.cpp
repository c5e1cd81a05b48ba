// Moment rows: the write side of the moment tables (append, close, stamp, delete,
// screenshots and thumbnails). Every row change takes one store revision inside its
// own write, so readers can catch up with moments(sinceRev:).
#include <string>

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

}  // namespace

void EncryptedDataStore::append(const Moment& m, const std::optional<std::string>& text,
                                const std::optional<std::vector<engine::TextLine>>& lineBoxes,
                                const std::vector<std::string>& entities,
                                const std::vector<engine::MomentSighting>& sightings,
                                const std::optional<std::string>& session) {
  db().write([&](Connection& c) { appendRows(c, m, text, lineBoxes, entities, sightings, session); });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::moment(m.id));
}

void EncryptedDataStore::appendWithPosition(const Moment& m, const std::optional<std::string>& text,
                                            const std::vector<std::string>& entities,
                                            const engine::TranscriptPosition& position) {
  db().write([&](Connection& c) {
    appendRows(c, m, text, std::nullopt, entities, {}, std::nullopt);
    c.execute(
        "INSERT INTO transcript_position (key, at, batches_done) VALUES (?, ?, ?) "
        "ON CONFLICT(key) DO UPDATE SET at = excluded.at, batches_done = excluded.batches_done",
        {position.key, position.at, position.batchesDone});
  });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::moment(m.id));
}

void EncryptedDataStore::appendRows(Connection& c, const Moment& m, const std::optional<std::string>& text,
                                    const std::optional<std::vector<engine::TextLine>>& lineBoxes,
                                    const std::vector<std::string>& entities,
                                    const std::vector<engine::MomentSighting>& sightings,
                                    const std::optional<std::string>& session) {
  {
    deleteRows(m.id, c);
    std::optional<std::string> sessionID = session;
    if (auto ref = engine::SessionRef::first(entities)) sessionID = ref->session;
    auto window = StoreColumns::enc(std::optional<engine::WindowID>(m.window));
    auto sub = StoreColumns::enc(m.sub);
    auto sequence = StoreColumns::enc(m.sequence);
    std::int64_t rev = timeline::nextRev(c);
    std::optional<double> rx, ry, rw, rh;
    if (m.rect) {
      rx = m.rect->x;
      ry = m.rect->y;
      rw = m.rect->width;
      rh = m.rect->height;
    }
    c.execute(
        "INSERT INTO moment (id, at, window, sub, app, bundle_id, kind, title, title_source, sequence, frame, "
        "route, dwell_attended, dwell_ai, dwell_active, ai_proc, session_id, focus_state, rev, "
        "rect_x, rect_y, rect_w, rect_h) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {m.id, m.at.seconds, window, sub, m.app, m.bundleID, std::string(json::rawText(m.kind)), m.title,
         std::string(json::rawText(m.titleSource)), sequence, m.frame, std::string(json::rawText(m.route)),
         m.dwellAttended, m.dwellAI, m.dwellActive, m.aiProc, sessionID, std::string(json::rawText(m.focusState)),
         rev, rx, ry, rw, rh});
    if (text) {
      c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {m.id, *text});
      // Owed to the clean-text and slice chores until they have done their part.
      c.execute("INSERT OR IGNORE INTO moment_clean_owed (id) SELECT ? WHERE NOT EXISTS "
                "(SELECT 1 FROM moment_clean WHERE id = ?)", {m.id, m.id});
      c.execute("INSERT OR IGNORE INTO moment_cut_owed (id) SELECT ? WHERE NOT EXISTS "
                "(SELECT 1 FROM moment_slice WHERE ref = ?)", {m.id, m.id});
      if (lineBoxes && !lineBoxes->empty()) {
        c.execute("INSERT INTO moment_box (id, boxes) VALUES (?, ?)", {m.id, engine::LineBoxes::pack(*lineBoxes)});
      }
    }
    engine::Trace::log("store", [&] {
      return "moment " + std::to_string(m.id) + " persisted: text=" +
             std::to_string(text ? text::characterCount(*text) : 0) + "ch → moment_text " +
             (text ? "indexed" : "SKIPPED (nil)") + ", entities=" + std::to_string(entities.size());
    });
    for (const auto& e : entities) {
      c.execute("INSERT INTO moment_entity (moment, entity, at) VALUES (?, ?, ?)", {m.id, e, m.at.seconds});
    }
    for (const auto& s : sightings) {
      c.execute("INSERT INTO moment_sighting (moment, name, strong_id, slot) VALUES (?, ?, ?, ?)",
                {m.id, s.name, s.strongID, s.slot});
    }
    RecallIndex::writeMoment(c, m.id);
  }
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
