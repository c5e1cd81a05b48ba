#include "MigrationsTests/EraStores.h"

#include <array>
#include <filesystem>
#include <stdexcept>

#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::testing {

namespace {

constexpr double dayStart = 1786000000.0;
constexpr double tenDays = 10 * 86400.0;

const std::array<const char*, 4> apps{"Terminal", "Slack", "Firefox", "Code"};
const std::array<const char*, 24> words{
    "build",   "index",  "review", "deploy",  "cache",   "parser", "query", "schema", "release", "branch", "merge",  "ticket",
    "latency", "budget", "export", "dialog",  "session", "import", "login", "report", "pricing", "worker", "thread", "socket"};

// A small deterministic generator, so every run (and every era) writes the same rows.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb93fe51a87d5ULL;
  x ^= x >> 33;
  return x;
}

const char* word(std::int64_t id, int k) { return words[mix(static_cast<std::uint64_t>(id) * 131 + k) % words.size()]; }
const char* appOf(std::int64_t id) { return apps[static_cast<std::size_t>(id) % apps.size()]; }
double atOf(std::int64_t id, std::int64_t moments) {
  return dayStart + tenDays * static_cast<double>(id - 1) / static_cast<double>(moments);
}

// The schema of the oldest era, written out table by table.
void oldestSchema(sql::Connection& c) {
  c.execute(
      "CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, window TEXT NOT NULL, sub TEXT, app TEXT NOT NULL, "
      "kind TEXT NOT NULL, title TEXT NOT NULL, title_source TEXT NOT NULL, sequence TEXT, frame TEXT, "
      "route TEXT NOT NULL, dwell_attended INTEGER NOT NULL, focus_state TEXT NOT NULL)");
  c.execute("CREATE INDEX moment_at ON moment(at)");
  c.execute("CREATE VIRTUAL TABLE moment_text USING fts5(text)");
  // Clean text was still a full-text table beside the abandoned vector index.
  c.execute("CREATE VIRTUAL TABLE moment_clean USING fts5(text, provenance UNINDEXED)");
  c.execute("CREATE VIRTUAL TABLE moment_vec_fts USING fts5(text)");
  c.execute(
      "CREATE TRIGGER moment_vec_ai AFTER INSERT ON moment BEGIN "
      "INSERT INTO moment_vec_fts (rowid, text) VALUES (new.id, new.title); END");
  c.execute(
      "CREATE TABLE chapter (id TEXT PRIMARY KEY, kind TEXT NOT NULL, start REAL NOT NULL, end REAL NOT NULL, "
      "sealed INTEGER NOT NULL, title TEXT, title_state TEXT NOT NULL, dwell INTEGER, title_key TEXT)");
  c.execute(
      "CREATE TABLE moment_slice (ref INTEGER NOT NULL REFERENCES moment(id) ON DELETE CASCADE, slice INTEGER NOT NULL, "
      "lo INTEGER NOT NULL, hi INTEGER NOT NULL, PRIMARY KEY (ref, slice))");
  c.execute("CREATE TABLE chapter_moment (chapter TEXT NOT NULL, moment INTEGER NOT NULL)");
  c.execute("CREATE INDEX chapter_moment_c ON chapter_moment(chapter)");
  c.execute(
      "CREATE TABLE note (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, why TEXT NOT NULL, "
      "writer TEXT NOT NULL, created_at REAL NOT NULL, edited_at REAL, kind TEXT NOT NULL DEFAULT 'note', "
      "path TEXT NOT NULL DEFAULT '/', filters TEXT, title TEXT)");
  c.execute(
      "CREATE TABLE mined_title (ref TEXT PRIMARY KEY, up_to INTEGER NOT NULL, title TEXT, "
      "rearm INTEGER NOT NULL DEFAULT 0)");
  c.execute(
      "CREATE VIRTUAL TABLE utterance_text USING fts5(text, meeting UNINDEXED, stream UNINDEXED, speaker UNINDEXED, "
      "at UNINDEXED, segment UNINDEXED, bucket UNINDEXED)");
  c.execute("CREATE TABLE meeting_title (meeting TEXT PRIMARY KEY, title TEXT, source TEXT, at REAL)");
  c.execute("CREATE TABLE ax_snapshot (id INTEGER PRIMARY KEY, meeting TEXT, at REAL, tape BLOB)");
  c.execute("CREATE TABLE meeting_event (id INTEGER PRIMARY KEY, meeting TEXT, at REAL, kind TEXT)");
  c.execute("CREATE TABLE term_post (term TEXT, rid INTEGER)");
  c.execute("CREATE TABLE term_meta (k TEXT, v TEXT)");
  c.execute(
      "CREATE TABLE session (id TEXT PRIMARY KEY, harness TEXT NOT NULL, scope_active TEXT NOT NULL, "
      "scope_source TEXT NOT NULL, birth_cwd TEXT, transcript_path TEXT, created_at REAL NOT NULL, "
      "last_seen_at REAL NOT NULL, announced_at REAL)");
  c.execute(
      "CREATE TABLE entity (id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, sub_kind TEXT, locator TEXT)");
  c.execute("CREATE TABLE moment_entity (moment INTEGER NOT NULL, entity TEXT NOT NULL)");
  c.execute("CREATE TABLE entity_link (src TEXT NOT NULL, dst TEXT NOT NULL, role TEXT NOT NULL, UNIQUE(src, dst, role))");
  c.execute(
      "CREATE TABLE app_run (id INTEGER PRIMARY KEY AUTOINCREMENT, app TEXT NOT NULL, scope TEXT NOT NULL, "
      "trigger_line TEXT NOT NULL, started_at REAL NOT NULL, ended_at REAL NOT NULL, exit_code INTEGER, turns INTEGER, "
      "outcome TEXT NOT NULL, output_path TEXT)");
  c.execute("CREATE INDEX app_run_app ON app_run(app, started_at)");
  c.execute("PRAGMA user_version = 3");
}

void momentsAndChapters(sql::DatabaseQueue& db, const EraSeed& seed) {
  for (std::int64_t from = 1; from <= seed.moments; from += seed.batch) {
    const auto to = std::min(seed.moments, from + seed.batch - 1);
    db.write([&](sql::Connection& c) {
      for (auto id = from; id <= to; ++id) {
        const std::string app = appOf(id), title = seededTitle(id);
        c.execute(
            "INSERT INTO moment (id, at, window, sub, app, kind, title, title_source, route, dwell_attended, focus_state) "
            "VALUES (?, ?, ?, NULL, ?, ?, ?, 'raw', 'full', ?, 'focused')",
            {id, atOf(id, seed.moments), R"({"bundle":"app.)" + app + R"(","number":)" + std::to_string(id % 7) + "}", app,
             std::string(app == "Terminal" ? "terminal" : app == "Firefox" ? "browser" : "app"), title,
             static_cast<std::int64_t>(10 + id % 50)});
        c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {id, seededScreenText(id)});
        if (id % 3 == 0) c.execute("INSERT INTO moment_entity (moment, entity) VALUES (?, 'session:claude:aaaa1111')", {id});
        if ((id - 1) % seed.momentsPerChapter == 0) {
          const auto chapter = (id - 1) / seed.momentsPerChapter + 1;
          const bool sealed = chapter < seed.chapters();
          const auto last = std::min(seed.moments, id + seed.momentsPerChapter - 1);
          c.execute(
              "INSERT INTO chapter (id, kind, start, end, sealed, title, title_state, dwell) "
              "VALUES (?, 'work', ?, ?, ?, ?, 'set', NULL)",
              {"ch:" + std::to_string(chapter), atOf(id, seed.moments), atOf(last, seed.moments) + 30.0,
               static_cast<std::int64_t>(sealed ? 1 : 0), std::string("working on the ") + word(id, 9)});
        }
        c.execute("INSERT INTO chapter_moment (chapter, moment) VALUES (?, ?)",
                  {"ch:" + std::to_string((id - 1) / seed.momentsPerChapter + 1), id});
      }
    });
  }
}

void meetings(sql::DatabaseQueue& db, const EraSeed& seed) {
  db.write([&](sql::Connection& c) {
    std::int64_t segment = 0;
    for (std::int64_t m = 0; m < seed.meetings; ++m) {
      const std::string key = "meeting:zoom:" + std::to_string(1001 + m);
      const double start = dayStart + 3600.0 * static_cast<double>(m + 1);
      for (std::int64_t i = 0; i < seed.linesPerMeeting; ++i) {
        const bool me = i % 3 == 0;
        std::string text = std::string("we should ") + word(i + m * 97, 1) + " the " + word(i + m * 97, 2) + " first";
        if (m == 0 && i == 1) text = std::string("the ") + EraFacts::lineWord + " schedule looks right";
        std::optional<std::string> speaker;
        if (me) speaker = "Me";
        else if (i % 3 == 1) speaker = i % 2 ? "Ana" : "Bo";
        const auto put = [&](double at) {
          c.execute(
              "INSERT INTO utterance_text (text, meeting, stream, speaker, at, segment, bucket) "
              "VALUES (?, ?, ?, ?, ?, ?, NULL)",
              {text, key, std::string(me ? "me" : "them"), speaker, at, ++segment});
        };
        put(start + 40.0 * static_cast<double>(i));
        // The transcriber banked a quarter of the lines twice: what the line backfill is for.
        if (i % 4 == 0) put(start + 40.0 * static_cast<double>(i));
      }
      c.execute("INSERT INTO meeting_title (meeting, title, source, at) VALUES (?, ?, 'model', ?)",
                {key, m == 0 ? std::string(EraFacts::firstMeetingTitle) : "Standup " + std::to_string(m), start + 600.0});
    }
    // Lines an old transcriber banked before it knew the meeting: no key at all.
    for (std::int64_t i = 0; i < seed.keylessLines; ++i)
      c.execute(
          "INSERT INTO utterance_text (text, meeting, stream, speaker, at, segment, bucket) "
          "VALUES (?, NULL, 'them', 'Ana', ?, ?, NULL)",
          {std::string("a line before the call had a name"), dayStart + 60.0 * static_cast<double>(i), ++segment});
    // Title rows an old titler opened before it had a title, for calls that left no words.
    for (std::int64_t i = 0; i < seed.untitledTitles; ++i)
      c.execute("INSERT INTO meeting_title (meeting, title, source, at) VALUES (?, NULL, 'model', ?)",
                {"meeting:zoom:untitled-" + std::to_string(i), dayStart + 30.0 * static_cast<double>(i)});
  });
}

void memoriesAndCards(sql::DatabaseQueue& db, const EraSeed& seed) {
  db.write([&seed](sql::Connection& c) {
    const auto note = [&](const std::string& kind, const std::string& text, const std::optional<std::string>& filters,
                          const std::optional<std::string>& title, const std::string& why) {
      c.execute(
          "INSERT INTO note (text, why, writer, created_at, kind, filters, title) VALUES (?, ?, 'claude', ?, ?, ?, ?)",
          {text, why, dayStart, kind, filters, title});
    };
    note("note", "the pricing review moved to thursday", std::nullopt, std::nullopt, "said in standup");
    note("behaviour", "always build with ninja -j2 on this machine", std::nullopt, std::nullopt, "asked twice");
    note("ticket", "Shipped: the export dialog", std::nullopt, std::nullopt, "board");
    note("ticket", "queued for Friday: the parser rewrite", R"({"project":"atlas"})", std::nullopt, "board");
    note("app", "# Tasks\n\nkeeps the task list", R"({"app":"standup"})", std::nullopt, "installed");
    note("note", std::string("the ") + EraFacts::noteWord + " cluster is the staging one", std::nullopt, std::nullopt,
         "ops");
    note("note", "lunch order goes in the channel", std::nullopt, std::nullopt, "team");
    // A mined title that parrots a prompt exemplar the moment's own text does not support,
    // and an honest one.
    c.execute(
        "INSERT INTO mined_title (ref, up_to, title) VALUES ('m:1', 1, 'Slack Conversation'), "
        "('m:2', 2, 'fixing the ninja build')");
    c.execute(
        "INSERT INTO session (id, harness, scope_active, scope_source, birth_cwd, transcript_path, created_at, "
        "last_seen_at, announced_at) VALUES ('s-1', 'claude-code', 'none', 'none', '/w/web', NULL, ?, ?, ?)",
        {dayStart, dayStart + 600.0, dayStart + 10.0});
    c.execute("INSERT INTO entity (id, kind, name, sub_kind, locator) VALUES (?, 'artifact', ?, 'session', NULL)",
              {std::string(EraFacts::sessionCard), std::string(EraFacts::sessionCardName)});
    c.execute(
        "INSERT INTO app_run (app, scope, trigger_line, started_at, ended_at, exit_code, turns, outcome, output_path) "
        "VALUES ('standup', '/', 'cron 0 9 * * 1-5', ?, ?, 0, 3, 'ok', NULL)",
        {dayStart, dayStart + 40.0});
    for (std::int64_t i = 0; i < seed.timelessRuns; ++i)
      c.execute(
          "INSERT INTO app_run (app, scope, trigger_line, started_at, ended_at, exit_code, turns, outcome, "
          "output_path) VALUES ('timeless', '/', 'cron 0 9 * * 1-5', 9223372036854775807, 9223372036854775807, 0, 1, "
          "'ok', NULL)");
  });
}

}  // namespace

std::string seededTitle(std::int64_t id) {
  return std::string(appOf(id)) + " — " + word(id, 0) + " " + word(id, 1);
}

std::string seededScreenText(std::int64_t id) {
  const std::string app = appOf(id);
  std::string text = app == "Terminal" ? "File Edit View Search Terminal Help\n" : app + " — Menu Bar\n";
  for (int k = 0; k < 5; ++k)
    text += std::string(word(id, 10 + k)) + " " + word(id, 20 + k) + " " + std::to_string((id * 7 + k) % 1000) + " " +
            word(id, 30 + k) + " the " + word(id, 40 + k) + " step " + std::to_string(k) + "\n";
  if (id == 1) text += std::string("profile saved as ") + EraFacts::screenWord + ".svg\n";
  // A line each window keeps showing while it stays open: repeated within the window,
  // rare across the app, so it is the line-dedupe backfill's to drop, not the stripper's.
  text += "cd ~/src/repo-" + std::to_string(id % 7) + " && git status\n";
  return text + "ready";
}

void makeOldestEraStore(const std::string& path, const std::optional<std::string>& passphrase, const EraSeed& seed) {
  if (std::filesystem::exists(path)) throw std::runtime_error("an era store is only ever made fresh: " + path);
  auto db = openStore(path, passphrase);
  db->write([](sql::Connection& c) { oldestSchema(c); });
  momentsAndChapters(*db, seed);
  // The same instant, to the second, as a text the REAL column kept.
  db->write([&](sql::Connection& c) {
    c.execute("UPDATE moment SET at = datetime(at, 'unixepoch') WHERE id % 7 = 2 AND id <= ?", {7 * seed.textTimes});
    // A title an old build stored as the X11 window gave it, " café" in Latin-1.
    c.execute("UPDATE moment SET title = CAST(title || X'206361E9' AS TEXT) WHERE id % 7 = 3 AND id <= ?",
              {7 * seed.latinTitles});
  });
  meetings(*db, seed);
  memoriesAndCards(*db, seed);
  db->write([&](sql::Connection& c) {
    c.execute("UPDATE note SET edited_at = 'yesterday' WHERE id IN (SELECT id FROM note ORDER BY id LIMIT ?)",
              {seed.wordEditTimes});
  });
}

}  // namespace quorvan::testing
