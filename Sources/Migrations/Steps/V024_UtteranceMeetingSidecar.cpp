#include "Migrations/Steps/V024_UtteranceMeetingSidecar.h"

#include <set>

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V024_UtteranceMeetingSidecar;

const char* const V024_UtteranceMeetingSidecar::sourceChecksum =
    "601c9e6e337b708d7f578ef358543c67e4bedb1b74e7c5adc3066ce9c682eb3f";

namespace {
const char* const columns[] = {"meeting", "at", "stream", "speaker", "rowid"};
const char* const disagreeing =
    "FROM utterance_meeting s JOIN utterance_text u ON u.rowid = s.rowid WHERE u.meeting IS NOT s.meeting OR "
    "u.at IS NOT s.at OR u.stream IS NOT s.stream OR u.speaker IS NOT s.speaker";

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
bool exists(sql::Connection& db, const char* table) {
  return count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)}) > 0;
}
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  if (!exists(db, "utterance_text"))
    return Adoption::cannotSense("no `utterance_text` — this store has no transcript corpus to index");
  if (!exists(db, "utterance_meeting"))
    return Adoption::no("`utterance_meeting` does not exist — the sidecar has never been built here");
  const auto corpus = count(db, "SELECT COUNT(*) FROM utterance_text");
  const auto index = count(db, "SELECT COUNT(*) FROM utterance_meeting");
  if (corpus == index)
    return Adoption::yes("`utterance_meeting` carries one row for each of the corpus's " + n(corpus) + " utterance(s)");
  return Adoption::no("the sidecar holds " + n(index) + " row(s) for a corpus of " + n(corpus) +
                      " — the backfill has not covered this store");
}

Tally Step::apply(sql::Connection& db) {
  db.execute(
      "CREATE TABLE IF NOT EXISTS utterance_meeting ( meeting TEXT NOT NULL, at REAL NOT NULL, stream TEXT NOT NULL, "
      "speaker TEXT, rowid INTEGER NOT NULL, PRIMARY KEY (meeting, at, rowid))");
  const auto prior = count(db, "SELECT COUNT(*) FROM utterance_meeting");
  if (const auto nulls =
          count(db, "SELECT COUNT(*) FROM utterance_text WHERE meeting IS NULL OR at IS NULL OR stream IS NULL");
      nulls > 0)
    throw VerifyFailure(id, "every utterance can be indexed",
                        n(nulls) + " utterance(s) carry a NULL meeting, at or stream — the sidecar's key cannot be "
                                   "built over them; repair the corpus first");
  db.execute("DELETE FROM utterance_meeting");
  db.execute(
      "INSERT INTO utterance_meeting (meeting, at, stream, speaker, rowid) SELECT meeting, at, stream, speaker, rowid "
      "FROM utterance_text");
  return Tally({{"priorRows", prior},
                {"corpusRows", count(db, "SELECT COUNT(*) FROM utterance_text")},
                {"rowsCopied", count(db, "SELECT COUNT(*) FROM utterance_meeting")},
                {"meetings", count(db, "SELECT COUNT(*) FROM (SELECT DISTINCT meeting FROM utterance_meeting)")}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto copied = t["rowsCopied"], corpusRows = t["corpusRows"];
  if (!copied || !corpusRows) throw VerifyFailure(id, "the step counted its work", "the tally is missing rowsCopied/corpusRows");
  const auto present = db.column<std::string>("SELECT name FROM pragma_table_info('utterance_meeting')");
  const std::set<std::string> have(present.begin(), present.end());
  std::string missing;
  for (const char* c : columns)
    if (!have.contains(c)) missing += (missing.empty() ? "" : ", ") + std::string(c);
  if (!missing.empty())
    throw VerifyFailure(id, "`utterance_meeting` carries every column the index needs", "missing: " + missing);
  const auto corpus = count(db, "SELECT COUNT(*) FROM utterance_text");
  const auto index = count(db, "SELECT COUNT(*) FROM utterance_meeting");
  if (corpus != *corpusRows || index != *copied || *copied != *corpusRows)
    throw VerifyFailure(id, "the index holds exactly one row per utterance",
                        "the step copied " + n(*copied) + " of " + n(*corpusRows) + "; the store now says corpus " +
                            n(corpus) + ", index " + n(index));
  if (const auto orphans =
          count(db, "SELECT COUNT(*) FROM utterance_meeting WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
      orphans)
    throw VerifyFailure(id, "no index row describes a missing utterance", n(orphans) + " orphan row(s)");
  if (const auto unindexed =
          count(db, "SELECT COUNT(*) FROM utterance_text WHERE rowid NOT IN (SELECT rowid FROM utterance_meeting)");
      unindexed)
    throw VerifyFailure(id, "no utterance is missing from the index", n(unindexed) + " unindexed utterance(s)");
  if (const auto off = count(db, std::string("SELECT COUNT(*) ") + disagreeing); off) {
    const auto first = db.scalar<std::string>(std::string("SELECT s.meeting || ' @ ' || s.at ") + disagreeing +
                                              " ORDER BY s.meeting, s.at LIMIT 1");
    throw VerifyFailure(id, "every index row repeats its utterance's own riders",
                        n(off) + " row(s) disagree with the corpus, first: " + first.value_or("—"));
  }
  const auto corpusMeetings = count(db, "SELECT COUNT(*) FROM (SELECT DISTINCT meeting FROM utterance_text)");
  const auto indexMeetings = count(db, "SELECT COUNT(*) FROM (SELECT DISTINCT meeting FROM utterance_meeting)");
  if (corpusMeetings != indexMeetings)
    throw VerifyFailure(id, "the index knows every meeting the corpus knows",
                        "the corpus has " + n(corpusMeetings) + " distinct meeting(s), the index " + n(indexMeetings));
}

}  // namespace quorvan::migrations::steps
