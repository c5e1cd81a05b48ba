#include "Migrations/Steps/V016_OddTypedValues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V016_OddTypedValues;

const char* const V016_OddTypedValues::sourceChecksum =
    "8ed6a78b64849bad13936e47db7fa60405485482a5c86ac3f0ef7db68bc19214";

namespace {

// How the later steps read a column: as a text, as a time in seconds, or as a stream
// word (a text no number can stand for).
enum class Reading { text, time, stream };

struct Rider {
  const char* table;
  const char* column;
  Reading reading;
  bool rowNeedsIt;        // a value without a reading takes its row with it (else it becomes NULL)
  const char* read;       // tally: values rewritten as their reading
  const char* unreadable; // tally: values without one (nullptr where every value has one)
};

const Rider riders[] = {
    {"moment", "at", Reading::time, true, "momentTimesRead", "momentsWithoutTime"},
    {"moment_text", "text", Reading::text, false, "screenTextsFromNumbers", nullptr},
    {"utterance_text", "text", Reading::text, false, "lineTextsFromNumbers", nullptr},
    {"utterance_text", "meeting", Reading::text, false, "lineMeetingsFromNumbers", nullptr},
    {"utterance_text", "speaker", Reading::text, false, "lineSpeakersFromNumbers", nullptr},
    {"utterance_text", "at", Reading::time, true, "lineTimesRead", "linesWithoutReadableTime"},
    {"utterance_text", "stream", Reading::stream, true, "streamsRead", "linesWithNumberStream"},
    {"meeting_title", "at", Reading::time, false, "titleTimesRead", "titleTimesUnreadable"},
};

// The rows that hang off a moment's id, and off a transcript line's row id.
const std::pair<const char*, const char*> momentSides[] = {
    {"moment_text", "rowid"},    {"moment_clean", "rowid"},  {"moment_vec_fts", "rowid"},
    {"moment_slice", "ref"},     {"chapter_moment", "moment"}, {"moment_entity", "moment"},
    {"moment_sighting", "moment"}};
const char* const lineSides[] = {"echo_verdict", "utterance_words", "utterance_meeting"};

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
bool tableExists(sql::Connection& db, const std::string& table) {
  return count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table}) > 0;
}
std::string n(std::int64_t v) { return std::to_string(v); }

// The storage classes a reading cannot take.
const char* oddTypes(Reading r) {
  switch (r) {
    case Reading::text: return "('integer', 'real')";
    case Reading::time: return "('text', 'blob')";
    case Reading::stream: return "('integer', 'real')";
  }
  return "()";
}

// Where a rider's values can be scanned cheaply: a full-text table's own content table
// answers typeof() without reading every text through the index.
struct Source {
  std::string table, column, key;
};
std::optional<Source> sourceOf(sql::Connection& db, const Rider& r) {
  if (!tableExists(db, r.table)) return std::nullopt;
  const auto cid = db.scalar<std::int64_t>("SELECT cid FROM pragma_table_info(?) WHERE name = ?",
                                           {std::string(r.table), std::string(r.column)});
  if (!cid) return std::nullopt;
  const std::string content = std::string(r.table) + "_content";
  const bool fts = count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = ? AND sql LIKE 'CREATE VIRTUAL%fts5%'",
                         {std::string(r.table)}) > 0;
  if (fts && tableExists(db, content) &&
      count(db, "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", {content, "c" + n(*cid)}) > 0)
    return Source{content, "c" + n(*cid), "id"};
  return Source{r.table, r.column, "rowid"};
}

std::string oddWhere(const Source& s, const Rider& r) {
  return "typeof(" + s.column + ") IN " + oddTypes(r.reading);
}

std::int64_t oddCount(sql::Connection& db, const Rider& r) {
  const auto s = sourceOf(db, r);
  return s ? count(db, "SELECT COUNT(*) FROM " + s->table + " WHERE " + oddWhere(*s, r)) : 0;
}

std::string trimmed(const std::string& t) {
  const auto first = t.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
}

// A number written as text, or an ISO 8601 date and time (the date first, so that words
// SQLite's own date functions also take, such as "now", are not read as a time).
std::optional<double> timeReading(sql::Connection& db, const sql::Value& v) {
  const auto* text = std::get_if<std::string>(&v.storage());
  if (!text) return std::nullopt;
  const auto t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end == t.c_str() + t.size()) return std::isfinite(d) ? std::optional(d) : std::nullopt;
  const bool datePrefix = t.size() >= 10 && t[4] == '-' && t[7] == '-' &&
                          std::all_of(t.begin(), t.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
  if (!datePrefix) return std::nullopt;
  // To the millisecond, as SQLite keeps times: a Julian day in floating point is not exact.
  return db.scalar<double>("SELECT unixepoch(?, 'subsec')", {t});
}

void dropRow(sql::Connection& db, const Rider& r, std::int64_t rowid, std::int64_t& sideRows) {
  if (std::string(r.table) == "moment") {
    for (const auto& [table, key] : momentSides)
      if (tableExists(db, table)) {
        db.execute("DELETE FROM " + std::string(table) + " WHERE " + key + " = ?", {rowid});
        sideRows += db.changes();
      }
    if (tableExists(db, "mined_title")) {
      db.execute("DELETE FROM mined_title WHERE ref = ?", {"m:" + n(rowid)});
      sideRows += db.changes();
    }
  } else {
    for (const char* table : lineSides)
      if (tableExists(db, table)) {
        db.execute("DELETE FROM " + std::string(table) + " WHERE rowid = ?", {rowid});
        sideRows += db.changes();
      }
  }
  db.execute("DELETE FROM " + std::string(r.table) + " WHERE rowid = ?", {rowid});
}

}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  std::int64_t odd = 0;
  std::string where;
  for (const auto& r : riders)
    if (const auto k = oddCount(db, r)) {
      odd += k;
      where += (where.empty() ? "" : ", ") + std::string(r.table) + "." + r.column;
    }
  if (odd == 0) return Adoption::yes("every value the later steps read is of the type they read it as");
  return Adoption::no(n(odd) + " value(s) of an unexpected type (" + where + ") — the step has not read this store");
}

Tally Step::apply(sql::Connection& db) {
  Tally t;
  t.count("moments", tableExists(db, "moment") ? count(db, "SELECT COUNT(*) FROM moment") : 0);
  t.count("corpusLines", tableExists(db, "utterance_text") ? count(db, "SELECT COUNT(*) FROM utterance_text") : 0);
  std::int64_t momentSideRows = 0, lineSideRows = 0;
  for (const auto& r : riders) {
    std::int64_t read = 0, unreadable = 0;
    if (const auto s = sourceOf(db, r)) {
      std::vector<std::pair<std::int64_t, sql::Value>> odd;
      db.forEach("SELECT " + s->key + ", " + s->column + " FROM " + s->table + " WHERE " + oddWhere(*s, r) + " ORDER BY 1",
                 {}, [&](const sql::Row& row) { odd.emplace_back(row.get<std::int64_t>(0), row.value(1)); });
      const std::string set = "UPDATE " + std::string(r.table) + " SET " + r.column + " = ";
      for (const auto& [rowid, value] : odd) {
        if (r.reading == Reading::text) {
          db.execute(set + "CAST(" + r.column + " AS TEXT) WHERE rowid = ?", {rowid});
          ++read;
        } else if (const auto at = r.reading == Reading::time ? timeReading(db, value) : std::nullopt) {
          db.execute(set + "? WHERE rowid = ?", {*at, rowid});
          ++read;
        } else if (r.rowNeedsIt) {
          dropRow(db, r, rowid, std::string(r.table) == "moment" ? momentSideRows : lineSideRows);
          ++unreadable;
        } else {
          db.execute(set + "NULL WHERE rowid = ?", {rowid});
          ++unreadable;
        }
      }
    }
    t.count(r.read, read);
    if (r.unreadable) t.count(r.unreadable, unreadable);
  }
  t.count("momentSideRowsDropped", momentSideRows);
  t.count("lineSideRowsDropped", lineSideRows);
  return t;
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto moments = t["moments"], lines = t["corpusLines"];
  if (!moments || !lines) throw VerifyFailure::missingTally(id, {"moments", "corpusLines"});
  for (const auto& r : riders)
    if (const auto left = oddCount(db, r))
      throw VerifyFailure(id, "every value is read by what it holds",
                          n(left) + " value(s) of " + r.table + "." + r.column + " are still of an unexpected type");
  std::int64_t momentsDropped = 0, linesDropped = 0;
  for (const auto& r : riders) {
    if (!r.unreadable || !r.rowNeedsIt) continue;
    const auto k = t[r.unreadable];
    if (!k) throw VerifyFailure::missingTally(id, {r.unreadable});
    (std::string(r.table) == "moment" ? momentsDropped : linesDropped) += *k;
  }
  if (tableExists(db, "moment"))
    if (const auto now = count(db, "SELECT COUNT(*) FROM moment"); now != *moments - momentsDropped)
      throw VerifyFailure(id, "only the counted moments left the store",
                          n(*moments) + " moment(s) - " + n(momentsDropped) + " dropped ≠ " + n(now) + " now");
  if (tableExists(db, "utterance_text"))
    if (const auto now = count(db, "SELECT COUNT(*) FROM utterance_text"); now != *lines - linesDropped)
      throw VerifyFailure(id, "only the counted lines left the corpus",
                          n(*lines) + " line(s) - " + n(linesDropped) + " dropped ≠ " + n(now) + " now");
}

}  // namespace quorvan::migrations::steps
