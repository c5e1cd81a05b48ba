#include "Migrations/Steps/V020_LinesWithoutMeeting.h"

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V020_LinesWithoutMeeting;

const char* const V020_LinesWithoutMeeting::sourceChecksum =
    "383089187ddac7328b62ffb1625e4a478bde6c7a43acc40502664b50cb18caa4";

namespace {
// A line is counted under the first thing it lacks, in this order.
const char* const noMeeting = "meeting IS NULL";
const char* const noTime = "meeting IS NOT NULL AND at IS NULL";
const char* const noStream = "meeting IS NOT NULL AND at IS NOT NULL AND stream IS NULL";
const char* const unfiled = "meeting IS NULL OR at IS NULL OR stream IS NULL";
// Rows hanging off a corpus line's row id; `utterance_meeting` declares a column named rowid.
const char* const sideTables[] = {"echo_verdict", "utterance_words", "utterance_meeting"};
const char* const titleTables[] = {"meeting_title", "meeting"};

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
bool exists(sql::Connection& db, const char* table) {
  return count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)}) > 0;
}
std::string n(std::int64_t v) { return std::to_string(v); }
std::int64_t corpusWhere(sql::Connection& db, const char* where) {
  return count(db, std::string("SELECT COUNT(*) FROM utterance_text WHERE ") + where);
}
std::int64_t keylessTitles(sql::Connection& db) {
  std::int64_t rows = 0;
  for (const char* t : titleTables)
    if (exists(db, t)) rows += count(db, std::string("SELECT COUNT(*) FROM ") + t + " WHERE meeting IS NULL");
  return rows;
}
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  if (!exists(db, "utterance_text"))
    return Adoption::yes("no `utterance_text` — this store banks no transcript line to sort");
  const auto lines = corpusWhere(db, unfiled), titles = keylessTitles(db);
  if (lines > 0 || titles > 0)
    return Adoption::no(n(lines) + " transcript line(s) and " + n(titles) +
                        " title row(s) name no meeting, time or stream — the step has not sorted this store");
  return Adoption::yes("every transcript line names its meeting, time and stream");
}

Tally Step::apply(sql::Connection& db) {
  if (!exists(db, "utterance_text"))
    return Tally({{"corpusLines", 0},
                  {"linesWithoutMeeting", 0},
                  {"linesWithoutTime", 0},
                  {"linesWithoutStream", 0},
                  {"sideRowsDropped", 0},
                  {"titlesWithoutMeeting", 0}});
  const auto corpus = count(db, "SELECT COUNT(*) FROM utterance_text");
  const auto meeting = corpusWhere(db, noMeeting), time = corpusWhere(db, noTime), stream = corpusWhere(db, noStream);
  std::int64_t side = 0;
  for (const char* t : sideTables)
    if (exists(db, t)) {
      const std::string where = std::string(" FROM ") + t + " WHERE rowid IN (SELECT rowid FROM utterance_text WHERE " +
                                unfiled + ")";
      side += count(db, "SELECT COUNT(*)" + where);
      db.execute("DELETE" + where);
    }
  db.execute(std::string("DELETE FROM utterance_text WHERE ") + unfiled);
  const auto titles = keylessTitles(db);
  for (const char* t : titleTables)
    if (exists(db, t)) db.execute(std::string("DELETE FROM ") + t + " WHERE meeting IS NULL");
  return Tally({{"corpusLines", corpus},
                {"linesWithoutMeeting", meeting},
                {"linesWithoutTime", time},
                {"linesWithoutStream", stream},
                {"sideRowsDropped", side},
                {"titlesWithoutMeeting", titles}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto corpus = t["corpusLines"], meeting = t["linesWithoutMeeting"], time = t["linesWithoutTime"],
             stream = t["linesWithoutStream"];
  if (!corpus || !meeting || !time || !stream)
    throw VerifyFailure::missingTally(id, {"corpusLines", "linesWithoutMeeting", "linesWithoutTime", "linesWithoutStream"});
  if (!exists(db, "utterance_text")) {
    if (*corpus != 0) throw VerifyFailure(id, "the corpus is still there", "`utterance_text` is gone");
    return;
  }
  if (const auto left = corpusWhere(db, unfiled))
    throw VerifyFailure(id, "every transcript line names its meeting, time and stream",
                        n(left) + " line(s) still lack one");
  if (const auto left = keylessTitles(db))
    throw VerifyFailure(id, "every title row names its meeting", n(left) + " row(s) are keyed by nothing");
  const auto dropped = *meeting + *time + *stream;
  if (const auto now = count(db, "SELECT COUNT(*) FROM utterance_text"); now != *corpus - dropped)
    throw VerifyFailure(id, "only the counted lines left the corpus",
                        n(*corpus) + " line(s) - " + n(dropped) + " dropped ≠ " + n(now) + " line(s) now");
}

}  // namespace quorvan::migrations::steps
