// Prune, forget and wipe across the truth database and the side databases, with the
// notices they send to the text index and the meeting-title worklist.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/StoreFiles.h"

namespace {

using namespace quorvan::store;
using quorvan::engine::Instant;
using quorvan::engine::TextKey;
using quorvan::sql::Connection;
using quorvan::testing::TempDir;
namespace fs = std::filesystem;

struct Seams : quorvan::engine::TextIndexSeam, quorvan::engine::MeetingTitleSeam {
  std::vector<std::string> log;
  static std::string key(const TextKey& k) {
    if (auto m = std::get_if<TextKey::MomentKey>(&k.value)) return "moment:" + std::to_string(m->id);
    if (auto m = std::get_if<TextKey::Meeting>(&k.value)) return "meeting:" + m->key;
    return "memory:" + std::to_string(std::get<TextKey::Memory>(k.value).id);
  }
  void changed(const TextKey& k) override { log.push_back("changed " + key(k)); }
  void deleteKey(const TextKey& k) override { log.push_back("delete " + key(k)); }
  void erased(const TextKey& k) override { log.push_back("erased " + key(k)); }
  void clear() override { log.push_back("clear"); }
  void needsTitle(const std::string& m) override { log.push_back("needsTitle " + m); }
  void reseed() override { log.push_back("reseed"); }
};

struct StoreFixture {
  TempDir dir;
  EncryptedDataStore store{(dir / "truth.db").string(), (dir / "frames").string(), std::string("erase-pass")};
  std::shared_ptr<Seams> seams = std::make_shared<Seams>();
  StoreFixture() {
    store.setTextIndex(seams);
    store.setMeetingTitleSeam(seams);
  }
  void sql(const std::string& text, const quorvan::sql::Arguments& args = {}) {
    store.db().write([&](Connection& c) { c.execute(text, args); });
  }
  std::int64_t count(const std::string& text, const quorvan::sql::Arguments& args = {}) {
    return store.db().read([&](Connection& c) { return c.scalar<std::int64_t>(text, args).value_or(-1); });
  }
  void moment(std::int64_t id, double at) {
    sql("INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
        "VALUES (?, ?, '{}', 'a', 'app', 't', 'raw', 'full', 0, 'focused')",
        {id, at});
    sql("INSERT INTO moment_text (rowid, text) VALUES (?, 'words')", {id});
    sql("INSERT INTO moment_entity (moment, entity) VALUES (?, 'project:x')", {id});
    sql("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (?, 0, 0, 1)", {id});
  }
  void line(const std::string& meeting, double at, const std::string& speaker, std::int64_t rowid) {
    sql("INSERT INTO utterance_text (rowid, text, meeting, stream, speaker, at, segment) VALUES (?, 'hi', ?, 'them', "
        "?, ?, 0)",
        {rowid, meeting, speaker, at});
    sql("INSERT INTO utterance_meeting (meeting, at, stream, speaker, rowid) VALUES (?, ?, 'them', ?, ?)",
        {meeting, at, speaker, rowid});
    sql("INSERT INTO utterance_words (meeting, rowid, timings) VALUES (?, ?, '[]')", {meeting, rowid});
  }
};

const double H = 1741305600.0;  // 2025-03-07T00:00:00Z, the horizon

TEST(Prune, RemovesExactlyWhatIsOlderThanTheHorizonEverywhere) {
  StoreFixture f;
  f.moment(1, H - 100);
  f.moment(2, H);  // exactly at the horizon: kept
  f.line("old", H - 50, "Ann", 1);
  f.line("mixed", H - 40, "Bob", 2);
  f.line("mixed", H + 40, "Bob", 3);
  f.sql("INSERT INTO meeting (meeting, title) VALUES ('old', 'Old'), ('mixed', 'Mixed')");
  f.sql("INSERT INTO naming_quarantine (meeting) VALUES ('old')");
  f.sql("INSERT INTO badge_lane_mode (meeting, mode) VALUES ('old', 'x')");
  f.sql("INSERT INTO name_sighting (meeting, name, at, source) VALUES ('mixed', 'Bob', ?, 'glow')", {H - 30});
  f.sql("INSERT INTO bucket_span (meeting, bucket, start, end) VALUES ('mixed', 'a', ?, ?), ('mixed', 'b', ?, ?), "
        "('mixed', 'c', ?, ?)",
        {H - 10, H + 10, H - 20, H - 10, H - 5, H});
  f.sql("INSERT INTO recording (meeting, stream, segment, state, anchor_epoch, anchor_mono) VALUES "
        "('old', 'me', 0, 'verified', ?, 0), ('mixed', 'me', 1, 'recorded', ?, 0)",
        {H - 60, H + 5});
  f.store.pen().put("old", "me", 0, {1});
  f.store.pen().put("mixed", "me", 1, {2});
  f.store.frames().put("a", {1}, "2025-03-06");
  f.store.frames().put("b", {2}, "2025-03-07");
  f.store.reel().put("mixed", Instant(H - 1), {9});
  f.store.reel().put("mixed", Instant(H + 1), {9});
  f.store.reel().put("old", Instant(H - 2), {9});
  const std::string zone = quorvan::engine::SystemTimeZone::currentId();
  f.sql("INSERT INTO day_hours (day, zone, moments, max_rev, cube, derived_at) VALUES "
        "(date(?1, 'unixepoch', 'localtime'), ?2, 0, 0, '[]', 0), "
        "(date(?1, 'unixepoch', 'localtime', '+2 days'), ?2, 0, 0, '[]', 0), "
        "(date(?1, 'unixepoch', 'localtime', '+2 days'), 'Elsewhere/Zone', 0, 0, '[]', 0)",
        {H, zone});

  f.store.prune(Instant(H), quorvan::engine::LedgerInvalidation::noLedgerExists());

  EXPECT_EQ(f.count("SELECT COUNT(*) FROM moment"), 1);
  EXPECT_EQ(f.count("SELECT id FROM moment"), 2);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM moment_text"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM moment_entity"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM moment_slice"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM utterance_text"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM utterance_meeting"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM utterance_words"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM meeting WHERE meeting = 'old'"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM badge_lane_mode"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM naming_quarantine WHERE meeting = 'old'"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM naming_quarantine WHERE meeting = 'mixed'"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM name_sighting"), 0);
  // The straddling span starts at the horizon; the old one and the one ending at it go.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM bucket_span"), 1);
  EXPECT_EQ(f.count("SELECT start = ? FROM bucket_span WHERE bucket = 'a'", {H}), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM recording"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM day_hours"), 1);
  // Side databases: the old day file, the old reel frames and the burnt audio are gone.
  EXPECT_EQ(f.store.frames().dayFiles(), std::vector<std::string>{"2025-03-07"});
  EXPECT_EQ(f.store.reel().instants("mixed"), std::vector<Instant>{Instant(H + 1)});
  const auto pen = f.dir / "pen";
  EXPECT_FALSE(fs::exists(pen / (StoreFiles::meetingStem("old") + ".db")));
  EXPECT_TRUE(fs::exists(pen / (StoreFiles::meetingStem("mixed") + ".db")));
  EXPECT_FALSE(fs::exists(f.dir / "reel" / (StoreFiles::meetingStem("old") + ".db")));

  const std::vector<std::string> expected{"delete moment:1", "changed meeting:mixed", "changed meeting:old",
                                          "reseed"};
  EXPECT_EQ(f.seams->log, expected);
}

TEST(Prune, AHorizonBeforeEverythingChangesNothingButStillReseeds) {
  StoreFixture f;
  f.moment(1, H);
  f.store.prune(Instant(H - 1000), quorvan::engine::LedgerInvalidation::noLedgerExists());
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM moment"), 1);
  EXPECT_EQ(f.seams->log, std::vector<std::string>{"reseed"});
}

TEST(Forget, ErasesThePersonFromMeetingsAndPeopleAndNeverTracksThem) {
  StoreFixture f;
  f.sql("INSERT INTO person (id, display) VALUES ('person:ann', 'Ann')");
  f.sql("INSERT INTO person_name (person, label, source) VALUES ('person:ann', 'Ann', 'glow'), "
        "('person:ann', '', 'badge')");
  f.sql("INSERT INTO person_id (strong_id, person, source) VALUES ('ann@x', 'person:ann', 'mail')");
  f.sql("INSERT INTO entity_link (src, dst, role) VALUES ('person:ann', 'project:x', 'member')");
  f.sql("INSERT INTO chapter_link (chapter, entity) VALUES ('c1', 'person:ann')");
  f.line("m1", H, "Ann", 1);
  f.line("m1", H + 1, "Bob", 2);
  f.line("m2", H, "Ann", 3);
  f.sql("INSERT INTO meeting (meeting, title, source, at, utterances) VALUES ('m1', 'Planning with ann', 'model', 1, "
        "2), ('m2', 'Sync', 'model', 1, 1), ('m3', 'Lunch', 'model', 1, NULL), ('m4', 'person:ann review', 'model', "
        "1, NULL)");
  f.line("m3", H, "Carl", 4);
  f.line("m4", H, "Carl", 5);
  f.sql("INSERT INTO glow_stamp (meeting, at, name) VALUES ('m3', 1, 'Ann')");
  f.sql("INSERT INTO badge_stamp (meeting, at, name) VALUES ('m3', 1, 'Ann')");
  f.sql("INSERT INTO name_sighting (meeting, name, at, source) VALUES ('m3', 'Ann', 1, 'glow')");
  f.sql("INSERT INTO bucket_span (meeting, bucket, start, end) VALUES ('m3', 'a', 0, 5)");
  f.sql("INSERT INTO badge_lane_mode (meeting, mode) VALUES ('m3', 'live')");
  f.sql("INSERT INTO glow_roster (meeting, name) VALUES ('m3', 'Ann')");
  f.sql("INSERT INTO note (text, why, writer, created_at) VALUES ('keep', 'w', 'u', 0)");

  f.store.forget("person:ann");

  EXPECT_EQ(f.count("SELECT COUNT(*) FROM utterance_text WHERE speaker = 'Ann'"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM utterance_text"), 3);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM utterance_meeting"), 3);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM meeting WHERE meeting = 'm2'"), 0);  // no line left
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM meeting WHERE meeting = 'm1' AND title IS NULL"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM meeting WHERE meeting = 'm4' AND title IS NULL"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM meeting WHERE meeting = 'm3' AND title = 'Lunch'"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM glow_stamp"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM badge_stamp WHERE name = ''"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM name_sighting"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM glow_roster"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM bucket_span"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM badge_lane_mode WHERE mode = 'erased'"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM naming_quarantine WHERE meeting = 'm3'"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM person") + f.count("SELECT COUNT(*) FROM person_name") +
                f.count("SELECT COUNT(*) FROM person_id") + f.count("SELECT COUNT(*) FROM entity_link") +
                f.count("SELECT COUNT(*) FROM chapter_link"),
            0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM never_track WHERE target IN ('person:ann', 'Ann', '')"), 3);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM note"), 1);
  // m1 keeps Bob's line: its roll-up is derived again from what remains.
  EXPECT_EQ(f.count("SELECT utterances FROM meeting WHERE meeting = 'm1'"), 1);
  const std::vector<std::string> expected{"erased meeting:m1", "erased meeting:m2", "needsTitle m1", "needsTitle m2"};
  EXPECT_EQ(f.seams->log, expected);
}

TEST(Forget, AnIdentifierThatMatchesNothingIsStillNeverTracked) {
  StoreFixture f;
  f.sql("INSERT INTO meeting (meeting, title) VALUES ('m', 'Weekly')");
  f.line("m", H, "Bob", 1);
  f.store.forget("Nobody");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM never_track WHERE target = 'Nobody'"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM meeting WHERE title = 'Weekly'"), 1);
  EXPECT_TRUE(f.seams->log.empty());
}

TEST(Wipe, EmptiesCapturedMemoryAndEverySideDatabaseButKeepsNotesSettingsAndRules) {
  StoreFixture f;
  f.moment(1, H);
  f.line("m", H, "Bob", 1);
  f.sql("INSERT INTO entity (id, kind, name) VALUES ('project:x', 'project', 'X')");
  f.sql("INSERT INTO favicon (host, png, at) VALUES ('h', x'00', 0)");
  f.sql("INSERT INTO note (text, why, writer, created_at) VALUES ('keep', 'w', 'u', 0)");
  f.sql("INSERT INTO never_track (target) VALUES ('Eve')");
  f.store.putSetting("paused", "true");
  f.store.putRule({"r1", "app", "app", "never", "user", true});
  f.store.frames().put("a", {1}, "2025-03-06");
  f.store.pen().put("m", "me", 0, {1});
  quorvan::testing::writeFile(fs::path(f.store.pen().workPath()) / "scratch.wav", "x");
  f.store.reel().put("m", Instant(H), {1});

  f.store.wipe();

  for (const char* t : {"moment", "moment_text", "utterance_text", "utterance_meeting", "entity", "favicon",
                        "moment_slice", "moment_entity"})
    EXPECT_EQ(f.count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM note"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM never_track"), 1);
  EXPECT_EQ(f.store.setting("paused"), "true");
  EXPECT_EQ(f.store.rules().size(), 1u);
  EXPECT_TRUE(f.store.frames().dayFiles().empty());
  EXPECT_TRUE(f.store.reel().stems().empty());
  EXPECT_EQ(StoreFiles::names((f.dir / "pen").string())->size(), 1u);  // only the work folder
  EXPECT_TRUE(fs::is_empty(f.store.pen().workPath()));
  EXPECT_EQ(f.seams->log, (std::vector<std::string>{"clear", "reseed"}));
  EXPECT_EQ(f.count("PRAGMA user_version"), 26);
  // An empty store wipes again without complaint.
  f.store.wipe();
  EXPECT_EQ(f.store.distilCounts(), (quorvan::engine::DistilCounts{0, 0, 0}));
}

}  // namespace
