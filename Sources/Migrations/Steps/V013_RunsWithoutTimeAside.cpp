#include "Migrations/Steps/V013_RunsWithoutTimeAside.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V013_RunsWithoutTimeAside;

const char* const V013_RunsWithoutTimeAside::sourceChecksum =
    "2b6df7698c9dfab91645f9ff7753f67548d9850cac3ad8e896a7022b45bbd39e";

namespace {

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
bool tableExists(sql::Connection& db, const std::string& table) {
  return count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table}) > 0;
}
bool hasColumn(sql::Connection& db, const std::string& table, const std::string& column) {
  return count(db, "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", {table, column}) > 0;
}
std::string n(std::int64_t v) { return std::to_string(v); }
// Column names come from the store's own schema; quoted, they are never read as SQL.
std::string q(const std::string& column) {
  std::string out = "\"";
  for (char ch : column) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// The runs' table: `mod_run`, or `app_run` before the rename.
std::optional<std::string> runTable(sql::Connection& db) {
  for (const char* t : {"mod_run", "app_run"})
    if (tableExists(db, t) && hasColumn(db, t, "started_at") && hasColumn(db, t, "ended_at")) return std::string(t);
  return std::nullopt;
}

// A stored time as the run readers and the step that mends run times read one: a
// finite number, a number written as text, or an ISO 8601 date and time, within a few
// thousand years of 1970 (9.2e18 and 1e299 are no dates a build wrote).
constexpr double plausibleSeconds = 1e11;

std::string trimmed(const std::string& t) {
  const auto first = t.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<double> numberIn(const std::string& text) {
  const auto t = trimmed(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> asWritten(sql::Connection& db, const sql::Value& v) {
  const auto& s = v.storage();
  if (const auto* d = std::get_if<double>(&s)) return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&s)) return static_cast<double>(*i);
  std::string text;
  if (const auto* t = std::get_if<std::string>(&s)) text = *t;
  else if (const auto* b = std::get_if<sql::Blob>(&s)) text.assign(b->begin(), b->end());
  else return std::nullopt;
  if (auto d = numberIn(text)) return d;
  const auto t = trimmed(text);
  const bool datePrefix = t.size() >= 10 && t[4] == '-' && t[7] == '-' &&
                          std::all_of(t.begin(), t.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
  if (!datePrefix) return std::nullopt;
  return db.scalar<double>("SELECT unixepoch(?, 'subsec')", {t});
}

bool readsAsTime(sql::Connection& db, const sql::Value& v) {
  const auto at = asWritten(db, v);
  return at && std::fabs(*at) <= plausibleSeconds;
}

// The row ids of the runs neither of whose ends reads as a time.
std::vector<std::int64_t> timelessRuns(sql::Connection& db) {
  std::vector<std::int64_t> out;
  const auto table = runTable(db);
  if (!table) return out;
  // Only rows with an end that is not a plain number of seconds can be timeless.
  const std::string odd = "(typeof(started_at) IN ('text', 'blob', 'null') OR started_at > 1e11 OR started_at < -1e11)";
  std::vector<std::pair<std::int64_t, std::pair<sql::Value, sql::Value>>> rows;
  db.forEach("SELECT rowid, started_at, ended_at FROM " + q(*table) + " WHERE " + odd + " ORDER BY rowid", {},
             [&](const sql::Row& r) { rows.push_back({r.get<std::int64_t>(0), {r.value(1), r.value(2)}}); });
  for (const auto& [rowid, ends] : rows)
    if (!readsAsTime(db, ends.first) && !readsAsTime(db, ends.second)) out.push_back(rowid);
  return out;
}

}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  const auto timeless = static_cast<std::int64_t>(timelessRuns(db).size());
  if (timeless == 0) return Adoption::yes("every mod run has a start or an end that reads as a time");
  return Adoption::no(n(timeless) + " mod run(s) with neither a start nor an end that reads as a time — the step has "
                      "not read this store");
}

Tally Step::apply(sql::Connection& db) {
  Tally t;
  const auto table = runTable(db);
  t.count("runs", table ? count(db, "SELECT COUNT(*) FROM " + q(*table)) : 0);
  std::int64_t aside = 0;
  if (table) {
    const auto timeless = timelessRuns(db);
    if (!timeless.empty())
      db.execute(
          "CREATE TABLE IF NOT EXISTS put_aside (source TEXT NOT NULL, key INTEGER NOT NULL, row TEXT NOT NULL, why "
          "TEXT NOT NULL)");
    std::string object = "'rowid', rowid";
    for (const auto& c : db.column<std::string>("SELECT name FROM pragma_table_info(?) ORDER BY cid", {*table})) {
      std::string key;
      for (char ch : c) key += ch == '\'' ? std::string("''") : std::string(1, ch);
      object += ", '" + key + "', CASE typeof(" + q(c) + ") WHEN 'blob' THEN hex(" + q(c) + ") ELSE " + q(c) + " END";
    }
    for (const auto rowid : timeless) {
      // Kept under the runs' table name of today's stores, whichever this store uses.
      db.execute("INSERT INTO put_aside (source, key, row, why) SELECT 'mod_run', rowid, json_object(" + object +
                     "), 'mod run whose start and end are no time' FROM " + q(*table) + " WHERE rowid = ?",
                 {rowid});
      db.execute("DELETE FROM " + q(*table) + " WHERE rowid = ?", {rowid});
      aside += db.changes();
    }
  }
  t.count("runsWithoutTimeKeptAside", aside);
  return t;
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto runs = t["runs"], aside = t["runsWithoutTimeKeptAside"];
  if (!runs || !aside) throw VerifyFailure::missingTally(id, {"runs", "runsWithoutTimeKeptAside"});
  if (const auto left = static_cast<std::int64_t>(timelessRuns(db).size()))
    throw VerifyFailure(id, "no mod run without a time is left among the runs", n(left) + " still are");
  const auto table = runTable(db);
  if (table)
    if (const auto now = count(db, "SELECT COUNT(*) FROM " + q(*table)); now != *runs - *aside)
      throw VerifyFailure(id, "only the counted runs left the runs' table",
                          n(*runs) + " run(s) - " + n(*aside) + " kept aside ≠ " + n(now) + " now");
  if (*aside > 0 && count(db, "SELECT COUNT(*) FROM put_aside WHERE source = 'mod_run'") < *aside)
    throw VerifyFailure(id, "every run taken out is kept in put_aside", "fewer rows there than were taken out");
}

}  // namespace quorvan::migrations::steps
