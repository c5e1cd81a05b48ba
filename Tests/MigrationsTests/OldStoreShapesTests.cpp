// Every shape of row the old schema let in, each added to an oldest-era store and taken
// through every step: the run must finish, every row must be accounted for (kept, or
// dropped and counted in the receipt), and this build must serve what was kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "Fixtures/TempDir.h"
#include "Migrations/Migrator.h"
#include "Migrations/Rehearsal.h"
#include "Migrations/Roster.h"
#include "QuorvanUpdate/MigrationDance.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using testing::EraFacts;
using testing::EraSeed;
using testing::TempDir;

const char* const line =
    "INSERT INTO utterance_text (text, meeting, stream, speaker, at, segment, bucket) VALUES ";
const char* const note = "INSERT INTO note (text, why, writer, created_at, kind, filters, title) VALUES ";

struct Shape {
  const char* name;
  std::vector<std::string> rows;        // written into the oldest-era store
  std::int64_t linesAdded = 0;          // transcript lines the rows add
  std::map<std::string, std::int64_t> counted;  // what the receipt must count, read anew or dropped
  std::vector<std::string> keysKept;    // meeting keys beyond the seed's that stay served
  std::int64_t notesAdded = 0;
  // A value the migrated store must hold: a query and its answer.
  std::vector<std::pair<std::string, std::string>> holds = {};
  // Moments no reading mends: kept, and left out (and counted) by every read.
  std::int64_t unreadableMoments = 0;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all{
      {"a line without a meeting key",
       {std::string(line) + "('no key at all', NULL, 'them', 'Ana', 5000, 90, NULL)"},
       1,
       {{"linesWithoutMeeting", 1}}},
      {"lines without a time or a stream",
       {std::string(line) + "('no time', 'meeting:zoom:1001', 'them', 'Ana', NULL, 91, NULL), "
                            "('no stream', 'meeting:zoom:1001', NULL, 'Bo', 5001, 92, NULL), "
                            "('nothing', NULL, NULL, NULL, NULL, 93, NULL)"},
       3,
       {{"linesWithoutMeeting", 1}, {"linesWithoutTime", 1}, {"linesWithoutStream", 1}}},
      {"an empty meeting key",
       {std::string(line) + "('empty key', '', 'them', 'Cy', 5002, 94, NULL), ('blank key', '   ', 'me', 'Me', 5003, "
                            "95, NULL)"},
       2,
       {},
       {"", "   "}},
      {"garbage meeting keys",
       {std::string(line) + "('bare app', 'huddle', 'them', 'Cy', 5004, 96, NULL), "
                            "('empty app', 'meeting::7', 'them', 'Cy', 5005, 97, NULL), "
                            "('four pieces', 'meeting:meet:a:b', 'them', 'Cy', 5006, 98, NULL), "
                            "('sql', 'meeting:zoom:1''; DROP TABLE note;--', 'them', 'Cy', 5007, 99, NULL), "
                            "('unicode', 'meeting:zoöm:会議', 'me', NULL, 5008, 100, NULL)"},
       5,
       {},
       {"huddle", "meeting::7", "meeting:meet:a:b", "meeting:zoom:1'; DROP TABLE note;--", "meeting:zoöm:会議"}},
      {"a title row keyed by nothing and one with no words",
       {"INSERT INTO meeting_title (meeting, title, source, at) VALUES (NULL, 'Orphan', 'model', 1), "
        "('meeting:meet:9', 'No words', 'user', 2)"},
       0,
       {{"titlesWithoutMeeting", 1}}},
      {"title rows that carry no title",
       {"INSERT INTO meeting_title (meeting, title, source, at) VALUES ('meeting:zoom:9999', NULL, 'model', 3), "
        "('meeting:meet:77', NULL, 'user', 4)"},
       0,
       {{"rowsWithoutTitle", 2}}},
      {"malformed filter bags",
       {std::string(note) + "('Shipped: a broken bag', 'board', 'claude', 1, 'ticket', '{\"status\":', NULL), "
                            "('Shipped: an array bag', 'board', 'claude', 1, 'ticket', '[1, 2]', NULL), "
                            "('Shipped: a text bag', 'board', 'claude', 1, 'ticket', '\"shipped\"', NULL), "
                            "('# Mod\n\nno object', 'installed', 'claude', 1, 'app', 'null', NULL), "
                            "('a note with a garbage bag', 'ops', 'claude', 1, 'note', 'x', NULL)"},
       0,
       {},
       {},
       5},
      {"an empty corpus", {"DELETE FROM utterance_text"}, 0, {}},
      // Values of a type their column does not declare: a full-text column takes any, a
      // REAL column keeps a text it cannot read as a number.
      {"moment times written as text",
       {"UPDATE moment SET at = '2026-08-01 10:00' WHERE id = 5", "UPDATE moment SET at = 'noon' WHERE id = 7",
        "UPDATE moment SET at = X'0102' WHERE id = 8"},
       0,
       {{"momentTimesRead", 1}, {"momentsWithoutTime", 2}},
       {},
       0,
       {{"SELECT at FROM moment WHERE id = 5", "1785578400.0"},
        {"SELECT COUNT(*) FROM moment WHERE id IN (7, 8)", "0"},
        {"SELECT COUNT(*) FROM moment_text WHERE rowid IN (7, 8)", "0"},
        {"SELECT COUNT(*) FROM chapter_moment WHERE moment IN (7, 8)", "0"}}},
      {"line keys and speakers written as numbers",
       {std::string(line) + "('number key', 1001, 'them', 42, 5010, 101, NULL), ('real speaker', "
                            "'meeting:zoom:1001', 'them', 2.5, 5011, 102, NULL), (7, 'meeting:zoom:1001', 'me', "
                            "'Me', 5012, 103, NULL)"},
       3,
       {{"lineMeetingsFromNumbers", 1}, {"lineSpeakersFromNumbers", 2}, {"lineTextsFromNumbers", 1}},
       {"1001"},
       0,
       {{"SELECT speaker FROM utterance_meeting WHERE meeting = '1001'", "42"},
        {"SELECT COUNT(*) FROM utterance_text WHERE text = '7'", "1"}}},
      {"line times and streams of an unexpected type",
       {std::string(line) + "('at noon', 'meeting:zoom:1001', 'them', 'Ana', 'noon', 104, NULL), ('time text', "
                            "'meeting:zoom:1001', 'them', 'Ana', ' 5013.5 ', 105, NULL), ('iso', 'meeting:zoom:1001', "
                            "'me', 'Me', '2026-08-01T10:00:00+02:00', 106, NULL), ('odd stream', 'meeting:zoom:1001', "
                            "3.5, 'Bo', 5014, 107, NULL), ('integer stream', 'meeting:zoom:1001', 1, 'Bo', 5015, 108, "
                            "NULL)"},
       5,
       {{"linesWithoutReadableTime", 1}, {"lineTimesRead", 2}, {"linesWithNumberStream", 2}},
       {},
       0,
       {{"SELECT at FROM utterance_meeting WHERE rowid = (SELECT rowid FROM utterance_text WHERE text = 'time text')",
         "5013.5"},
        {"SELECT at FROM utterance_meeting WHERE rowid = (SELECT rowid FROM utterance_text WHERE text = 'iso')",
         "1785571200.0"}}},
      {"an old title row whose time is a word",
       {"UPDATE meeting_title SET at = 'soon' WHERE meeting = 'meeting:zoom:1002'",
        "UPDATE meeting_title SET at = '2026-08-01 10:00' WHERE meeting = 'meeting:zoom:1001'"},
       0,
       {{"titleTimesRead", 1}, {"titleTimesUnreadable", 1}},
       {},
       0,
       {{"SELECT at FROM meeting WHERE meeting = 'meeting:zoom:1002'", "NULL"},
        {"SELECT title FROM meeting WHERE meeting = 'meeting:zoom:1002'", "Standup 1"},
        {"SELECT at FROM meeting WHERE meeting = 'meeting:zoom:1001'", "1785578400.0"}}},
      // A time in milliseconds (or micro-, nanoseconds) is read in seconds; any other
      // outside the plausible years goes, counted, so the steps that reach back from the
      // newest time reach from a real one.
      // The bounds are fixed years, never this computer's clock: a moment dated 2100 is
      // kept (and counted as after the clock); the rows outside are put aside, not lost.
      {"moments stamped in milliseconds, at 1e13, in 2100, infinite and near INT64_MAX",
       {"UPDATE moment SET at = at * 1000 WHERE id = 9", "UPDATE moment SET at = 1e13 WHERE id = 10",
        "UPDATE moment SET at = 4102444800 WHERE id = 18", "UPDATE moment SET at = 9e999 WHERE id = 19",
        "UPDATE moment SET at = 9.2e18 WHERE id = 20"},
       0,
       {{"momentTimesRescaled", 1}, {"momentsOutsideThePlausibleYears", 3}, {"momentsAfterThisClockKept", 1}},
       {},
       0,
       {{"SELECT COUNT(*) FROM moment WHERE id IN (10, 19, 20)", "0"},
        {"SELECT at FROM moment WHERE id = 18", "4102444800.0"},
        {"SELECT group_concat(key) FROM (SELECT key FROM put_aside WHERE source = 'moment' ORDER BY key)", "10,19,20"},
        {"SELECT COUNT(*) FROM put_aside WHERE source = 'moment_text' AND key IN (10, 19, 20)", "3"},
        {"SELECT COUNT(*) FROM moment WHERE id = 9 AND at < 2e9", "1"},
        {"SELECT COUNT(*) FROM moment_text WHERE rowid IN (10, 19, 20)", "0"},
        // The clean-text backfill reached back from the newest real moment: the recent
        // moments have their clean text.
        {"SELECT COUNT(*) > 0 FROM moment_clean c JOIN moment m ON m.id = c.rowid", "1"}}},
      // Bytes an old build stored without reading them as UTF-8 (legacy X11 titles carry
      // Latin-1), and text held as a BLOB: each read as the characters it holds.
      {"a window, a title and a screen text in Latin-1 or as a BLOB",
       {"UPDATE moment SET window = CAST(X'7B2262756E646C65223A226170702E4A6F73E9222C226E756D626572223A347D' AS TEXT) WHERE id = 11",
        "UPDATE moment SET title = X'436166C3A9' WHERE id = 12",
        "UPDATE moment_text SET text = CAST(X'6E61C3AF76652063E97A' AS TEXT) WHERE rowid = 13"},
       0,
       {{"textsMadeUTF8", 3}},
       {},
       0,
       {{"SELECT window FROM moment WHERE id = 11", "{\"bundle\":\"app.Jos\u00e9\",\"number\":4}"},
        {"SELECT typeof(title) || ' ' || title FROM moment WHERE id = 12", "text Caf\u00e9"},
        {"SELECT text FROM moment_text WHERE rowid = 13", "na\u00efve c\u00e9z"}}},
      {"a far-end speaker in Latin-1 and as a BLOB, and a BLOB meeting key",
       {std::string(line) + "('latin speaker', 'meeting:zoom:1001', 'them', CAST(X'4A6F73E9' AS TEXT), 5020, 110, NULL), "
                            "('blob speaker', 'meeting:zoom:1001', 'them', X'416E61', 5021, 111, NULL), "
                            "('blob key', X'6D656574696E673A7A6F6F6D3A31303031', 'them', 'Bo', 5022, 112, NULL)"},
       3,
       {{"textsMadeUTF8", 3}},
       {},
       0,
       {{"SELECT speaker FROM utterance_text WHERE text = 'latin speaker'", "Jos\u00e9"},
        {"SELECT typeof(speaker) || ' ' || speaker FROM utterance_text WHERE text = 'blob speaker'", "text Ana"},
        {"SELECT meeting FROM utterance_meeting WHERE rowid = (SELECT rowid FROM utterance_text WHERE text = 'blob key')",
         "meeting:zoom:1001"}}},
      {"moment numbers held as a word and as a BLOB, and dwells near INT64_MAX",
       {"UPDATE moment SET dwell_attended = 'abc' WHERE id = 14", "UPDATE moment SET dwell_attended = X'3132' WHERE id = 15",
        "UPDATE moment SET dwell_attended = 9223372036854775000 WHERE id IN (16, 17)"},
       0,
       {{"momentNumbersRead", 1}, {"momentNumbersUnreadable", 1}, {"dwellsOutsideADay", 2}},
       {},
       0,
       {{"SELECT typeof(dwell_attended) || ' ' || dwell_attended FROM moment WHERE id = 14", "integer 0"},
        {"SELECT typeof(dwell_attended) || ' ' || dwell_attended FROM moment WHERE id = 15", "integer 12"},
        {"SELECT MAX(dwell_attended) FROM moment", "59"}}},
      {"a chapter and an agent session without an id",
       {"INSERT INTO chapter (id, kind, start, end, sealed, title, title_state, dwell) VALUES (NULL, 'work', "
        "1786000000, 1786000600, 1, 'No id', 'set', NULL)",
        "INSERT INTO session (id, harness, scope_active, scope_source, created_at, last_seen_at) VALUES (NULL, "
        "'claude', 'global', 'default', 1786000000, 1786000000)"},
       0,
       {{"chaptersWithoutId", 1}, {"sessionsWithoutId", 1}},
       {},
       0,
       {{"SELECT COUNT(*) FROM chapter WHERE id IS NULL", "0"}, {"SELECT COUNT(*) FROM session WHERE id IS NULL", "0"}}},
      // Note, chapter, line and run values no reader of them could read: each read by what
      // it holds, or mended and counted, and never a memory lost.
      {"note times as a word and a BLOB, and an edit time as a word",
       {std::string(note) + "('typed now', 'ops', 'claude', 'now', 'note', NULL, NULL), "
                            "('typed blob', 'ops', 'claude', X'3132', 'note', NULL, NULL), "
                            "('typed iso', 'ops', 'claude', '2026-08-01 10:00', 'note', NULL, NULL)",
        "INSERT INTO note (text, why, writer, created_at, edited_at, kind) VALUES ('edited later', 'ops', 'claude', "
        "1786000000, 'later', 'note')"},
       0,
       {{"noteTimesGuessed", 1}, {"noteTimesRead", 2}, {"noteEditTimesCleared", 1}},
       {},
       4,
       {{"SELECT created_at FROM note WHERE text = 'typed blob'", "12.0"},
        {"SELECT created_at FROM note WHERE text = 'typed iso'", "1785578400.0"},
        {"SELECT typeof(created_at) FROM note WHERE text = 'typed now'", "real"},
        {"SELECT COUNT(*) FROM note WHERE edited_at IS NOT NULL AND typeof(edited_at) <> 'real'", "0"}}},
      {"chapters with a word in sealed, an unknown kind and a start that is a word",
       {"INSERT INTO chapter (id, kind, start, end, sealed, title, title_state, dwell) VALUES "
        "('c-sealed-word', 'work', 1786000000, 1786000600, 'yes', 'Sealed word', 'titled', NULL), "
        "('c-kind', 'zzz', 1786001000, 1786001600, 1, 'Odd kind', 'titled', NULL), "
        "('c-start', 'work', 'tuesday', 1786002600, 1, 'Word start', 'titled', NULL)",
        "INSERT INTO chapter_moment (chapter, moment) VALUES ('c-start', 1)"},
       0,
       {{"chapterSealsRead", 1}, {"chapterKindsUnknown", 1}, {"chaptersWithoutTime", 1}},
       {},
       0,
       {{"SELECT sealed FROM chapter WHERE id = 'c-sealed-word'", "1"},
        {"SELECT kind FROM chapter WHERE id = 'c-kind'", "work"},
        {"SELECT COUNT(*) FROM chapter_moment WHERE chapter = 'c-start'", "0"}}},
      {"a slice bound that is a word",
       {"INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (1, 0, 'first', 2), (1, 1, 1, 1)"},
       0,
       {},
       {},
       0,
       {{"SELECT lo FROM moment_slice WHERE ref = 1 AND slice = 0", "first"}}},
      {"a transcript line without text",
       {std::string(line) + "(NULL, 'meeting:zoom:1001', 'them', 'Ana', 5030, 120, NULL)"},
       1,
       {{"linesWithoutText", 1}}},
      {"mod runs ending at 9e999, starting at a word, with a word for an exit code",
       {"INSERT INTO app_run (app, scope, trigger_line, started_at, ended_at, exit_code, turns, outcome, output_path) "
        "VALUES ('inf', '/', 'cron', 1786000000, 9e999, 0, 1, 'ok', NULL), "
        "('word', '/', 'cron', 'soon', 1786000100, 'zero', 1, 'ok', NULL), "
        "('none', '/', 'cron', 'soon', 'later', 0, 1, 'ok', NULL), "
        "('max', '/', 'cron', 9223372036854775807, 9223372036854775807, 0, 1, 'ok', NULL)"},
       0,
       {{"runTimesFromTheOtherEnd", 2}, {"runsWithoutTimeKeptAside", 2}, {"runExitCodesRead", 1}},
       {},
       0,
       {{"SELECT ended_at FROM mod_run WHERE mod = 'inf'", "1786000000.0"},
        {"SELECT started_at || ' ' || IFNULL(exit_code, 'none') FROM mod_run WHERE mod = 'word'", "1786000100.0 none"},
        // A run neither of whose ends is a time is kept whole where health names it.
        {"SELECT COUNT(*) FROM mod_run WHERE mod IN ('none', 'max')", "0"},
        {"SELECT group_concat(COALESCE(json_extract(row, '$.mod'), json_extract(row, '$.app')) || ' ' || json_extract(row, '$.started_at'), ', ') FROM "
         "put_aside WHERE source = 'mod_run'",
         "none soon, max 9.22337203685478e+18"}}},
      // No reading mends these: the migration keeps them as they are, and every read of
      // this build leaves them out and counts them instead of failing.
      {"a window that is not JSON, and one that is not a window",
       {"UPDATE moment SET window = 'not json at all' WHERE id = 21", "UPDATE moment SET window = '[1, 2]' WHERE id = 22"},
       0,
       {},
       {},
       0,
       {{"SELECT window FROM moment WHERE id = 21", "not json at all"}},
       2},
  };
  return all;
}

std::int64_t scalar(const std::string& path, const std::string& q) {
  return testing::openStore(path, std::nullopt)->read([&](sql::Connection& c) {
    return c.scalar<std::int64_t>(q).value_or(-1);
  });
}

TEST(OldStoreShapes, EveryShapeTheOldSchemaAllowedMigratesWithEveryRowAccountedFor) {
  EraSeed seed;
  seed.keylessLines = 0;  // each shape brings its own
  seed.untitledTitles = 0;
  seed.textTimes = 0;
  seed.latinTitles = 0;
  seed.wordEditTimes = 0;
  seed.timelessRuns = 0;
  for (const auto& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    const auto path = (dir / "data.db").string();
    testing::makeOldestEraStore(path, std::nullopt, seed);
    testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
      for (const auto& q : shape.rows) c.execute(q);
    });
    const auto corpusBefore = scalar(path, "SELECT COUNT(*) FROM utterance_text");
    const auto notesBefore = scalar(path, "SELECT COUNT(*) FROM note");
    ASSERT_EQ(notesBefore, EraFacts::notes + shape.notesAdded);
    if (shape.linesAdded) {
      ASSERT_EQ(corpusBefore, seed.utterances() + shape.linesAdded);
    }
    const auto bagsBefore = testing::openStore(path, std::nullopt)->read([](sql::Connection& c) {
      return c.column<std::string>("SELECT id || ' ' || filters FROM note WHERE NOT json_valid(filters) ORDER BY id");
    });

    Receipt receipt;
    ASSERT_NO_THROW(receipt = Migrator::apply(path, (dir / "backups").string(), Roster::all(), false, std::nullopt,
                                              [](const std::string&) {}));
    std::int64_t dropped = 0;
    std::map<std::string, std::int64_t> counted;
    const std::set<std::string> totals{"corpusLines", "moments", "titleRows", "notes", "clockBehindStoreSeconds",
                                       "runs"};
    for (const auto& step : receipt.steps)
      if (step.id == "V003_ValuesAsStored" || step.id == "V013_RunsWithoutTimeAside" ||
          step.id == "V015_StoredRowValues" || step.id == "V016_OddTypedValues" ||
          step.id == "V018_TitlesWithoutText" ||
          step.id == "V020_LinesWithoutMeeting")
        for (const auto& [key, value] : step.tally.entries())
          if (!totals.contains(key) && !key.ends_with("ideRowsDropped") && !key.ends_with("SideRowsSetAside") &&
              value != 0) counted[key] += value;
    EXPECT_EQ(counted, shape.counted);
    for (const auto& [key, value] : shape.counted)
      if (key.starts_with("lines")) dropped += value;
    std::int64_t momentsDropped = 0;
    for (const char* key : {"momentsWithoutTime", "momentsOutsideThePlausibleYears"})
      if (shape.counted.contains(key)) momentsDropped += shape.counted.at(key);

    EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM migration"), static_cast<std::int64_t>(Roster::all().size()));
    EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM utterance_text"), corpusBefore - dropped);
    EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM utterance_meeting"), corpusBefore - dropped);
    EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM note"), notesBefore);
    EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM moment"), seed.moments - momentsDropped);
    for (const auto& [query, answer] : shape.holds)
      EXPECT_EQ(testing::openStore(path, std::nullopt)->read([statement = "SELECT CAST((" + query + ") AS TEXT)"](
                    sql::Connection& c) { return c.scalar<std::string>(statement).value_or("NULL"); }),
                answer)
          << query;
    // The product's floor stands over what was kept.
    const auto floor = Rehearsal::standingFloor(path, Roster::all(), std::nullopt);
    for (const auto& f : floor.failures()) ADD_FAILURE() << f.name << ": " << f.detail;
    // A bag no JSON reader can take is left exactly as it was.
    EXPECT_EQ(testing::openStore(path, std::nullopt)->read([](sql::Connection& c) {
      return c.column<std::string>("SELECT id || ' ' || filters FROM note WHERE NOT json_valid(filters) ORDER BY id");
    }),
              bagsBefore);
    // The backup is the store as it was, dropped lines included.
    std::int64_t backups = 0;
    for (const auto& e : fs::directory_iterator(dir / "backups")) {
      ++backups;
      EXPECT_EQ(testing::countRows(e.path().string(), std::nullopt, "utterance_text"), corpusBefore);
    }
    EXPECT_EQ(backups, 1);
    for (const auto& p : Migrator::plan(path, Roster::all(), std::nullopt).steps)
      EXPECT_EQ(p.disposition, Disposition::applied) << p.id;

    store::EncryptedDataStore served(store::EncryptedDataStore::PlaintextOnDisk{}, path, (dir / "frames").string());
    std::vector<std::string> keys;
    if (corpusBefore > 0 && std::string(shape.name) != "an empty corpus")
      for (std::int64_t m = 0; m < seed.meetings; ++m) keys.push_back("meeting:zoom:" + std::to_string(1001 + m));
    keys.insert(keys.end(), shape.keysKept.begin(), shape.keysKept.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(served.corpusMeetings(), keys);
    EXPECT_EQ(static_cast<std::int64_t>(served.notes().notes().size()), notesBefore);
    // Every moment kept is served, but for the ones no reading mends: those are left
    // out and counted, and the read goes on.
    store::UnreadableRows::forget();
    std::vector<engine::Moment> moments;
    ASSERT_NO_THROW(moments = served.moments());
    EXPECT_EQ(static_cast<std::int64_t>(moments.size()), seed.moments - momentsDropped - shape.unreadableMoments);
    EXPECT_EQ(store::UnreadableRows::count().rows, shape.unreadableMoments);
    store::UnreadableRows::forget();
  }
}

// This computer's clock behind the store (a dead clock battery, a restored virtual
// machine): 200 moments one an hour up to a time N days (less a minute) after the
// clock. Nothing is judged by the clock: every moment and its rows stay, and the run
// says the clock is behind by the days a person would count (two days less a minute is
// two days, not one); a store whose newest moment is not after the clock by a day is not
// told so. Nor is one whose far-dated moments the update puts aside (2300), and a store
// whose moments recorded last are dated before the clock (they were recorded while it
// ran a year ahead, then it was set right; or the clock went back a year since) is told
// either may be, never plainly to set the clock.
TEST(OldStoreShapes, AClockBehindTheStoreKeepsEveryMomentAndIsSaid) {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  constexpr double hour = 3600.0, day = 86400.0;
  enum class Said { nothing, setTheClock, wrongThen };
  struct Case {
    const char* name;
    int days;  // the newest moment, in days (less a minute) after the clock
    // How the 200 moments, one an hour, are dated: all up to the newest, or the first
    // 150 up to it and the last 50 up to an hour ago.
    bool setRightSince;
    bool in2300;  // moment 200 dated 2300 instead
    Said said;
  };
  const Case cases[] = {
      {"thirty days behind", 30, false, false, Said::setTheClock},
      {"three days behind", 3, false, false, Said::setTheClock},
      {"two days less a minute behind", 2, false, false, Said::setTheClock},
      {"one day behind", 1, false, false, Said::nothing},
      {"not behind", 0, false, false, Said::nothing},
      {"a year ahead, then set right", 365, true, false, Said::wrongThen},
      {"the newest dated 2300, put aside; the rest before the clock", 0, false, true, Said::nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = (dir / "data.db").string();
    EraSeed seed;
    seed.moments = 200;
    testing::makeOldestEraStore(path, std::nullopt, seed);
    const double newest = now + day * c.days - 60.0;
    testing::openStore(path, std::nullopt)->write([&](sql::Connection& db) {
      if (c.setRightSince) {
        db.execute("UPDATE moment SET at = ? - 150 * ? + id * ? WHERE id <= 150", {newest, hour, hour});
        db.execute("UPDATE moment SET at = ? - 200 * ? + id * ? WHERE id > 150", {now - hour, hour, hour});
      } else {
        db.execute("UPDATE moment SET at = ? - (SELECT MAX(id) FROM moment) * ? + id * ?", {newest, hour, hour});
      }
      if (c.in2300) db.execute("UPDATE moment SET at = 10414000000 WHERE id = 200");
    });
    const auto sides = scalar(path, "SELECT COUNT(*) FROM moment_text") + scalar(path, "SELECT COUNT(*) FROM chapter_moment");
    std::vector<std::string> said;
    Receipt receipt;
    ASSERT_NO_THROW(receipt = Migrator::apply(path, (dir / "backups").string(), Roster::all(), false, std::nullopt,
                                              [&](const std::string& l) { said.push_back(l); }));
    const std::int64_t aside = c.in2300 ? 1 : 0;
    EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM moment"), 200 - aside);
    EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM moment_text") + scalar(path, "SELECT COUNT(*) FROM chapter_moment") +
                  (aside ? scalar(path, "SELECT COUNT(*) FROM put_aside WHERE source IN ('moment_text', "
                                        "'chapter_moment')")
                         : 0),
              sides);
    const auto clock = std::find_if(said.begin(), said.end(), [](const std::string& l) { return l.starts_with("CLOCK"); });
    ASSERT_EQ(clock != said.end(), c.said != Said::nothing) << (clock != said.end() ? *clock : std::string());
    if (c.said == Said::setTheClock) {
      EXPECT_NE(clock->find("this computer's clock is behind the store"), std::string::npos) << *clock;
      EXPECT_NE(clock->find(" dated " + std::to_string(c.days) + " day(s) after"), std::string::npos) << *clock;
      EXPECT_NE(clock->find("set the clock"), std::string::npos) << *clock;
    }
    if (c.said == Said::wrongThen) {
      EXPECT_NE(clock->find("150 moment(s) are dated after this computer's time, the newest 365 day(s) after it"),
                std::string::npos)
          << *clock;
      // The store cannot tell a clock ahead then from one behind now: both are named.
      EXPECT_NE(clock->find("either the clock was ahead when they were recorded, or it is behind now"),
                std::string::npos)
          << *clock;
      EXPECT_EQ(clock->find("set the clock"), std::string::npos) << *clock;
      const auto menu = update::MigrationDance::clockBehind(said);
      ASSERT_TRUE(menu);
      EXPECT_EQ(menu->find("set the clock"), std::string::npos) << *menu;
      EXPECT_NE(menu->find("365 days after this computer's time"), std::string::npos) << *menu;
      EXPECT_NE(menu->find("or it is behind now"), std::string::npos) << *menu;
    }
    for (const auto& step : receipt.steps)
      if (step.id == "V003_ValuesAsStored") {
        EXPECT_EQ(step.tally["momentsOutsideThePlausibleYears"], aside);
      }
  }
}

}  // namespace
}  // namespace quorvan::migrations
