#include "Migrations/Steps/V023_MeetingTable.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V023_MeetingTable;

const char* const V023_MeetingTable::sourceChecksum =
    "abbe9090fcc584de38f110af47a7930b33e9e2c5a2d1d356b33b832787eb1908";

namespace {
const char* const viewColumns[] = {"meeting", "title",      "source",   "at",        "started",
                                   "ended",   "utterances", "speakers", "attendees", "derived_at"};

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
bool exists(sql::Connection& db, const char* table) {
  return count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)}) > 0;
}
std::vector<std::string> corpusMeetings(sql::Connection& db) {
  return db.column<std::string>("SELECT DISTINCT meeting FROM utterance_text WHERE meeting IS NOT NULL ORDER BY meeting");
}
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

std::string Step::appOf(const std::string& meeting) {
  std::vector<std::string> pieces;
  std::string rest = meeting;
  while (pieces.size() < 2) {
    const auto colon = rest.find(':');
    if (colon == std::string::npos) break;
    if (colon > 0) pieces.push_back(rest.substr(0, colon));
    rest = rest.substr(colon + 1);
  }
  // The third piece is everything left; empty pieces are dropped.
  if (!rest.empty()) pieces.push_back(rest);
  if (pieces.size() == 3 && pieces[0] == "meeting") return pieces[1];
  return meeting;
}

Adoption Step::adopted(sql::Connection& db) {
  if (exists(db, "meeting_title")) return Adoption::no("`meeting_title` still exists — the rename has never run here");
  if (!exists(db, "meeting")) return Adoption::cannotSense("neither `meeting_title` nor `meeting` exists — this store cannot say");
  const auto missing = count(db,
                             "SELECT COUNT(*) FROM (SELECT DISTINCT meeting FROM utterance_text) WHERE meeting NOT IN "
                             "(SELECT meeting FROM meeting)");
  const auto corpus = count(db, "SELECT COUNT(*) FROM (SELECT DISTINCT meeting FROM utterance_text)");
  if (missing >= 1)
    return Adoption::no("`meeting` exists but " + n(missing) + " of " + n(corpus) +
                        " corpus meeting(s) have no row — the backfill has not covered this store");
  return Adoption::yes("`meeting` carries a row for every one of the corpus's " + n(corpus) + " meeting(s)");
}

Tally Step::apply(sql::Connection& db) {
  const bool legacy = exists(db, "meeting_title"), view = exists(db, "meeting");
  std::int64_t legacyRows = 0, titledExisting = 0, collisions = 0;
  if (legacy) legacyRows = count(db, "SELECT COUNT(*) FROM meeting_title");
  if (view) titledExisting = count(db, "SELECT COUNT(*) FROM meeting WHERE title IS NOT NULL");
  if (legacy && view)
    collisions = count(db, "SELECT COUNT(*) FROM meeting_title WHERE meeting IN (SELECT meeting FROM meeting)");
  db.execute(
      "CREATE TABLE IF NOT EXISTS meeting ( meeting TEXT PRIMARY KEY, title TEXT, source TEXT, at REAL, started REAL, "
      "ended REAL, utterances INTEGER, speakers INTEGER, attendees TEXT, derived_at REAL)");
  if (legacy) {
    db.execute("INSERT OR IGNORE INTO meeting (meeting, title, source, at) SELECT meeting, title, source, at FROM "
               "meeting_title");
    db.execute("DROP TABLE meeting_title");
  }
  db.execute(
      "INSERT INTO meeting (meeting, started, ended, utterances, speakers, derived_at) SELECT meeting, MIN(at), "
      "MAX(at), COUNT(*), COUNT(DISTINCT NULLIF(TRIM(speaker), '')), ? FROM utterance_text GROUP BY meeting ON "
      "CONFLICT(meeting) DO UPDATE SET started = excluded.started, ended = excluded.ended, utterances = "
      "excluded.utterances, speakers = excluded.speakers, derived_at = excluded.derived_at",
      {std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()});

  std::map<std::string, std::vector<std::string>> attendees;
  db.forEach(
      "SELECT meeting, speaker FROM utterance_text WHERE stream = 'them' AND speaker IS NOT NULL AND TRIM(speaker) <> "
      "'' ORDER BY meeting, at, rowid",
      {}, [&](const sql::Row& r) {
        auto& labels = attendees[r.get<std::string>(0)];
        auto speaker = r.get<std::string>(1);
        if (std::find(labels.begin(), labels.end(), speaker) == labels.end()) labels.push_back(std::move(speaker));
      });
  const auto meetings = corpusMeetings(db);
  std::int64_t withAttendee = 0;
  std::map<std::string, std::int64_t> perApp;
  for (const auto& m : meetings) {
    const auto found = attendees.find(m);
    Json array = Json::array();
    if (found != attendees.end())
      for (const auto& label : found->second) array.push_back(label);
    if (!array.empty()) ++withAttendee;
    db.execute("UPDATE meeting SET attendees = ? WHERE meeting = ?", {array.dump(), m});
    ++perApp[appOf(m)];
  }
  Tally t({{"corpusMeetings", static_cast<std::int64_t>(meetings.size())},
           {"titleRowsLegacy", legacyRows},
           {"titledRowsExisting", titledExisting},
           {"titleCollisions", collisions},
           {"rowsAfter", count(db, "SELECT COUNT(*) FROM meeting")},
           {"wordlessRows",
            count(db, "SELECT COUNT(*) FROM meeting WHERE meeting NOT IN (SELECT DISTINCT meeting FROM utterance_text)")},
           {"utterancesCounted", count(db, "SELECT COUNT(*) FROM utterance_text")},
           {"meetingsWithAttendee", withAttendee}});
  for (const auto& [app, k] : perApp) t.count("corpusMeetings." + app, k);
  return t;
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto corpus = t["corpusMeetings"], legacy = t["titleRowsLegacy"], existing = t["titledRowsExisting"],
             collisions = t["titleCollisions"], wordless = t["wordlessRows"], utterances = t["utterancesCounted"];
  if (!corpus || !legacy || !existing || !collisions || !wordless || !utterances)
    throw VerifyFailure(id, "the step counted its work",
                        "the tally is missing one of "
                        "corpusMeetings/titleRowsLegacy/titledRowsExisting/titleCollisions/wordlessRows/utterancesCounted");
  if (exists(db, "meeting_title"))
    throw VerifyFailure(id, "`meeting_title` no longer exists", "the old table is still in the schema beside `meeting`");
  const auto present = db.column<std::string>("SELECT name FROM pragma_table_info('meeting')");
  const std::set<std::string> have(present.begin(), present.end());
  std::string missing;
  for (const char* c : viewColumns)
    if (!have.contains(c)) missing += (missing.empty() ? "" : ", ") + std::string(c);
  if (!missing.empty()) throw VerifyFailure(id, "`meeting` carries every column the view needs", "missing: " + missing);
  const auto distinct = count(db, "SELECT COUNT(*) FROM (SELECT DISTINCT meeting FROM utterance_text)");
  if (distinct != *corpus)
    throw VerifyFailure(id, "the corpus's distinct meetings are what the step counted",
                        "the step counted " + n(*corpus) + ", the corpus now says " + n(distinct));
  const auto rowless = db.column<std::string>(
      "SELECT meeting FROM (SELECT DISTINCT meeting FROM utterance_text) WHERE meeting NOT IN (SELECT meeting FROM "
      "meeting) ORDER BY meeting LIMIT 5");
  if (!rowless.empty())
    throw VerifyFailure(id, "every corpus meeting carries a row",
                        "at least " + n(static_cast<std::int64_t>(rowless.size())) + " meeting(s) have none, first: " +
                            rowless.front());
  if (const auto rows = count(db, "SELECT COUNT(*) FROM meeting"); rows != *corpus + *wordless)
    throw VerifyFailure(id, "the view holds the corpus plus the wordless rows it kept",
                        n(*corpus) + " corpus meeting(s) + " + n(*wordless) + " wordless row(s) ≠ " + n(rows) + " row(s)");
  const auto expected = *existing + *legacy - *collisions;
  if (const auto titled = count(db, "SELECT COUNT(*) FROM meeting WHERE title IS NOT NULL"); titled != expected)
    throw VerifyFailure(id, "every title that came in is still on a row",
                        n(*existing) + " title(s) already on `meeting` + " + n(*legacy) + " from `meeting_title` - " +
                            n(*collisions) + " deliberate collision(s) = " + n(expected) + ", but the view holds " +
                            n(titled));
  if (const auto sum = count(db, "SELECT COALESCE(SUM(utterances), 0) FROM meeting"); sum != *utterances)
    throw VerifyFailure(id, "the derived line counts sum to the corpus",
                        "the corpus holds " + n(*utterances) + " utterance(s), the view's counts sum to " + n(sum));
  if (const auto c = count(db, "SELECT COUNT(*) FROM meeting WHERE started IS NOT NULL AND ended IS NOT NULL AND "
                               "started > ended"))
    throw VerifyFailure(id, "no meeting ends before it starts", n(c) + " row(s) carry started > ended");
  if (const auto c = count(db,
                           "SELECT COUNT(*) FROM meeting WHERE meeting IN (SELECT DISTINCT meeting FROM utterance_text) "
                           "AND (started IS NULL OR ended IS NULL OR utterances IS NULL OR speakers IS NULL OR "
                           "attendees IS NULL OR derived_at IS NULL)"))
    throw VerifyFailure(id, "every meeting the corpus can speak for is fully derived",
                        n(c) + " corpus meeting(s) carry a NULL derived column");
  if (const auto c = count(db,
                           "SELECT COUNT(*) FROM meeting WHERE meeting NOT IN (SELECT DISTINCT meeting FROM "
                           "utterance_text) AND (started IS NOT NULL OR ended IS NOT NULL OR utterances IS NOT NULL OR "
                           "speakers IS NOT NULL OR attendees IS NOT NULL OR derived_at IS NOT NULL)"))
    throw VerifyFailure(id, "a meeting with no words is derived as NULL, never as zero",
                        n(c) + " wordless row(s) carry a derived value the corpus cannot support");
  if (const auto c = count(db, "SELECT COUNT(*) FROM meeting WHERE attendees IS NOT NULL AND (NOT json_valid(attendees) "
                               "OR json_type(attendees) <> 'array')"))
    throw VerifyFailure(id, "every attendees value is a JSON array", n(c) + " row(s) carry something else");
}

}  // namespace quorvan::migrations::steps
