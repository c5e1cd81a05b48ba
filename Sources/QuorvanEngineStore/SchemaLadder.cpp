#include "QuorvanEngineStore/SchemaLadder.h"

#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/TextIndexRepair.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::store {

using sql::Connection;

namespace {

std::set<std::string> columnsOf(Connection& db, const std::string& table) {
  // The table name is one of this file's own constants, never outside text.
  std::set<std::string> out;
  for (auto& r : db.query("PRAGMA table_info(" + table + ")")) out.insert(r.get<std::string>("name"));
  return out;
}

std::int64_t count(Connection& db, const std::string& sql, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(sql, args).value_or(0);
}

bool hasTable(Connection& db, const char* name) {
  return count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(name)}) > 0;
}

void moments(Connection& db) {
  db.execute(
      "CREATE TABLE IF NOT EXISTS moment (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  at REAL NOT NULL,\n"
      "  window TEXT NOT NULL,\n"
      "  sub TEXT,\n"
      "  app TEXT NOT NULL,\n"
      "  bundle_id TEXT,\n"
      "  kind TEXT NOT NULL,\n"
      "  title TEXT NOT NULL,\n"
      "  title_source TEXT NOT NULL,\n"
      "  sequence TEXT,\n"
      "  frame TEXT,\n"
      "  route TEXT NOT NULL,\n"
      "  dwell_attended INTEGER NOT NULL,\n"
      "  dwell_ai INTEGER NOT NULL DEFAULT 0,\n"
      "  dwell_active INTEGER NOT NULL DEFAULT 0,\n"
      "  ai_proc INTEGER NOT NULL DEFAULT 0,\n"
      "  session_id TEXT,\n"
      "  focus_state TEXT NOT NULL,\n"
      "  rev INTEGER NOT NULL DEFAULT 0,\n"
      "  rect_x REAL, rect_y REAL, rect_w REAL, rect_h REAL\n"
      ")");
  db.execute("CREATE INDEX IF NOT EXISTS moment_window_sub ON moment(window, sub)");
  db.execute("CREATE INDEX IF NOT EXISTS moment_at ON moment(at)");
  db.execute("CREATE INDEX IF NOT EXISTS moment_sequence ON moment(sequence)");

  auto cols = columnsOf(db, "moment");
  if (!cols.count("rev")) {
    db.execute("ALTER TABLE moment ADD COLUMN rev INTEGER NOT NULL DEFAULT 0");
    db.execute("UPDATE moment SET rev = id + 1");
  }
  if (!cols.count("rect_x")) {
    for (const char* c : {"rect_x", "rect_y", "rect_w", "rect_h"})
      db.execute(std::string("ALTER TABLE moment ADD COLUMN ") + c + " REAL");
  }
  if (!cols.count("bundle_id")) db.execute("ALTER TABLE moment ADD COLUMN bundle_id TEXT");
  if (!cols.count("dwell_ai")) db.execute("ALTER TABLE moment ADD COLUMN dwell_ai INTEGER NOT NULL DEFAULT 0");
  if (!cols.count("dwell_active"))
    db.execute("ALTER TABLE moment ADD COLUMN dwell_active INTEGER NOT NULL DEFAULT 0");
  if (!cols.count("ai_proc")) db.execute("ALTER TABLE moment ADD COLUMN ai_proc INTEGER NOT NULL DEFAULT 0");
  if (!cols.count("session_id")) db.execute("ALTER TABLE moment ADD COLUMN session_id TEXT");
  if (cols.count("dwell") && !cols.count("dwell_attended"))
    db.execute("ALTER TABLE moment RENAME COLUMN dwell TO dwell_attended");

  db.execute("CREATE INDEX IF NOT EXISTS moment_rev ON moment(rev)");
  db.execute("CREATE TABLE IF NOT EXISTS store_rev (id INTEGER PRIMARY KEY CHECK (id = 1), rev INTEGER NOT NULL)");
  db.execute("INSERT OR IGNORE INTO store_rev (id, rev) VALUES (1, COALESCE((SELECT MAX(rev) FROM moment), 0))");
  db.execute("CREATE UNIQUE INDEX IF NOT EXISTS moment_live ON moment(focus_state) WHERE focus_state = 'live'");
  // How many moments there are, kept by the table's own triggers whoever writes it: the
  // distiller asks at every pass whether anything came or went, and a COUNT(*) reads
  // every page of the table (a million moments at each of its passes, at rest too).
  // The count is taken afresh whenever a trigger is missing: a table rebuilt (a
  // migration's copy and rename) loses its triggers with the old table, and what was
  // written meanwhile was not tallied.
  db.execute("CREATE TABLE IF NOT EXISTS moment_tally (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL)");
  if (count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('moment_tally_in', "
                "'moment_tally_out')") < 2)
    db.execute("INSERT OR REPLACE INTO moment_tally (id, n) VALUES (1, (SELECT COUNT(*) FROM moment))");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_tally_in AFTER INSERT ON moment "
      "BEGIN UPDATE moment_tally SET n = n + 1 WHERE id = 1; END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_tally_out AFTER DELETE ON moment "
      "BEGIN UPDATE moment_tally SET n = n - 1 WHERE id = 1; END");
  db.execute("CREATE INDEX IF NOT EXISTS moment_session ON moment(session_id) WHERE session_id IS NOT NULL");

  db.execute(
      "CREATE TABLE IF NOT EXISTS day_hours (\n"
      "  day TEXT NOT NULL,\n"
      "  zone TEXT NOT NULL,\n"
      "  moments INTEGER NOT NULL,\n"
      "  max_rev INTEGER NOT NULL,\n"
      "  cube TEXT NOT NULL,\n"
      "  derived_at REAL NOT NULL,\n"
      "  PRIMARY KEY (day, zone)\n"
      ")");
  // Cubes banked before the arithmetic revision was recorded carry 0 and are recomputed.
  if (!columnsOf(db, "day_hours").count("arith"))
    db.execute("ALTER TABLE day_hours ADD COLUMN arith INTEGER NOT NULL DEFAULT 0");
  db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS moment_text USING fts5(text)");
  db.execute("CREATE TABLE IF NOT EXISTS moment_box (id INTEGER PRIMARY KEY, boxes BLOB NOT NULL)");
}

void refuseOldCleanShapes(Connection& db) {
  if (count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'moment_clean_fts_old'") > 0)
    throw SchemaMigrationError(SchemaMigrationError::MomentCleanMigrationInterrupted{});
  auto createText = db.scalar<std::string>("SELECT sql FROM sqlite_master WHERE name = 'moment_clean'");
  if (createText) {
    std::string upper = *createText;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    if (upper.rfind("CREATE VIRTUAL", 0) == 0)
      throw SchemaMigrationError(SchemaMigrationError::MomentCleanStillVirtual{});
  }
}

void meetingTables(Connection& db) {
  // Shared-screen text: an old table without `speaker` cannot be altered (FTS5).
  {
    auto cols = columnsOf(db, "reel_text");
    if (!cols.empty() && !cols.count("speaker")) db.execute("DROP TABLE reel_text");
  }
  db.execute(
      "CREATE VIRTUAL TABLE IF NOT EXISTS reel_text USING fts5(text, speaker UNINDEXED, meeting UNINDEXED, "
      "at UNINDEXED)");
  {
    auto cols = columnsOf(db, "utterance_text");
    if (!cols.empty() && !cols.count("bucket")) {
      db.execute("DROP TABLE utterance_text");
      db.execute("DROP TABLE IF EXISTS utterance_meeting");
    }
  }
  db.execute(
      "CREATE VIRTUAL TABLE IF NOT EXISTS utterance_text USING fts5(text, meeting UNINDEXED, stream UNINDEXED, "
      "speaker UNINDEXED, at UNINDEXED, segment UNINDEXED, bucket UNINDEXED)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS utterance_words (meeting TEXT NOT NULL, rowid INTEGER NOT NULL, "
      "timings TEXT NOT NULL, PRIMARY KEY (meeting, rowid))");
  db.execute(
      "CREATE TABLE IF NOT EXISTS utterance_meeting (meeting TEXT NOT NULL, at REAL NOT NULL, stream TEXT NOT NULL, "
      "speaker TEXT, rowid INTEGER NOT NULL, PRIMARY KEY (meeting, at, rowid))");

  if (db.scalar<bool>("SELECT EXISTS(SELECT 1 FROM utterance_text)").value_or(false) &&
      !db.scalar<bool>("SELECT EXISTS(SELECT 1 FROM utterance_meeting)").value_or(false))
    throw SchemaMigrationError(SchemaMigrationError::MeetingSidecarNotBackfilled{});

  db.execute("CREATE TABLE IF NOT EXISTS glow_stamp (meeting TEXT NOT NULL, at REAL NOT NULL, name TEXT NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS glow_stamp_meeting ON glow_stamp(meeting)");
  db.execute("CREATE TABLE IF NOT EXISTS badge_stamp (meeting TEXT NOT NULL, at REAL NOT NULL, name TEXT NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS badge_stamp_meeting ON badge_stamp(meeting)");
  db.execute("CREATE TABLE IF NOT EXISTS badge_lane_mode (meeting TEXT PRIMARY KEY, mode TEXT NOT NULL)");
  db.execute("CREATE TABLE IF NOT EXISTS naming_quarantine (meeting TEXT PRIMARY KEY)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS bucket_span (meeting TEXT NOT NULL, bucket TEXT NOT NULL, start REAL NOT NULL, "
      "end REAL NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS bucket_span_meeting ON bucket_span(meeting)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS glow_roster (meeting TEXT NOT NULL, name TEXT NOT NULL, UNIQUE(meeting, name))");
  db.execute(
      "CREATE TABLE IF NOT EXISTS name_sighting (meeting TEXT NOT NULL, name TEXT NOT NULL, at REAL NOT NULL, "
      "source TEXT NOT NULL, UNIQUE(meeting, name, at, source))");
  db.execute("CREATE INDEX IF NOT EXISTS name_sighting_meeting_at ON name_sighting(meeting, at)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS echo_verdict (meeting TEXT NOT NULL, rowid INTEGER NOT NULL, verdict TEXT NOT NULL, "
      "PRIMARY KEY (meeting, rowid))");
  db.execute(
      "CREATE TABLE IF NOT EXISTS recording (\n"
      "  meeting TEXT NOT NULL,\n"
      "  stream TEXT NOT NULL,\n"
      "  segment INTEGER NOT NULL,\n"
      "  state TEXT NOT NULL,\n"
      "  anchor_epoch REAL NOT NULL,\n"
      "  anchor_mono REAL NOT NULL,\n"
      "  attempts INTEGER NOT NULL DEFAULT 0,\n"
      "  PRIMARY KEY (meeting, stream, segment)\n"
      ")");
  db.execute("CREATE INDEX IF NOT EXISTS recording_anchor ON recording(anchor_epoch)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS meeting_depth (meeting TEXT PRIMARY KEY, erle_db REAL NOT NULL, "
      "active_frames INTEGER NOT NULL)");
  db.execute("CREATE TABLE IF NOT EXISTS aec_recorded (meeting TEXT PRIMARY KEY)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS meeting (\n"
      "  meeting TEXT PRIMARY KEY,\n"
      "  title TEXT,\n"
      "  source TEXT,\n"
      "  at REAL,\n"
      "  started REAL,\n"
      "  ended REAL,\n"
      "  utterances INTEGER,\n"
      "  speakers INTEGER,\n"
      "  attendees TEXT,\n"
      "  derived_at REAL,\n"
      "  unnamed_far_lines INTEGER,\n"
      "  me_lines INTEGER\n"
      ")");
  auto cols = columnsOf(db, "meeting");
  if (!cols.count("unnamed_far_lines")) db.execute("ALTER TABLE meeting ADD COLUMN unnamed_far_lines INTEGER");
  if (!cols.count("me_lines")) db.execute("ALTER TABLE meeting ADD COLUMN me_lines INTEGER");
  db.execute(
      "CREATE INDEX IF NOT EXISTS recording_failed_permanent ON recording(state) WHERE state = 'failed_permanent'");
}

void chapters(Connection& db) {
  db.execute("CREATE TABLE IF NOT EXISTS moment_entity (moment INTEGER NOT NULL, entity TEXT NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS moment_entity_m ON moment_entity(moment)");
  db.execute("CREATE INDEX IF NOT EXISTS moment_entity_e ON moment_entity(entity)");
  // Each reference carries its moment's instant, so that when an entity was last seen is
  // one index step and not a walk over every moment that ever named it.
  if (!columnsOf(db, "moment_entity").count("at")) {
    db.execute("ALTER TABLE moment_entity ADD COLUMN at REAL");
    db.execute("UPDATE moment_entity SET at = (SELECT m.at FROM moment m WHERE m.id = moment_entity.moment)");
  }
  db.execute("CREATE INDEX IF NOT EXISTS moment_entity_e_at ON moment_entity(entity, at)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS moment_sighting (moment INTEGER NOT NULL, name TEXT NOT NULL, strong_id TEXT, "
      "slot TEXT NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS moment_sighting_m ON moment_sighting(moment)");

  db.execute(
      "CREATE TABLE IF NOT EXISTS chapter (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  kind TEXT NOT NULL,\n"
      "  start REAL NOT NULL,\n"
      "  end REAL NOT NULL,\n"
      "  sealed INTEGER NOT NULL,\n"
      "  title TEXT,\n"
      "  title_state TEXT NOT NULL,\n"
      "  dwell INTEGER,\n"
      "  title_key TEXT\n"
      ")");
  auto cols = columnsOf(db, "chapter");
  if (!cols.count("dwell")) db.execute("ALTER TABLE chapter ADD COLUMN dwell INTEGER");
  if (!cols.count("title_key")) db.execute("ALTER TABLE chapter ADD COLUMN title_key TEXT");
  db.execute("CREATE INDEX IF NOT EXISTS chapter_start ON chapter(start)");
  db.execute("CREATE TABLE IF NOT EXISTS chapter_moment (chapter TEXT NOT NULL, moment INTEGER NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS chapter_moment_c ON chapter_moment(chapter)");
  db.execute("CREATE INDEX IF NOT EXISTS chapter_moment_m ON chapter_moment(moment)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS chapter_subject (chapter TEXT NOT NULL, subject TEXT NOT NULL, "
      "dwell INTEGER NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS chapter_subject_c ON chapter_subject(chapter)");
  db.execute("CREATE INDEX IF NOT EXISTS chapter_subject_s ON chapter_subject(subject)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS chapter_link (chapter TEXT NOT NULL, entity TEXT NOT NULL, "
      "UNIQUE(chapter, entity))");
  db.execute("CREATE INDEX IF NOT EXISTS chapter_link_e ON chapter_link(entity)");
  // Each link carries its chapter's start, so that an entity's newest chapters come
  // straight off an index however many chapters link it.
  if (!columnsOf(db, "chapter_link").count("start")) {
    db.execute("ALTER TABLE chapter_link ADD COLUMN start REAL");
    db.execute("UPDATE chapter_link SET start = (SELECT c.start FROM chapter c WHERE c.id = chapter_link.chapter)");
  }
  db.execute("CREATE INDEX IF NOT EXISTS chapter_link_e_start ON chapter_link(entity, start DESC, chapter)");
}

void graph(Connection& db) {
  db.execute(
      "CREATE TABLE IF NOT EXISTS entity (id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, "
      "sub_kind TEXT, locator TEXT)");
  if (!columnsOf(db, "entity").count("locator")) db.execute("ALTER TABLE entity ADD COLUMN locator TEXT");
  db.execute("CREATE INDEX IF NOT EXISTS entity_kind ON entity(kind)");
  db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS entity_name USING fts5(name, entity UNINDEXED)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS entity_link (src TEXT NOT NULL, dst TEXT NOT NULL, role TEXT NOT NULL, "
      "UNIQUE(src, dst, role))");
  db.execute("CREATE TABLE IF NOT EXISTS favicon (host TEXT PRIMARY KEY, png BLOB NOT NULL, at INTEGER NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS entity_link_src ON entity_link(src)");
  db.execute("CREATE INDEX IF NOT EXISTS entity_link_dst ON entity_link(dst)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS affinity (a TEXT NOT NULL, b TEXT NOT NULL, weight INTEGER NOT NULL, "
      "PRIMARY KEY(a, b))");
  db.execute("CREATE INDEX IF NOT EXISTS affinity_b ON affinity(b)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS entity_stat (entity TEXT PRIMARY KEY, visits INTEGER NOT NULL, "
      "in_degree INTEGER NOT NULL, dwell INTEGER NOT NULL)");
  db.execute("CREATE TABLE IF NOT EXISTS person (id TEXT PRIMARY KEY, display TEXT NOT NULL)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS person_id (strong_id TEXT PRIMARY KEY, person TEXT NOT NULL, source TEXT NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS person_id_p ON person_id(person)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS person_name (person TEXT NOT NULL, label TEXT NOT NULL, source TEXT NOT NULL, "
      "UNIQUE(person, label, source))");
  db.execute("CREATE INDEX IF NOT EXISTS person_name_p ON person_name(person)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS person_merge (loser TEXT NOT NULL, winner TEXT NOT NULL, evidence TEXT NOT NULL, "
      "tombstoned INTEGER NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS person_merge_w ON person_merge(winner)");
  db.execute("CREATE INDEX IF NOT EXISTS person_merge_l ON person_merge(loser)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS maybe_person (key TEXT PRIMARY KEY, label TEXT NOT NULL, last_seen REAL NOT NULL)");
  db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS person_name_fts USING fts5(label, ref UNINDEXED)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS tracker_registry (key TEXT PRIMARY KEY, site TEXT NOT NULL, kind TEXT NOT NULL, "
      "backfilled INTEGER NOT NULL)");
  db.execute("CREATE TABLE IF NOT EXISTS entity_alias (alias TEXT PRIMARY KEY, entity TEXT NOT NULL)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS mined_title (ref TEXT PRIMARY KEY, up_to INTEGER NOT NULL, title TEXT, "
      "rearm INTEGER NOT NULL DEFAULT 0)");
  if (!db.scalar<std::string>("SELECT name FROM pragma_table_info('mined_title') WHERE name = 'rearm'"))
    db.execute("ALTER TABLE mined_title ADD COLUMN rearm INTEGER NOT NULL DEFAULT 0");
  // The moment miner's re-armed titles, found without reading every title.
  db.execute("CREATE INDEX IF NOT EXISTS mined_title_rearm ON mined_title(rearm) WHERE rearm = 1");

  db.execute(
      "CREATE TABLE IF NOT EXISTS folder_repo (folder TEXT PRIMARY KEY, root TEXT, host TEXT, org TEXT, name TEXT, "
      "path TEXT, first_commit TEXT)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS session_facts (\n"
      "  tool TEXT NOT NULL,\n"
      "  session TEXT NOT NULL,\n"
      "  title TEXT,\n"
      "  cwd TEXT,\n"
      "  locator TEXT,\n"
      "  parent TEXT,\n"
      "  first_seen REAL NOT NULL,\n"
      "  last_seen REAL NOT NULL,\n"
      "  PRIMARY KEY (tool, session)\n"
      ")");
  db.execute(
      "CREATE TABLE IF NOT EXISTS moment_slice (ref INTEGER NOT NULL REFERENCES moment(id) ON DELETE CASCADE, "
      "slice INTEGER NOT NULL, lo INTEGER NOT NULL, hi INTEGER NOT NULL, PRIMARY KEY (ref, slice))");
  db.execute("CREATE TABLE IF NOT EXISTS self_id (strong_id TEXT PRIMARY KEY)");
  db.execute("CREATE TABLE IF NOT EXISTS self_name (name TEXT PRIMARY KEY)");
  db.execute("CREATE TABLE IF NOT EXISTS never_track (target TEXT PRIMARY KEY)");
  db.execute("CREATE TABLE IF NOT EXISTS diarize_done (meeting TEXT PRIMARY KEY)");
  db.execute("CREATE TABLE IF NOT EXISTS diarize_attempt (meeting TEXT PRIMARY KEY, n INTEGER NOT NULL)");
}

// Each owed list carries its moment's time, with an index on (time, id): the chores
// take the newest (or oldest) owed moments by walking that index, where an owed list of
// ids alone had every owed row read and sorted to find a few, a cost that grew with the
// backlog of a large migrated store. Whatever inserts an owed id (the triggers below,
// a batch append, a migration) gets the time filled in from the moment, and a moment
// whose time is rewritten carries it over. Harmless to run again.
void choreQueueTimes(Connection& db) {
  for (const char* table : {"moment_clean_owed", "moment_cut_owed"}) {
    const std::string t = table;
    if (!columnsOf(db, t).contains("at")) {
      db.execute("ALTER TABLE " + t + " ADD COLUMN at REAL");
      db.execute("UPDATE " + t + " SET at = (SELECT m.at FROM moment m WHERE m.id = " + t + ".id)");
    }
    db.execute("CREATE INDEX IF NOT EXISTS " + t + "_at ON " + t + "(at, id)");
    db.execute("CREATE TRIGGER IF NOT EXISTS " + t + "_timed AFTER INSERT ON " + t +
               " WHEN NEW.at IS NULL BEGIN UPDATE " + t +
               " SET at = (SELECT m.at FROM moment m WHERE m.id = NEW.id) WHERE id = NEW.id; END");
  }
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_owed_retimed AFTER UPDATE OF at ON moment BEGIN "
      "UPDATE moment_clean_owed SET at = NEW.at WHERE id = NEW.id; "
      "UPDATE moment_cut_owed SET at = NEW.at WHERE id = NEW.id; END");
}

// The moments the clean-text and slice chores owe work, kept as the store changes, so
// their selections read a short list instead of scanning every moment. A moment is
// owed clean text from the write of its text until its clean text is written (again
// after a clean text is removed), and slices likewise; removing a moment settles both.
// A store that predates the lists gets them filled once from the tables themselves.
void choreQueues(Connection& db) {
  const bool fresh = !hasTable(db, "moment_clean_owed");
  db.execute("CREATE TABLE IF NOT EXISTS moment_clean_owed (id INTEGER PRIMARY KEY)");
  db.execute("CREATE TABLE IF NOT EXISTS moment_cut_owed (id INTEGER PRIMARY KEY)");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_clean_paid AFTER INSERT ON moment_clean BEGIN "
      "DELETE FROM moment_clean_owed WHERE id = NEW.id; END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_clean_dropped AFTER DELETE ON moment_clean "
      "WHEN EXISTS (SELECT 1 FROM moment WHERE id = OLD.id) BEGIN "
      "INSERT OR IGNORE INTO moment_clean_owed (id) VALUES (OLD.id); END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_cut_paid AFTER INSERT ON moment_slice BEGIN "
      "DELETE FROM moment_cut_owed WHERE id = NEW.ref; END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_cut_dropped AFTER DELETE ON moment_slice "
      "WHEN EXISTS (SELECT 1 FROM moment WHERE id = OLD.ref) "
      "AND NOT EXISTS (SELECT 1 FROM moment_slice WHERE ref = OLD.ref) BEGIN "
      "INSERT OR IGNORE INTO moment_cut_owed (id) VALUES (OLD.ref); END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_owes_nothing AFTER DELETE ON moment BEGIN "
      "DELETE FROM moment_clean_owed WHERE id = OLD.id; DELETE FROM moment_cut_owed WHERE id = OLD.id; END");
  // The upgrade sweep's apps: only the verbatim clean texts are looked at.
  db.execute("CREATE INDEX IF NOT EXISTS moment_clean_verbatim ON moment_clean(provenance) WHERE provenance = 'verbatim'");
  if (fresh) {
    db.execute(
        "INSERT OR IGNORE INTO moment_clean_owed (id) SELECT m.id FROM moment m JOIN moment_text t ON t.rowid = m.id "
        "WHERE NOT EXISTS (SELECT 1 FROM moment_clean c WHERE c.id = m.id)");
    db.execute(
        "INSERT OR IGNORE INTO moment_cut_owed (id) SELECT m.id FROM moment m JOIN moment_text t ON t.rowid = m.id "
        "WHERE NOT EXISTS (SELECT 1 FROM moment_slice s WHERE s.ref = m.id)");
  }
  choreQueueTimes(db);
}

// The browse index's word lists, which run to megabytes a row, live in a rowid table
// found through a small index on (kind, term). Keyed by (kind, term) itself, as older
// stores have it, every seek compared its key against whole rows, overflow pages and
// all; such a table is copied over, every row kept (in key order, so the rowids follow
// the terms).
void browseTerms(Connection& db) {
  auto shape = db.scalar<std::string>("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'browse_term'");
  if (shape) std::transform(shape->begin(), shape->end(), shape->begin(), [](unsigned char c) { return std::toupper(c); });
  const bool keyed = shape && shape->find("WITHOUT ROWID") != std::string::npos;
  if (keyed) db.execute("ALTER TABLE browse_term RENAME TO browse_term_keyed");
  db.execute(
      "CREATE TABLE IF NOT EXISTS browse_term (\n  kind TEXT    NOT NULL,\n  term TEXT    NOT NULL,\n"
      "  n    INTEGER NOT NULL,\n  rows BLOB    NOT NULL)");
  db.execute("CREATE UNIQUE INDEX IF NOT EXISTS browse_term_key ON browse_term(kind, term)");
  if (keyed) {
    db.execute(
        "INSERT INTO browse_term (kind, term, n, rows) SELECT kind, term, n, rows FROM browse_term_keyed "
        "ORDER BY kind, term");
    db.execute("DROP TABLE browse_term_keyed");
  }
}

// The moments that have no mined title yet, with their times, kept as the store changes,
// so the title miner's selection reads the owed ones of its window instead of looking up
// a mined title for every moment of the last days. A moment is owed from its write until
// a mined title (a name or an abstention) is written for it, and again when that title is
// removed. A store that predates the list gets it filled once.
void mineQueue(Connection& db) {
  const bool fresh = !hasTable(db, "moment_mine_owed");
  db.execute("CREATE TABLE IF NOT EXISTS moment_mine_owed (id INTEGER PRIMARY KEY, at REAL NOT NULL)");
  db.execute("CREATE INDEX IF NOT EXISTS moment_mine_owed_at ON moment_mine_owed(at)");
  // A mined title names its moment by the ref "m:" and the id, written out as the id is.
  const auto owe = [](const char* ref) {
    return text::concat({"INSERT OR IGNORE INTO moment_mine_owed (id, at) SELECT id, at FROM moment WHERE id = CAST(substr(",
                         ref, ", 3) AS INTEGER) AND 'm:' || id = ", ref, "; "});
  };
  const auto pay = [](const char* ref) {
    return text::concat(
        {"DELETE FROM moment_mine_owed WHERE id = CAST(substr(", ref, ", 3) AS INTEGER) AND 'm:' || id = ", ref, "; "});
  };
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_mine_born AFTER INSERT ON moment BEGIN "
      "INSERT OR REPLACE INTO moment_mine_owed (id, at) SELECT NEW.id, NEW.at "
      "WHERE NOT EXISTS (SELECT 1 FROM mined_title WHERE ref = 'm:' || NEW.id); END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_mine_moved AFTER UPDATE OF id, at ON moment BEGIN "
      "DELETE FROM moment_mine_owed WHERE id = OLD.id; "
      "INSERT OR REPLACE INTO moment_mine_owed (id, at) SELECT NEW.id, NEW.at "
      "WHERE NOT EXISTS (SELECT 1 FROM mined_title WHERE ref = 'm:' || NEW.id); END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_mine_gone AFTER DELETE ON moment BEGIN "
      "DELETE FROM moment_mine_owed WHERE id = OLD.id; END");
  db.execute("CREATE TRIGGER IF NOT EXISTS moment_mine_paid AFTER INSERT ON mined_title WHEN NEW.ref LIKE 'm:%' BEGIN " +
             pay("NEW.ref") + "END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_mine_unpaid AFTER DELETE ON mined_title WHEN OLD.ref LIKE 'm:%' BEGIN " +
      owe("OLD.ref") + "END");
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS moment_mine_reref AFTER UPDATE OF ref ON mined_title BEGIN " + owe("OLD.ref") +
      pay("NEW.ref") + "END");
  if (fresh)
    db.execute(
        "INSERT OR IGNORE INTO moment_mine_owed (id, at) SELECT m.id, m.at FROM moment m "
        "WHERE NOT EXISTS (SELECT 1 FROM mined_title WHERE ref = 'm:' || m.id)");
}

// The titled chapters whose title may no longer match their members' names, kept as the
// store changes, so the titling chore's drift sweep reads a short list instead of every
// chapter's members. A titled chapter is marked when it is titled (the key stored with a
// title was read before the model was asked, and may already be behind), and when a
// member joins or leaves it or a member's name or dwell changes. Each mark takes a new
// number, so the sweep settles a chapter only when nothing marked it since it read the
// list. A store that predates the list gets every titled chapter on it once.
void chapterTitleRechecks(Connection& db) {
  const bool fresh = !hasTable(db, "chapter_title_recheck");
  db.execute(
      "CREATE TABLE IF NOT EXISTS chapter_title_recheck (mark INTEGER PRIMARY KEY AUTOINCREMENT, "
      "chapter TEXT NOT NULL UNIQUE)");
  const auto markChapter = [](const std::string& id) {
    return "INSERT OR REPLACE INTO chapter_title_recheck (chapter) SELECT id FROM chapter WHERE id = " + id +
           " AND title_state = 'titled'; ";
  };
  const auto markMoment = [](const std::string& id) {
    return "INSERT OR REPLACE INTO chapter_title_recheck (chapter) SELECT DISTINCT c.id FROM chapter_moment cm "
           "JOIN chapter c ON c.id = cm.chapter WHERE cm.moment = " +
           id + " AND c.title_state = 'titled'; ";
  };
  const auto trigger = [&](const std::string& name, const std::string& when, const std::string& body) {
    db.execute("CREATE TRIGGER IF NOT EXISTS " + name + " " + when + " BEGIN " + body + "END");
  };
  trigger("chapter_recheck_titled", "AFTER UPDATE OF title, title_state, title_key, sealed ON chapter",
          markChapter("NEW.id"));
  trigger("chapter_recheck_born", "AFTER INSERT ON chapter", markChapter("NEW.id"));
  trigger("chapter_recheck_gone", "AFTER DELETE ON chapter",
          "DELETE FROM chapter_title_recheck WHERE chapter = OLD.id; ");
  trigger("chapter_recheck_joined", "AFTER INSERT ON chapter_moment", markChapter("NEW.chapter"));
  trigger("chapter_recheck_left", "AFTER DELETE ON chapter_moment", markChapter("OLD.chapter"));
  trigger("chapter_recheck_moved", "AFTER UPDATE ON chapter_moment",
          markChapter("OLD.chapter") + markChapter("NEW.chapter"));
  trigger("chapter_recheck_moment_born", "AFTER INSERT ON moment", markMoment("NEW.id"));
  trigger("chapter_recheck_moment_gone", "AFTER DELETE ON moment", markMoment("OLD.id"));
  trigger("chapter_recheck_moment_renamed",
          "AFTER UPDATE OF id, title, dwell_attended ON moment WHEN OLD.id IS NOT NEW.id OR OLD.title IS NOT "
          "NEW.title OR OLD.dwell_attended IS NOT NEW.dwell_attended",
          markMoment("OLD.id") + markMoment("NEW.id"));
  // A mined title names a moment by its ref, "m:" and the id.
  const auto refMoment = [](const char* row) {
    return std::string("CAST(substr(") + row + ".ref, 3) AS INTEGER)";
  };
  trigger("chapter_recheck_mined", "AFTER INSERT ON mined_title WHEN NEW.ref LIKE 'm:%'", markMoment(refMoment("NEW")));
  trigger("chapter_recheck_unmined", "AFTER DELETE ON mined_title WHEN OLD.ref LIKE 'm:%'", markMoment(refMoment("OLD")));
  trigger("chapter_recheck_remined",
          "AFTER UPDATE OF ref, title ON mined_title WHEN OLD.ref IS NOT NEW.ref OR OLD.title IS NOT NEW.title",
          markMoment(refMoment("OLD")) + markMoment(refMoment("NEW")));
  if (fresh)
    db.execute(
        "INSERT INTO chapter_title_recheck (chapter) SELECT id FROM chapter WHERE title_state = 'titled' "
        "ORDER BY start, id");
}

void smallTables(Connection& db) {
  db.execute(
      "CREATE TABLE IF NOT EXISTS rule (id TEXT PRIMARY KEY, value TEXT NOT NULL, kind TEXT NOT NULL, "
      "tier TEXT NOT NULL, origin TEXT NOT NULL, enabled INTEGER NOT NULL)");
  db.execute("CREATE TABLE IF NOT EXISTS connected_app (identifier TEXT PRIMARY KEY, connected_at REAL NOT NULL)");
  db.execute("CREATE TABLE IF NOT EXISTS setting (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  // Where the transcript lanes resume each file or session after a restart.
  db.execute(
      "CREATE TABLE IF NOT EXISTS transcript_position (key TEXT PRIMARY KEY, at TEXT NOT NULL, "
      "batches_done INTEGER NOT NULL)");
  // The agents' ids of the transcript lines stored, each with the file that stored it
  // first (a transcript position's key) and its moment's time, so that a resumed
  // session's copy of earlier lines is not stored again. Stores from before it start
  // with none: the lines they hold carry no id.
  db.execute(
      "CREATE TABLE IF NOT EXISTS transcript_line (line_id TEXT PRIMARY KEY, file TEXT NOT NULL, at REAL NOT NULL) "
      "WITHOUT ROWID");
  db.execute(
      "CREATE TABLE IF NOT EXISTS mod_run (\n"
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "  mod TEXT NOT NULL,\n"
      "  behavior TEXT NOT NULL DEFAULT '',\n"
      "  scope TEXT NOT NULL,\n"
      "  trigger_line TEXT NOT NULL,\n"
      "  started_at REAL NOT NULL,\n"
      "  ended_at REAL NOT NULL,\n"
      "  exit_code INTEGER,\n"
      "  turns INTEGER,\n"
      "  outcome TEXT NOT NULL,\n"
      "  output_path TEXT,\n"
      "  report TEXT,\n"
      "  mutations INTEGER,\n"
      "  fired_by TEXT\n"
      ")");
  db.execute("CREATE INDEX IF NOT EXISTS mod_run_mod ON mod_run(mod, started_at)");
  auto cols = columnsOf(db, "mod_run");
  if (!cols.count("behavior")) db.execute("ALTER TABLE mod_run ADD COLUMN behavior TEXT NOT NULL DEFAULT ''");
  if (!cols.count("report")) db.execute("ALTER TABLE mod_run ADD COLUMN report TEXT");
  if (!cols.count("mutations")) db.execute("ALTER TABLE mod_run ADD COLUMN mutations INTEGER");
  if (!cols.count("fired_by")) db.execute("ALTER TABLE mod_run ADD COLUMN fired_by TEXT");
  if (!cols.count("detail")) db.execute("ALTER TABLE mod_run ADD COLUMN detail TEXT");
  // What each event lane still owes across a restart (a held fire, a coalesced batch, the
  // last fire its min-gap counts from), under the trigger line it was owed with.
  db.execute(
      "CREATE TABLE IF NOT EXISTS mod_lane (mod TEXT NOT NULL, behavior TEXT NOT NULL, trigger_line TEXT NOT NULL, "
      "held_for_wake INTEGER NOT NULL, event_coalesced INTEGER NOT NULL, last_event_fire REAL, "
      "PRIMARY KEY (mod, behavior))");

  db.execute(
      "CREATE TABLE IF NOT EXISTS cpu_tick (tick_start INTEGER NOT NULL, lane TEXT NOT NULL, cpu_ms INTEGER NOT NULL, "
      "PRIMARY KEY (tick_start, lane))");
  db.execute(
      "CREATE TABLE IF NOT EXISTS note (\n"
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "  text TEXT NOT NULL,\n"
      "  why TEXT NOT NULL,\n"
      "  writer TEXT NOT NULL,\n"
      "  created_at REAL NOT NULL,\n"
      "  edited_at REAL,\n"
      "  kind TEXT NOT NULL DEFAULT 'note',\n"
      "  path TEXT NOT NULL DEFAULT '/',\n"
      "  filters TEXT,\n"
      "  title TEXT,\n"
      "  subagent TEXT,\n"
      "  session TEXT\n"
      ")");
  auto n = columnsOf(db, "note");
  if (!n.count("edited_at")) db.execute("ALTER TABLE note ADD COLUMN edited_at REAL");
  if (!n.count("kind")) {
    if (n.count("type"))
      db.execute("ALTER TABLE note RENAME COLUMN type TO kind");
    else
      db.execute("ALTER TABLE note ADD COLUMN kind TEXT NOT NULL DEFAULT 'note'");
  }
  if (!n.count("path")) db.execute("ALTER TABLE note ADD COLUMN path TEXT NOT NULL DEFAULT '/'");
  if (!n.count("filters")) {
    if (n.count("facets"))
      db.execute("ALTER TABLE note RENAME COLUMN facets TO filters");
    else
      db.execute("ALTER TABLE note ADD COLUMN filters TEXT");
  }
  if (!n.count("title")) db.execute("ALTER TABLE note ADD COLUMN title TEXT");
  if (!n.count("subagent")) db.execute("ALTER TABLE note ADD COLUMN subagent TEXT");
  if (!n.count("session")) db.execute("ALTER TABLE note ADD COLUMN session TEXT");
  db.execute("CREATE INDEX IF NOT EXISTS note_kind ON note(kind)");
  db.execute("CREATE TABLE IF NOT EXISTS path_map (folder TEXT PRIMARY KEY, path TEXT NOT NULL)");

  SchemaLadder::createRecallTables(db);

  db.execute(
      "CREATE TABLE IF NOT EXISTS session (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  harness TEXT NOT NULL,\n"
      "  scope_active TEXT NOT NULL,\n"
      "  scope_source TEXT NOT NULL,\n"
      "  birth_cwd TEXT,\n"
      "  transcript_path TEXT,\n"
      "  created_at REAL NOT NULL,\n"
      "  last_seen_at REAL NOT NULL,\n"
      "  prompts INTEGER NOT NULL DEFAULT 0,\n"
      "  conversation TEXT\n"
      ")");
  auto s = columnsOf(db, "session");
  if (!s.count("conversation")) db.execute("ALTER TABLE session ADD COLUMN conversation TEXT");
  if (!s.count("prompts")) db.execute("ALTER TABLE session ADD COLUMN prompts INTEGER NOT NULL DEFAULT 0");

  db.execute(
      "CREATE TABLE IF NOT EXISTS recall_serve (\n"
      "  served_at REAL NOT NULL,\n"
      "  session TEXT,\n"
      "  scope TEXT,\n"
      "  pos INTEGER NOT NULL,\n"
      "  kind TEXT NOT NULL,\n"
      "  id TEXT NOT NULL,\n"
      "  opened_at REAL,\n"
      "  slot TEXT NOT NULL DEFAULT 'recall',\n"
      "  found_by TEXT,\n"
      "  opened_by TEXT\n"
      ")");
  auto r = columnsOf(db, "recall_serve");
  if (!r.count("slot")) db.execute("ALTER TABLE recall_serve ADD COLUMN slot TEXT NOT NULL DEFAULT 'recall'");
  if (!r.count("found_by")) db.execute("ALTER TABLE recall_serve ADD COLUMN found_by TEXT");
  if (!r.count("opened_by")) db.execute("ALTER TABLE recall_serve ADD COLUMN opened_by TEXT");
  db.execute("CREATE INDEX IF NOT EXISTS recall_serve_id ON recall_serve(id)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS recall_open_miss (opened_at REAL NOT NULL, session TEXT NOT NULL, id TEXT NOT NULL)");

  // The browse index of recall: term lists, delta postings, rows, and per-kind
  // generations and live flags (plain and alternate copies share each table).
  browseTerms(db);
  db.execute(
      "CREATE TABLE IF NOT EXISTS browse_delta (\n  kind TEXT    NOT NULL,\n  term TEXT    NOT NULL,\n"
      "  rid  INTEGER NOT NULL,\n  PRIMARY KEY (kind, term, rid)) WITHOUT ROWID");
  // A replaced row's postings are dropped by rid, which the key's order cannot find.
  db.execute("CREATE INDEX IF NOT EXISTS browse_delta_rid ON browse_delta(kind, rid)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS browse_row (\n  kind    TEXT    NOT NULL,\n  rid     INTEGER NOT NULL,\n"
      "  id      TEXT    NOT NULL,\n  type    TEXT    NOT NULL,\n  scope   TEXT    NOT NULL,\n"
      "  title   TEXT    NOT NULL,\n  text    TEXT    NOT NULL,\n  at      REAL    NOT NULL,\n"
      "  parent  TEXT,\n  filters TEXT,\n  PRIMARY KEY (kind, rid)) WITHOUT ROWID");
  db.execute(
      "CREATE TABLE IF NOT EXISTS browse_gen (\n  kind TEXT    NOT NULL,\n  gen  INTEGER NOT NULL,\n"
      "  PRIMARY KEY (kind)) WITHOUT ROWID");
}

}  // namespace

std::string MigrationEvidence::CleanTextCoverage::printed() const {
  return "candidates=" + std::to_string(candidates) + " uncovered=" + std::to_string(uncovered) +
         " beyondChoreReach=" + std::to_string(uncoveredBeyondChoreReach) + " rows=" + std::to_string(rows);
}

MigrationEvidence::CleanTextCoverage MigrationEvidence::cleanTextCoverage(Connection& db) {
  CleanTextCoverage c;
  const auto exists = count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'moment_clean'");
  c.candidates = count(db,
                       "SELECT COUNT(*) FROM moment m JOIN moment_text t ON t.rowid = m.id WHERE m.focus_state <> "
                       "'live'");
  if (exists <= 0) {
    c.uncovered = c.uncoveredBeyondChoreReach = c.candidates;
    c.rows = 0;
    return c;
  }
  c.rows = count(db, "SELECT COUNT(*) FROM moment_clean");
  const std::string uncovered =
      "SELECT COUNT(*) FROM moment m\n"
      "JOIN moment_text t ON t.rowid = m.id\n"
      "LEFT JOIN moment_clean c ON c.rowid = m.id\n"
      "WHERE m.focus_state <> 'live' AND c.rowid IS NULL";
  c.uncovered = count(db, uncovered);
  c.uncoveredBeyondChoreReach =
      count(db, uncovered + "\n  AND m.at < (SELECT COALESCE(MAX(at), 0) FROM moment) - ?", {choreReachSeconds});
  return c;
}

void SchemaLadder::createRecallTables(Connection& db) {
  // Tiers built with the earlier ASCII-only words stay as they are here; they are
  // rebuilt at the end of the ladder, once every table they index from exists.
  RecallIndex::createTables(db);
}

void SchemaLadder::rewordRecallTiers(Connection& db) {
  const auto folded = RecallIndex::storedWordsVersion(db);
  bool older = false;
  for (auto tier : {engine::RecallTier::slice, engine::RecallTier::title, engine::RecallTier::note}) {
    if (RecallIndex::holdsOlderWords(db, tier)) {
      RecallIndex::rebuildTier(db, tier);
    } else {
      older = true;
    }
  }
  // Bodies written before a change of the reading keep the words it read then (an Arabic
  // word with its vowel signs, an escape left as written): the rows the reading now
  // reads differently are indexed again in the background while the store serves (see
  // RecallIndex::rewordSome), never in this transaction, so a large store opens in time.
  if (folded < RecallIndex::wordsVersion) {
    if (older) RecallIndex::oweReword(db, folded);
    RecallIndex::stampWordsVersion(db);
  }
}

namespace {
// What cannot be rebuilt is named in health from the open on, not only once a write
// meets it.
void mendTextIndexes(Connection& db, bool ownTextOnly) {
  if (const auto mended = TextIndexRepair::mend(db, false, ownTextOnly); mended.any()) {
    engine::Trace::log("store", [&] { return "as the store opened: " + mended.said(); });
    if (!mended.losses().empty())
      engine::StoreLanes::failed(std::string(engine::StoreLanes::mendingLane),
                                 TextIndexRepair::Mended{{}, mended.losses()}.said());
  }
}
}  // namespace

void SchemaLadder::run(Connection& db) {
  // A file without a moment table is being created by this build, which keeps clean
  // text from its first moment: it is marked so, and can never owe the backfill below.
  const bool born = !hasTable(db, "moment");
  moments(db);
  refuseOldCleanShapes(db);
  db.execute(
      "CREATE TABLE IF NOT EXISTS moment_clean (id INTEGER PRIMARY KEY, text TEXT NOT NULL, provenance TEXT NOT NULL)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS store_birth (id INTEGER PRIMARY KEY CHECK (id = 1), "
      "with_clean_text INTEGER NOT NULL)");
  if (born) db.execute("INSERT OR IGNORE INTO store_birth (id, with_clean_text) VALUES (1, 1)");
  // The steps below read the moments' text index: a table of it that keeps its own text
  // and lost one of its own tables is rebuilt first; the rest once every table exists.
  if (!born) mendTextIndexes(db, true);

  // A store with a closed-text history and no clean rows owes the backfill, unless the
  // migrator's ledger shows it has been here or the store was born with clean text.
  // The clean rows are counted first: a store that has any never needs the count of
  // candidates, and that count stops at the floor, so no open scans every moment.
  if (count(db, "SELECT COUNT(*) FROM store_birth WHERE with_clean_text = 1") == 0 &&
      !hasTable(db, "migration") &&
      count(db, "SELECT COUNT(*) FROM moment_clean") == 0) {
    const auto reached = count(db,
                               "SELECT COUNT(*) FROM (SELECT 1 FROM moment m JOIN moment_text t ON t.rowid = m.id "
                               "WHERE m.focus_state <> 'live' LIMIT ?)",
                               {MigrationEvidence::emptyTableFloor});
    if (reached >= MigrationEvidence::emptyTableFloor) {
      auto coverage = MigrationEvidence::cleanTextCoverage(db);
      if (coverage.rows == 0 && coverage.candidates >= MigrationEvidence::emptyTableFloor)
        throw SchemaMigrationError(SchemaMigrationError::MigrationOwed{coverage.candidates, 0});
    }
  }
  if (hasTable(db, "meeting_title"))
    throw SchemaMigrationError(SchemaMigrationError::MeetingTitleNotMigrated{});

  meetingTables(db);
  chapters(db);
  graph(db);
  smallTables(db);
  choreQueues(db);
  chapterTitleRechecks(db);
  mineQueue(db);
  // A full-text table missing one of its own tables fails every write (and some reads)
  // for the store's whole life: it is rebuilt from its rows as the store opens.
  mendTextIndexes(db, false);
  rewordRecallTiers(db);
  db.execute("PRAGMA user_version = " + std::to_string(SchemaLadder::userVersion));
}

}  // namespace quorvan::store
