// The schema ladder on real encrypted files: an empty file gets the whole schema at
// version 26; older shapes are caught up; each refusal fires on a crafted store with
// its exact sentence and leaves the file byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/SchemaLadder.h"

namespace {

using namespace quorvan::store;
using quorvan::sql::Connection;
using quorvan::testing::TempDir;
namespace fs = std::filesystem;

const std::string kLadderPass = "ladder-pass";

// Runs SQL on a keyed truth file (WAL, as every truth store is) and closes it.
void craft(const std::string& path, const std::function<void(Connection&)>& fn) {
  auto pool = EncryptedQueue::openTruth(path, kLadderPass);
  pool->write(fn);
}

std::string schemaDump(const std::string& path) {
  auto q = EncryptedQueue::openReadOnly(path, kLadderPass);
  return q->read([](Connection& c) {
    std::string out;
    for (auto& r : c.query("SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY name"))
      out += r.get<std::string>(0) + "|" + r.get<std::string>(1) + "|" + r.get<std::string>(3) + "\n";
    out += "v" + std::to_string(*c.scalar<std::int64_t>("PRAGMA user_version"));
    return out;
  });
}

std::set<std::string> names(const std::string& path, const std::string& type) {
  auto q = EncryptedQueue::openReadOnly(path, kLadderPass);
  auto v = q->read([&](Connection& c) {
    return c.column<std::string>("SELECT name FROM sqlite_master WHERE type = ?", {type});
  });
  return {v.begin(), v.end()};
}

TEST(SchemaLadder, BuildsTheWholeSchemaOnAnEmptyFileAndIsANoOpTheSecondTime) {
  TempDir dir;
  const auto path = (dir / "truth.db").string();
  { EncryptedDataStore(path, std::nullopt, kLadderPass); }
  const auto tables = names(path, "table");
  const std::vector<std::string> expected{
      "moment", "store_rev", "day_hours", "moment_text", "moment_box", "moment_clean", "moment_slice",
      "moment_entity", "moment_sighting", "chapter", "chapter_moment", "chapter_subject", "chapter_link",
      "reel_text", "utterance_text", "utterance_words", "utterance_meeting", "glow_stamp", "badge_stamp",
      "badge_lane_mode", "naming_quarantine", "bucket_span", "glow_roster", "name_sighting", "echo_verdict",
      "recording", "meeting_depth", "aec_recorded", "meeting", "diarize_done", "diarize_attempt", "entity",
      "entity_name", "entity_link", "affinity", "entity_stat", "person", "person_id", "person_name", "person_merge",
      "maybe_person", "person_name_fts", "tracker_registry", "entity_alias", "mined_title", "folder_repo",
      "session_facts", "self_id", "self_name", "never_track", "note", "path_map", "slice_fts", "title_fts",
      "note_fts", "slice_fts_vocab", "title_fts_vocab", "note_fts_vocab", "fingerprint", "session",
      "recall_serve", "recall_open_miss", "browse_term", "browse_delta", "browse_row", "browse_gen", "rule",
      "connected_app", "setting", "transcript_position", "transcript_line", "favicon", "mod_run", "mod_lane", "cpu_tick"};
  for (const auto& t : expected) EXPECT_TRUE(tables.count(t)) << "missing table " << t;
  for (const auto& t : {"migration", "meeting_title", "moment_clean_fts_old", "moment_vec"})
    EXPECT_FALSE(tables.count(t)) << t;
  const auto indexes = names(path, "index");
  for (const auto& i : {"moment_window_sub", "moment_at", "moment_sequence", "moment_rev", "moment_live",
                        "moment_session", "recording_failed_permanent", "chapter_link_e", "entity_kind",
                        "person_merge_l", "mod_run_mod", "note_kind", "recall_serve_id", "name_sighting_meeting_at",
                        "browse_delta_rid", "browse_term_key"})
    EXPECT_TRUE(indexes.count(i)) << "missing index " << i;

  auto q = EncryptedQueue::openReadOnly(path, kLadderPass);
  q->read([](Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA user_version"), 26);
    auto rev = c.queryOne("SELECT id, rev FROM store_rev");
    ASSERT_TRUE(rev);
    EXPECT_EQ(rev->get<std::int64_t>(0), 1);
    EXPECT_EQ(rev->get<std::int64_t>(1), 0);
  });
  q.reset();

  const auto before = schemaDump(path);
  { EncryptedDataStore(path, std::nullopt, kLadderPass); }
  EXPECT_EQ(schemaDump(path), before);
}

TEST(SchemaLadder, TheTablesKeepTheirConstraints) {
  EncryptedDataStore store(std::nullopt, std::nullopt, kLadderPass);
  store.db().write([](Connection& c) {
    const std::string insert =
        "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
        "VALUES (?, 0, '{}', 'a', 'app', 't', 'raw', 'full', 0, ?)";
    c.execute(insert, {1, "live"});
    EXPECT_THROW(c.execute(insert, {2, "live"}), quorvan::sql::SQLError);  // one live moment at most
    c.execute("UPDATE moment SET focus_state = 'focused' WHERE id = 1");
    c.execute(insert, {2, "live"});
    EXPECT_THROW(c.execute("INSERT INTO store_rev (id, rev) VALUES (2, 0)"), quorvan::sql::SQLError);
    c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (1, 0, 0, 3)");
    c.execute("DELETE FROM moment WHERE id = 1");  // the one foreign key cascades
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_slice"), 0);
    c.execute("INSERT INTO note (text, why, writer, created_at) VALUES ('a', 'b', 'c', 0)");
    auto note = c.queryOne("SELECT kind, path FROM note");
    EXPECT_EQ(note->get<std::string>(0), "note");
    EXPECT_EQ(note->get<std::string>(1), "/");
    c.execute("DELETE FROM note");
    c.execute("INSERT INTO note (text, why, writer, created_at) VALUES ('a', 'b', 'c', 0)");
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT id FROM note"), 2);  // AUTOINCREMENT never reuses an id
  });
}

TEST(SchemaLadder, CatchesUpOlderShapes) {
  TempDir dir;
  const auto path = (dir / "old.db").string();
  craft(path, [](Connection& c) {
    c.execute(
        "CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, window TEXT NOT NULL, sub TEXT, "
        "app TEXT NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, title_source TEXT NOT NULL, sequence TEXT, "
        "frame TEXT, route TEXT NOT NULL, dwell INTEGER NOT NULL, focus_state TEXT NOT NULL, rect_x REAL)");
    c.execute(
        "INSERT INTO moment VALUES (7, 1.0, '{}', NULL, 'a', 'app', 't', 'raw', NULL, NULL, 'full', 42, 'focused', "
        "NULL)");
    c.execute(
        "CREATE TABLE note (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, why TEXT NOT NULL, "
        "writer TEXT NOT NULL, created_at REAL NOT NULL, type TEXT NOT NULL, facets TEXT)");
    c.execute("INSERT INTO note (text, why, writer, created_at, type, facets) VALUES ('x', 'y', 'z', 0, 'rule', "
              "'{\"a\":1}')");
    c.execute("CREATE TABLE legacy_note (text TEXT)");  // unknown tables are left alone
    c.execute("CREATE VIRTUAL TABLE reel_text USING fts5(text, meeting UNINDEXED, at UNINDEXED)");
    c.execute("INSERT INTO reel_text VALUES ('old', 'm', 1)");
    c.execute("CREATE VIRTUAL TABLE utterance_text USING fts5(text, meeting UNINDEXED, at UNINDEXED)");
    c.execute("INSERT INTO utterance_text VALUES ('hello', 'm', 1)");
    c.execute(
        "CREATE TABLE utterance_meeting (meeting TEXT NOT NULL, at REAL NOT NULL, stream TEXT NOT NULL, "
        "speaker TEXT, rowid INTEGER NOT NULL, PRIMARY KEY (meeting, at, rowid))");
    c.execute("INSERT INTO utterance_meeting VALUES ('m', 1, 'me', NULL, 1)");
    c.execute(
        "CREATE TABLE browse_term (kind TEXT NOT NULL, term TEXT NOT NULL, n INTEGER NOT NULL, rows BLOB NOT NULL, "
        "PRIMARY KEY (kind, term)) WITHOUT ROWID");
    c.execute("INSERT INTO browse_term VALUES ('moment', 'zeta', 1, x'01')");
    c.execute("INSERT INTO browse_term VALUES ('moment', 'alpha', 9, zeroblob(20000))");  // over many pages
    c.execute("INSERT INTO browse_term VALUES ('memory', 'alpha', 2, x'0203')");
  });
  { EncryptedDataStore(path, std::nullopt, kLadderPass); }
  const auto upgraded = schemaDump(path);
  { EncryptedDataStore(path, std::nullopt, kLadderPass); }
  EXPECT_EQ(schemaDump(path), upgraded);  // the upgrade runs once
  auto q = EncryptedQueue::openReadOnly(path, kLadderPass);
  q->read([](Connection& c) {
    auto m = c.queryOne("SELECT * FROM moment WHERE id = 7");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get<std::int64_t>("rev"), 8);            // id + 1
    EXPECT_EQ(m->get<std::int64_t>("dwell_attended"), 42);  // renamed, value kept
    EXPECT_FALSE(m->hasColumn("dwell"));
    EXPECT_FALSE(m->hasColumn("rect_y"));  // rect_x present: the rectangle is left alone
    EXPECT_EQ(m->get<std::int64_t>("dwell_ai"), 0);
    EXPECT_TRUE(m->hasColumn("session_id"));
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT rev FROM store_rev WHERE id = 1"), 8);
    auto n = c.queryOne("SELECT kind, filters, path FROM note");
    EXPECT_EQ(n->get<std::string>("kind"), "rule");
    EXPECT_EQ(n->get<std::string>("filters"), "{\"a\":1}");
    EXPECT_EQ(n->get<std::string>("path"), "/");
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM reel_text"), 0);       // rebuilt empty
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM utterance_text"), 0);  // rebuilt empty
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM utterance_meeting"), 0);
    EXPECT_TRUE(c.scalar<std::string>("SELECT name FROM sqlite_master WHERE name = 'legacy_note'"));
    // Lines stored before their ids were kept are none of them known: the table starts empty.
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM transcript_line"), 0);
    EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA user_version"), 26);
    // The keyed word lists became a rowid table, rowids in key order, every row kept.
    EXPECT_EQ(c.scalar<std::string>("SELECT sql FROM sqlite_master WHERE name = 'browse_term'")->find("WITHOUT"),
              std::string::npos);
    EXPECT_TRUE(c.scalar<std::string>("SELECT name FROM sqlite_master WHERE name = 'browse_term_key'"));
    EXPECT_FALSE(c.scalar<std::string>("SELECT name FROM sqlite_master WHERE name = 'browse_term_keyed'"));
    std::vector<std::string> terms;
    for (auto& r : c.query("SELECT kind, term, n, length(rows), hex(substr(rows, 1, 2)) FROM browse_term ORDER BY rowid")) {
      terms.push_back(r.get<std::string>(0) + " " + r.get<std::string>(1) + " " + std::to_string(r.get<std::int64_t>(2)) +
                      " " + std::to_string(r.get<std::int64_t>(3)) + " " + r.get<std::string>(4));
    }
    EXPECT_EQ(terms, (std::vector<std::string>{"memory alpha 2 2 0203", "moment alpha 9 20000 0000", "moment zeta 1 1 01"}));
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT \"unique\" FROM pragma_index_list('browse_term') WHERE name = 'browse_term_key'"),
              1);
  });
}

// A store with `n` closed moments that carry raw text.
void closedTextMoments(Connection& c, int n) {
  c.execute(
      "CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, window TEXT NOT NULL, sub TEXT, "
      "app TEXT NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, title_source TEXT NOT NULL, sequence TEXT, "
      "frame TEXT, route TEXT NOT NULL, dwell_attended INTEGER NOT NULL, focus_state TEXT NOT NULL)");
  c.execute("CREATE VIRTUAL TABLE moment_text USING fts5(text)");
  for (int i = 1; i <= n; ++i) {
    c.execute("INSERT INTO moment VALUES (?, ?, '{}', NULL, 'a', 'app', 't', 'raw', NULL, NULL, 'full', 1, ?)",
              {i, i * 1.0, i == 1 ? "live" : "focused"});
    c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, 'screen text')", {i});
  }
}

struct RefusalCase {
  const char* label;
  std::function<void(Connection&)> craft;
  SchemaMigrationError::Case expected;
};

TEST(SchemaLadder, EachRefusalLeavesTheFileByteForByteUnchanged) {
  const std::vector<RefusalCase> cases{
      {"interrupted conversion",
       [](Connection& c) {
         c.execute("CREATE TABLE moment_clean_fts_old (id INTEGER PRIMARY KEY, text TEXT)");
         c.execute("CREATE VIRTUAL TABLE moment_clean USING fts5(text)");
       },
       SchemaMigrationError::MomentCleanMigrationInterrupted{}},
      {"virtual clean table, lower case",
       [](Connection& c) { c.execute("create virtual table moment_clean using fts5(text)"); },
       SchemaMigrationError::MomentCleanStillVirtual{}},
      {"owed backfill", [](Connection& c) { closedTextMoments(c, 501); },
       SchemaMigrationError::MigrationOwed{500, 0}},
      {"meeting_title not renamed",
       [](Connection& c) { c.execute("CREATE TABLE meeting_title (meeting TEXT PRIMARY KEY, title TEXT)"); },
       SchemaMigrationError::MeetingTitleNotMigrated{}},
      {"sidecar never backfilled",
       [](Connection& c) {
         c.execute(
             "CREATE VIRTUAL TABLE utterance_text USING fts5(text, meeting UNINDEXED, stream UNINDEXED, "
             "speaker UNINDEXED, at UNINDEXED, segment UNINDEXED, bucket UNINDEXED)");
         c.execute("INSERT INTO utterance_text VALUES ('hi', 'm', 'me', NULL, 1, 0, NULL)");
       },
       SchemaMigrationError::MeetingSidecarNotBackfilled{}},
  };
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.label);
    TempDir dir;
    const auto path = (dir / "truth.db").string();
    craft(path, rc.craft);
    ASSERT_FALSE(fs::exists(path + "-wal"));
    const auto before = quorvan::testing::readFile(path);
    try {
      EncryptedDataStore store(path, (dir / "frames").string(), kLadderPass);
      ADD_FAILURE() << "the store opened";
    } catch (const SchemaMigrationError& e) {
      EXPECT_EQ(e.kind(), rc.expected);
      EXPECT_EQ(std::string(e.what()).rfind("REFUSING TO OPEN: ", 0), 0u);
      EXPECT_EQ(e.what(), SchemaMigrationError::describe(rc.expected));
    }
    EXPECT_EQ(quorvan::testing::readFile(path), before);
  }
}

TEST(SchemaLadder, RefusalTextsAreExact) {
  const std::string owed = SchemaMigrationError::describe(SchemaMigrationError::MigrationOwed{500, 0});
  EXPECT_EQ(owed.substr(0, 110),
            "REFUSING TO OPEN: this store owes a migration, and this binary cannot run it. 500 moment(s) carry raw "
            "screen t");
  EXPECT_NE(owed.find("`moment_clean` holds 0 row(s). There is no `migration` table either"), std::string::npos);
  const std::string tail = "It plans by default and writes nothing until you ask.";
  EXPECT_EQ(owed.substr(owed.size() - tail.size()), tail);
  const std::string sidecar = SchemaMigrationError::describe(SchemaMigrationError::MeetingSidecarNotBackfilled{});
  EXPECT_NE(sidecar.find("it reads as \"this meeting has no lines\""), std::string::npos);
  EXPECT_NE(sidecar.find("\u2014 `V024_UtteranceMeetingSidecar` has never run here"), std::string::npos);
}

TEST(SchemaLadder, TheOwedBackfillCountsOnlyClosedTextMomentsAndDefersToTheLedger) {
  struct Case {
    int moments;  // the first one is live and never counts
    bool ledger;
    bool opens;
  };
  for (const auto& c : {Case{500, false, true}, Case{501, false, false}, Case{2000, true, true}}) {
    SCOPED_TRACE(c.moments);
    TempDir dir;
    const auto path = (dir / "truth.db").string();
    craft(path, [&](Connection& db) {
      closedTextMoments(db, c.moments);
      if (c.ledger) db.execute("CREATE TABLE migration (id TEXT PRIMARY KEY)");
    });
    if (c.opens) {
      EXPECT_NO_THROW(EncryptedDataStore(path, std::nullopt, kLadderPass));
    } else {
      EXPECT_THROW(EncryptedDataStore(path, std::nullopt, kLadderPass), SchemaMigrationError);
      // Nothing created before the refusal survives it.
      auto tables = names(path, "table");
      EXPECT_FALSE(tables.count("store_rev"));
      EXPECT_FALSE(tables.count("day_hours"));
    }
  }
  // With no clean table yet, coverage counts every candidate as uncovered.
  auto q = EncryptedQueue::open(std::nullopt, std::nullopt);
  q->write([](Connection& c) {
    closedTextMoments(c, 3);
    auto cov = MigrationEvidence::cleanTextCoverage(c);
    EXPECT_EQ(cov, (MigrationEvidence::CleanTextCoverage{2, 2, 2, 0}));
    EXPECT_EQ(cov.printed(), "candidates=2 uncovered=2 beyondChoreReach=2 rows=0");
  });
}

TEST(SchemaLadder, AStoreThisBuildCreatedNeverOwesTheBackfill) {
  // Appends write no clean text; the clean-text chore may not have run yet.
  TempDir dir;
  const auto path = (dir / "truth.db").string();
  {
    EncryptedDataStore store(path, std::nullopt, kLadderPass);
    for (int i = 1; i <= 2 * static_cast<int>(MigrationEvidence::emptyTableFloor); ++i) {
      quorvan::engine::Moment m;
      m.id = i;
      m.at = quorvan::engine::Instant(1000.0 + i);
      m.window = quorvan::engine::WindowID{"org.example.Editor", 1};
      m.app = "Editor";
      m.title = "doc";
      m.focusState = quorvan::engine::FocusState::focused;
      store.append(m, std::string("screen text ") + std::to_string(i), {}, {});
    }
  }
  EXPECT_NO_THROW(EncryptedDataStore(path, std::nullopt, kLadderPass));
}

}  // namespace
