#include "Migrations/Steps/V015_StoredRowValues.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V015_StoredRowValues;

const char* const V015_StoredRowValues::sourceChecksum =
    "5aae79f9c58d09ae68f1db370b81addf76db37063f9564476528e6c2b07dfa11";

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

// Column names are fixed here, quoted so that "end" is read as the column.
std::string q(const std::string& column) { return "\"" + column + "\""; }
// The readers take a stored time as a date only within this many seconds of 1970 (a
// few thousand years): a number past it (9.2e18, 1e299) is no date a build wrote.
constexpr double plausibleSeconds = 1e11;
// A time column no reader can read as a date; NULL too where the reader needs a time
// (`nullIsOdd`).
std::string oddTime(const std::string& column, bool nullIsOdd = true) {
  // Not abs(): SQLite's abs of the least 64-bit integer is an overflow error.
  return "(typeof(" + q(column) + ") IN ('text', 'blob') OR " + q(column) + " > 1e11 OR " + q(column) + " < -1e11" +
         (nullIsOdd ? " OR " + q(column) + " IS NULL)" : std::string(")"));
}
const char* const linkedToChapter[] = {"chapter_moment", "chapter_link", "chapter_subject", "chapter_title_recheck"};
const char* const lineSides[] = {"echo_verdict", "utterance_words", "utterance_meeting"};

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

// A stored time's reading in seconds: a finite number, a number written as text, or an
// ISO 8601 date and time (the date first, so words SQLite's date functions also take,
// such as "now", are not read as a time). A BLOB is read as the text it holds.
std::optional<double> timeReadingAsWritten(sql::Connection& db, const sql::Value& v);
std::optional<double> timeReading(sql::Connection& db, const sql::Value& v) {
  const auto at = timeReadingAsWritten(db, v);
  if (!at || std::fabs(*at) > plausibleSeconds) return std::nullopt;
  return at;
}
std::optional<double> timeReadingAsWritten(sql::Connection& db, const sql::Value& v) {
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

double clockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Odd {
  std::int64_t rowid;
  sql::Value value;
};
std::vector<Odd> oddRows(sql::Connection& db, const std::string& table, const std::string& column,
                         const std::string& where) {
  std::vector<Odd> out;
  db.forEach("SELECT rowid, " + q(column) + " FROM " + table + " WHERE " + where + " ORDER BY rowid", {},
             [&](const sql::Row& r) { out.push_back({r.get<std::int64_t>(0), r.value(1)}); });
  return out;
}

// Where the transcript lines' texts are scanned: the full-text table's content table
// when it has one (it answers IS NULL without reading every text through the index).
struct LineTexts {
  std::string table, column, key;
};
std::optional<LineTexts> lineTexts(sql::Connection& db) {
  if (!tableExists(db, "utterance_text")) return std::nullopt;
  if (tableExists(db, "utterance_text_content") && hasColumn(db, "utterance_text_content", "c0") &&
      hasColumn(db, "utterance_text_content", "id"))
    return LineTexts{"utterance_text_content", "c0", "id"};
  return LineTexts{"utterance_text", "text", "rowid"};
}

// The mod-run ledger under its name of the time.
std::optional<std::string> runTable(sql::Connection& db) {
  for (const char* t : {"mod_run", "app_run"})
    if (tableExists(db, t) && hasColumn(db, t, "started_at") && hasColumn(db, t, "ended_at")) return std::string(t);
  return std::nullopt;
}

const char* const sealedOdd = "typeof(sealed) NOT IN ('integer')";
const char* const kindOdd = "(kind IS NULL OR kind NOT IN ('work', 'meeting'))";
const char* const exitOdd = "typeof(exit_code) IN ('text', 'blob', 'real')";
const char* const turnsOdd = "(typeof(turns) IN ('text', 'blob', 'real') OR turns < 0)";

// Every value this step reads that is still odd, by where it is.
std::vector<std::pair<std::string, std::int64_t>> census(sql::Connection& db) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  const auto add = [&](const std::string& where, const std::string& table, const std::string& cond) {
    if (const auto k = count(db, "SELECT COUNT(*) FROM " + table + " WHERE " + cond)) out.emplace_back(where, k);
  };
  if (tableExists(db, "note")) {
    add("note.created_at", "note", oddTime("created_at"));
    if (hasColumn(db, "note", "edited_at")) add("note.edited_at", "note", oddTime("edited_at", false));
  }
  if (tableExists(db, "chapter")) {
    add("chapter.start", "chapter", oddTime("start"));
    add("chapter.end", "chapter", oddTime("end"));
    if (hasColumn(db, "chapter", "sealed")) add("chapter.sealed", "chapter", sealedOdd);
    if (hasColumn(db, "chapter", "kind")) add("chapter.kind", "chapter", kindOdd);
  }
  if (const auto lines = lineTexts(db)) add("utterance_text.text", lines->table, lines->column + " IS NULL");
  if (const auto runs = runTable(db)) {
    add(*runs + ".started_at", *runs, oddTime("started_at"));
    add(*runs + ".ended_at", *runs, oddTime("ended_at"));
    if (hasColumn(db, *runs, "exit_code")) add(*runs + ".exit_code", *runs, exitOdd);
    if (hasColumn(db, *runs, "turns")) add(*runs + ".turns", *runs, turnsOdd);
  }
  return out;
}

std::optional<double> finiteColumn(sql::Connection& db, const std::string& table, const std::string& column,
                                   std::int64_t rowid) {
  const auto v = db.queryOne("SELECT " + q(column) + " FROM " + table + " WHERE rowid = ?", {rowid});
  if (!v) return std::nullopt;
  return timeReading(db, v->value(0));
}

void mendNotes(sql::Connection& db, Tally& t) {
  std::int64_t read = 0, guessed = 0, editsRead = 0, editsCleared = 0;
  if (tableExists(db, "note")) {
    const bool edits = hasColumn(db, "note", "edited_at");
    if (edits)
      for (const auto& o : oddRows(db, "note", "edited_at", oddTime("edited_at", false))) {
        if (const auto at = timeReading(db, o.value)) {
          db.execute("UPDATE note SET edited_at = ? WHERE rowid = ?", {*at, o.rowid});
          ++editsRead;
        } else {
          db.execute("UPDATE note SET edited_at = NULL WHERE rowid = ?", {o.rowid});
          ++editsCleared;
        }
      }
    const std::string readable = "typeof(created_at) IN ('integer', 'real') AND created_at BETWEEN -1e11 AND 1e11";
    for (const auto& o : oddRows(db, "note", "created_at", oddTime("created_at"))) {
      auto at = timeReading(db, o.value);
      if (at) {
        ++read;
      } else {
        ++guessed;
        if (edits) at = finiteColumn(db, "note", "edited_at", o.rowid);
        if (!at) at = db.scalar<double>("SELECT created_at FROM note WHERE rowid < ? AND " + readable +
                                        " ORDER BY rowid DESC LIMIT 1", {o.rowid});
        if (!at) at = db.scalar<double>("SELECT created_at FROM note WHERE rowid > ? AND " + readable +
                                        " ORDER BY rowid LIMIT 1", {o.rowid});
        if (!at) at = clockNow();
      }
      db.execute("UPDATE note SET created_at = ? WHERE rowid = ?", {*at, o.rowid});
    }
  }
  t.count("noteTimesRead", read);
  t.count("noteTimesGuessed", guessed);
  t.count("noteEditTimesRead", editsRead);
  t.count("noteEditTimesCleared", editsCleared);
}

void mendChapters(sql::Connection& db, Tally& t) {
  std::int64_t timesRead = 0, dropped = 0, sideRows = 0, seals = 0, kinds = 0;
  if (tableExists(db, "chapter")) {
    for (const char* column : {"start", "end"})
      for (const auto& o : oddRows(db, "chapter", column, oddTime(column))) {
        if (const auto at = timeReading(db, o.value)) {
          db.execute("UPDATE chapter SET " + q(column) + " = ? WHERE rowid = ?", {*at, o.rowid});
          ++timesRead;
          continue;
        }
        const auto chapterId = db.scalar<std::string>("SELECT id FROM chapter WHERE rowid = ?", {o.rowid});
        if (chapterId)
          for (const char* side : linkedToChapter)
            if (tableExists(db, side) && hasColumn(db, side, "chapter")) {
              db.execute(std::string("DELETE FROM ") + side + " WHERE chapter = ?", {*chapterId});
              sideRows += db.changes();
            }
        db.execute("DELETE FROM chapter WHERE rowid = ?", {o.rowid});
        ++dropped;
      }
    if (hasColumn(db, "chapter", "sealed"))
      for (const auto& o : oddRows(db, "chapter", "sealed", sealedOdd)) {
        bool sealed = false;
        if (const auto* d = std::get_if<double>(&o.value.storage())) sealed = *d != 0;
        if (const auto* s = std::get_if<std::string>(&o.value.storage())) {
          const auto word = trimmed(*s);
          const auto number = numberIn(word);
          sealed = number ? *number != 0 : word == "true" || word == "yes";
        }
        db.execute("UPDATE chapter SET sealed = ? WHERE rowid = ?", {std::int64_t{sealed ? 1 : 0}, o.rowid});
        ++seals;
      }
    if (hasColumn(db, "chapter", "kind")) {
      db.execute(std::string("UPDATE chapter SET kind = 'work' WHERE ") + kindOdd);
      kinds = db.changes();
    }
  }
  t.count("chapterTimesRead", timesRead);
  t.count("chaptersWithoutTime", dropped);
  t.count("chapterSideRowsDropped", sideRows);
  t.count("chapterSealsRead", seals);
  t.count("chapterKindsUnknown", kinds);
}

void mendLines(sql::Connection& db, Tally& t) {
  std::int64_t dropped = 0, sideRows = 0;
  if (const auto texts = lineTexts(db)) {
    for (const auto rowid : db.column<std::int64_t>("SELECT " + texts->key + " FROM " + texts->table + " WHERE " +
                                                    texts->column + " IS NULL ORDER BY 1")) {
      for (const char* side : lineSides)
        if (tableExists(db, side)) {
          db.execute(std::string("DELETE FROM ") + side + " WHERE rowid = ?", {rowid});
          sideRows += db.changes();
        }
      db.execute("DELETE FROM utterance_text WHERE rowid = ?", {rowid});
      ++dropped;
    }
  }
  t.count("linesWithoutText", dropped);
  t.count("lineSideRowsDropped", sideRows);
}

void mendRuns(sql::Connection& db, Tally& t) {
  std::int64_t timesRead = 0, timesBorrowed = 0, dropped = 0, exits = 0;
  if (const auto runs = runTable(db)) {
    const auto& table = *runs;
    for (const auto& [column, other] : {std::pair{"started_at", "ended_at"}, std::pair{"ended_at", "started_at"}})
      for (const auto& o : oddRows(db, table, column, oddTime(column))) {
        auto at = timeReading(db, o.value);
        if (at) ++timesRead;
        else if ((at = finiteColumn(db, table, other, o.rowid))) ++timesBorrowed;
        if (at) {
          db.execute("UPDATE " + table + " SET " + q(column) + " = ? WHERE rowid = ?", {*at, o.rowid});
        } else {
          db.execute("DELETE FROM " + table + " WHERE rowid = ?", {o.rowid});
          ++dropped;
        }
      }
    if (hasColumn(db, table, "exit_code"))
      for (const auto& o : oddRows(db, table, "exit_code", exitOdd)) {
        std::optional<double> code;
        if (const auto* d = std::get_if<double>(&o.value.storage())) code = *d;
        if (const auto* s = std::get_if<std::string>(&o.value.storage())) code = numberIn(*s);
        if (code && std::isfinite(*code) && std::trunc(*code) == *code && std::fabs(*code) < 2147483648.0)
          db.execute("UPDATE " + table + " SET exit_code = ? WHERE rowid = ?", {static_cast<std::int64_t>(*code), o.rowid});
        else
          db.execute("UPDATE " + table + " SET exit_code = NULL WHERE rowid = ?", {o.rowid});
        ++exits;
      }
  }
  std::int64_t turns = 0;
  if (const auto runs = runTable(db); runs && hasColumn(db, *runs, "turns"))
    for (const auto& o : oddRows(db, *runs, "turns", turnsOdd)) {
      // A count of the agent's turns: a whole number, as a word or not; anything else
      // is no count, and the run is shown without one.
      std::optional<double> k;
      if (const auto* d = std::get_if<double>(&o.value.storage())) k = *d;
      if (const auto* w = std::get_if<std::string>(&o.value.storage())) k = numberIn(*w);
      if (k && std::trunc(*k) == *k && *k >= 0 && *k < 2147483648.0)
        db.execute("UPDATE " + *runs + " SET turns = ? WHERE rowid = ?", {static_cast<std::int64_t>(*k), o.rowid});
      else
        db.execute("UPDATE " + *runs + " SET turns = NULL WHERE rowid = ?", {o.rowid});
      ++turns;
    }
  t.count("runTurnsRead", turns);
  t.count("runTimesRead", timesRead);
  t.count("runTimesFromTheOtherEnd", timesBorrowed);
  t.count("runsWithoutTime", dropped);
  t.count("runExitCodesRead", exits);
}

std::string described(const std::vector<std::pair<std::string, std::int64_t>>& odd) {
  std::string out;
  for (const auto& [where, k] : odd) out += (out.empty() ? "" : ", ") + n(k) + " in " + where;
  return out;
}

}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  const auto odd = census(db);
  if (odd.empty())
    return Adoption::yes("every note and chapter time and flag, transcript text and mod-run time reads as its type");
  return Adoption::no("value(s) no reader can read: " + described(odd) + " — the step has not read this store");
}

Tally Step::apply(sql::Connection& db) {
  Tally t;
  t.count("notes", tableExists(db, "note") ? count(db, "SELECT COUNT(*) FROM note") : 0);
  mendNotes(db, t);
  mendChapters(db, t);
  mendLines(db, t);
  mendRuns(db, t);
  return t;
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto notes = t["notes"];
  if (!notes) throw VerifyFailure::missingTally(id, {"notes"});
  if (const auto odd = census(db); !odd.empty())
    throw VerifyFailure(id, "every value is read by what it holds", described(odd) + " still are not");
  if (tableExists(db, "note"))
    if (const auto now = count(db, "SELECT COUNT(*) FROM note"); now != *notes)
      throw VerifyFailure(id, "no memory left the store", n(*notes) + " note(s) before, " + n(now) + " now");
}

}  // namespace quorvan::migrations::steps
