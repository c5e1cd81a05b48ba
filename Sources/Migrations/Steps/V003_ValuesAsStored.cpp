#include "Migrations/Steps/V003_ValuesAsStored.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Text.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V003_ValuesAsStored;

const char* const V003_ValuesAsStored::sourceChecksum =
    "73f0c011803727ca65b806f21606edb5134509a1525c44ef856ac06e33bd5d15";

namespace {

// The years a stored moment can come from, fixed: none before 2000, none after 2200.
// The migrating machine's own clock is never a bound (it can be behind at login: a dead
// clock battery, a restored virtual machine), so a moment dated after it is kept.
constexpr double earliestTime = 946684800.0;   // 2000-01-01T00:00:00Z
constexpr double latestTime = 7258118400.0;    // 2200-01-01T00:00:00Z
constexpr double clockSlack = 86400.0;         // a moment this far past the clock says it is behind
constexpr std::int64_t daySeconds = 86400;

const char* const momentNumbers[] = {"dwell_attended", "dwell_ai", "dwell_active", "ai_proc"};
const char* const dwells[] = {"dwell_attended", "dwell_ai", "dwell_active"};

// The rows that hang off a moment's id.
const std::pair<const char*, const char*> momentSides[] = {
    {"moment_text", "rowid"},  {"moment_clean", "rowid"},   {"moment_vec_fts", "rowid"},   {"moment_slice", "ref"},
    {"chapter_moment", "moment"}, {"moment_entity", "moment"}, {"moment_sighting", "moment"}, {"moment_box", "id"},
    {"moment_clean_owed", "id"}, {"moment_cut_owed", "id"},    {"moment_mine_owed", "id"}};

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
// Names come from the store's own schema; quoted, they are never read as SQL.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

double clockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
bool plausible(double at) { return std::isfinite(at) && at >= earliestTime && at <= latestTime; }

bool isUTF8(std::span<const std::uint8_t> bytes) {
  return text::isValidUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// UTF-8 characters kept as they are; every other byte read as its Latin-1 character.
std::string asUTF8(std::span<const std::uint8_t> bytes) {
  return text::latin1Mended({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// A column whose values are read as text: where to scan it, and where to write it.
struct TextColumn {
  std::string table;    // written here, by rowid
  std::string column;
  std::string scan;     // read here (a full-text table's content table, or the table itself)
  std::string scanned;  // the column there
  std::string key;      // the rowid there
};

bool textAffinity(std::string type) {
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  return type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
         type.find("TEXT") != std::string::npos;
}

std::vector<TextColumn> textColumns(sql::Connection& db) {
  std::vector<TextColumn> out;
  std::vector<std::string> virtuals;
  for (const auto& row : db.query("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND sql LIKE "
                                  "'CREATE VIRTUAL TABLE%' ORDER BY name"))
    virtuals.push_back(row.get<std::string>(0));
  const auto shadowOfVirtual = [&](const std::string& name) {
    return std::any_of(virtuals.begin(), virtuals.end(),
                       [&](const std::string& v) { return name.size() > v.size() + 1 && name.rfind(v + "_", 0) == 0; });
  };
  for (const auto& row : db.query("SELECT name, COALESCE(sql, '') FROM sqlite_master WHERE type = 'table' AND name "
                                  "NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")) {
    const auto table = row.get<std::string>(0);
    const auto sql = row.get<std::string>(1);
    const bool isVirtual = std::find(virtuals.begin(), virtuals.end(), table) != virtuals.end();
    if (shadowOfVirtual(table)) continue;
    if (!isVirtual) {
      if (sql.find("WITHOUT ROWID") != std::string::npos) continue;
      for (const auto& c : db.query("SELECT name, type FROM pragma_table_info(?) ORDER BY cid", {table}))
        if (textAffinity(c.get<std::string>(1)))
          out.push_back({table, c.get<std::string>(0), table, c.get<std::string>(0), "rowid"});
      continue;
    }
    // A full-text table keeps its values in its content table, as c0, c1, ...
    const std::string content = table + "_content";
    if (sql.find("fts5") == std::string::npos || !tableExists(db, content)) continue;
    for (const auto& c : db.query("SELECT cid, name FROM pragma_table_info(?) ORDER BY cid", {table})) {
      const std::string stored = "c" + n(c.get<std::int64_t>(0));
      if (hasColumn(db, content, stored)) out.push_back({table, c.get<std::string>(1), content, stored, "id"});
    }
  }
  return out;
}

struct Mend {
  std::size_t column;  // into the columns scanned together
  std::int64_t rowid;
  std::string text;
};

// The text columns grouped by the table they are scanned in, so each table is read once.
std::vector<std::vector<TextColumn>> byScan(const std::vector<TextColumn>& columns) {
  std::vector<std::vector<TextColumn>> out;
  for (const auto& c : columns) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.front().scan == c.scan; });
    if (it == out.end()) out.push_back({c});
    else it->push_back(c);
  }
  return out;
}

// Every value of the columns (all scanned in one table) that is not UTF-8 text, read
// as the text it holds.
std::vector<Mend> textMends(sql::Connection& db, const std::vector<TextColumn>& group) {
  std::vector<Mend> out;
  std::string select = "SELECT " + quoted(group.front().key);
  for (const auto& c : group) select += ", " + quoted(c.scanned) + ", typeof(" + quoted(c.scanned) + ") = 'blob'";
  db.forEachView(select + " FROM " + quoted(group.front().scan), {}, [&](const sql::RowView& r) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      const std::size_t at = 1 + 2 * i;
      if (r.isNull(at)) continue;
      // A number reads as its digits, which are UTF-8; the other step makes it text.
      const bool blob = r.integer(at + 1) != 0;
      const auto bytes = r.blob(at);
      if (!blob && isUTF8(bytes)) continue;
      out.push_back({i, r.integer(0), asUTF8(bytes)});
    }
  });
  return out;
}

std::int64_t oddTextCount(sql::Connection& db) {
  std::int64_t odd = 0;
  for (const auto& group : byScan(textColumns(db))) odd += static_cast<std::int64_t>(textMends(db, group).size());
  return odd;
}

std::optional<double> numberIn(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto t = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A time in seconds from a stored one: as it is, or read from milliseconds,
// microseconds or nanoseconds when that lands within the plausible years.
std::optional<double> secondsFrom(double at) {
  for (double scale : {1.0, 1e3, 1e6, 1e9})
    if (plausible(at / scale)) return at / scale;
  return std::nullopt;
}

// The moments whose time is a number outside the plausible years, or a text that reads
// as one (a text with no reading is left to the step that reads times by what they hold).
std::vector<std::pair<std::int64_t, std::optional<double>>> oddTimes(sql::Connection& db) {
  std::vector<std::pair<std::int64_t, std::optional<double>>> out;
  if (!tableExists(db, "moment")) return out;
  const double latest = latestTime;
  db.forEach("SELECT id, at FROM moment WHERE NOT (typeof(at) IN ('integer', 'real') AND at >= ? AND at <= ?) AND "
             "typeof(at) <> 'blob'",
             {earliestTime, latest}, [&](const sql::Row& r) {
               const auto& v = r.value(1).storage();
               std::optional<double> at;
               if (const auto* d = std::get_if<double>(&v)) at = *d;
               else if (const auto* i = std::get_if<std::int64_t>(&v)) at = static_cast<double>(*i);
               else if (const auto* t = std::get_if<std::string>(&v)) {
                 at = numberIn(*t);
                 // "2100-01-01T…" and other date texts: read the way the later step will.
                 if (!at && t->size() >= 10 && (*t)[4] == '-' && (*t)[7] == '-')
                   at = db.scalar<double>("SELECT unixepoch(?, 'subsec')", {*t});
                 if (!at || plausible(*at)) return;
               } else {
                 return;  // NULL: no time to judge; the moment is dropped by the step that reads times
               }
               out.emplace_back(r.get<std::int64_t>(0), secondsFrom(*at));
             });
  return out;
}

// Where a row taken out of the live tables is kept: its table, its key, and every column
// as JSON (a BLOB as its hex), so nothing is lost and a support step can put it back.
constexpr const char* asideTable = "put_aside";

void ensureAside(sql::Connection& db) {
  db.execute(std::string("CREATE TABLE IF NOT EXISTS ") + asideTable +
             " (source TEXT NOT NULL, key INTEGER NOT NULL, row TEXT NOT NULL, why TEXT NOT NULL)");
}

// Copies the rows of `table` whose `key` is `id` into the aside table, then removes them;
// how many moved.
std::int64_t putAside(sql::Connection& db, const std::string& table, const std::string& key, std::int64_t id,
                      const std::string& why) {
  std::string object = key == "rowid" ? "'rowid', rowid" : "";
  for (const auto& c : db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table})) {
    const auto name = quoted(c.get<std::string>(0));
    if (!object.empty()) object += ", ";
    object += "'" + c.get<std::string>(0) + "', CASE typeof(" + name + ") WHEN 'blob' THEN hex(" + name + ") ELSE " +
              name + " END";
  }
  const std::string where = " WHERE " + (key == "rowid" ? key : quoted(key)) + " = ?";
  db.execute(std::string("INSERT INTO ") + asideTable + " (source, key, row, why) SELECT ?, ?, json_object(" + object +
                 "), ? FROM " + quoted(table) + where,
             {table, id, why, id});
  db.execute("DELETE FROM " + quoted(table) + where, {id});
  return db.changes();
}

void setMomentAside(sql::Connection& db, std::int64_t id, std::int64_t& sideRows) {
  ensureAside(db);
  const std::string why = "moment time outside 2000-2200";
  for (const auto& [table, key] : momentSides)
    if (tableExists(db, table) && (std::string(key) == "rowid" || hasColumn(db, table, key)))
      sideRows += putAside(db, table, key, id, why);
  if (tableExists(db, "mined_title")) {
    db.execute(std::string("INSERT INTO ") + asideTable +
                   " (source, key, row, why) SELECT 'mined_title', ?, json_object('ref', ref, 'title', title), ? "
                   "FROM mined_title WHERE ref = ?",
               {id, why, "m:" + n(id)});
    db.execute("DELETE FROM mined_title WHERE ref = ?", {"m:" + n(id)});
    sideRows += db.changes();
  }
  putAside(db, "moment", "id", id, why);
}

std::int64_t oddNumberCount(sql::Connection& db) {
  if (!tableExists(db, "moment")) return 0;
  std::int64_t odd = 0;
  for (const char* c : momentNumbers)
    if (hasColumn(db, "moment", c))
      odd += count(db, std::string("SELECT COUNT(*) FROM moment WHERE typeof(") + c + ") IN ('text', 'blob')");
  for (const char* c : dwells)
    if (hasColumn(db, "moment", c))
      odd += count(db, std::string("SELECT COUNT(*) FROM moment WHERE typeof(") + c + ") IN ('integer', 'real') AND (" +
                           c + " < 0 OR " + c + " > ?)",
                   {daySeconds});
  return odd;
}

std::int64_t keylessCount(sql::Connection& db) {
  std::int64_t odd = 0;
  for (const char* t : {"chapter", "session"})
    if (tableExists(db, t) && hasColumn(db, t, "id"))
      odd += count(db, std::string("SELECT COUNT(*) FROM ") + t + " WHERE id IS NULL");
  return odd;
}

}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  const auto text = oddTextCount(db), numbers = oddNumberCount(db), keyless = keylessCount(db);
  const auto times = static_cast<std::int64_t>(oddTimes(db).size());
  if (text + numbers + times + keyless == 0)
    return Adoption::yes("every stored value reads as its type: text as UTF-8, numbers as numbers, times within the "
                         "plausible years, every row with its id");
  return Adoption::no(n(text) + " text value(s) not UTF-8, " + n(numbers) + " moment number(s) unreadable or outside "
                      "a day, " + n(times) + " moment time(s) outside the plausible years, " + n(keyless) +
                      " row(s) without an id — the step has not read this store");
}

Tally Step::apply(sql::Connection& db) {
  Tally t;
  const bool moments = tableExists(db, "moment");
  t.count("moments", moments ? count(db, "SELECT COUNT(*) FROM moment") : 0);

  std::int64_t texts = 0;
  for (const auto& group : byScan(textColumns(db))) {
    const auto mends = textMends(db, group);
    for (const auto& m : mends) {
      const auto& c = group[m.column];
      db.execute("UPDATE " + quoted(c.table) + " SET " + quoted(c.column) + " = ? WHERE rowid = ?", {m.text, m.rowid});
    }
    texts += static_cast<std::int64_t>(mends.size());
  }
  t.count("textsMadeUTF8", texts);

  std::int64_t numbersRead = 0, numbersUnreadable = 0, dwellsOutOfDay = 0;
  if (moments) {
    for (const char* c : momentNumbers) {
      if (!hasColumn(db, "moment", c)) continue;
      std::vector<std::pair<std::int64_t, std::optional<double>>> odd;
      db.forEach(std::string("SELECT id, CAST(") + c + " AS TEXT) FROM moment WHERE typeof(" + c +
                     ") IN ('text', 'blob')",
                 {}, [&](const sql::Row& r) {
                   odd.emplace_back(r.get<std::int64_t>(0), numberIn(r.get<std::optional<std::string>>(1).value_or("")));
                 });
      for (const auto& [id, number] : odd) {
        const std::int64_t value = number ? static_cast<std::int64_t>(std::clamp(*number, -9.0e15, 9.0e15)) : 0;
        db.execute(std::string("UPDATE moment SET ") + c + " = ? WHERE id = ?", {value, id});
        ++(number ? numbersRead : numbersUnreadable);
      }
    }
    for (const char* c : dwells) {
      if (!hasColumn(db, "moment", c)) continue;
      db.execute(std::string("UPDATE moment SET ") + c + " = 0 WHERE typeof(" + c + ") IN ('integer', 'real') AND (" +
                     c + " < 0 OR " + c + " > ?)",
                 {daySeconds});
      dwellsOutOfDay += db.changes();
    }
  }
  t.count("momentNumbersRead", numbersRead);
  t.count("momentNumbersUnreadable", numbersUnreadable);
  t.count("dwellsOutsideADay", dwellsOutOfDay);

  std::int64_t timesRescaled = 0, timesDropped = 0, sideRows = 0;
  for (const auto& [id, at] : oddTimes(db)) {
    if (at) {
      db.execute("UPDATE moment SET at = ? WHERE id = ?", {*at, id});
      ++timesRescaled;
    } else {
      setMomentAside(db, id, sideRows);
      ++timesDropped;
    }
  }
  t.count("momentTimesRescaled", timesRescaled);
  t.count("momentsOutsideThePlausibleYears", timesDropped);
  t.count("momentSideRowsSetAside", sideRows);
  // Kept, and counted: the moments dated after this computer's clock (it is behind the
  // store when there are any), and by how many seconds the newest runs ahead of it.
  std::int64_t ahead = 0, behindBy = 0;
  if (moments) {
    const double now = clockNow();
    ahead = count(db, "SELECT COUNT(*) FROM moment WHERE typeof(at) IN ('integer', 'real') AND at > ?", {now + clockSlack});
    if (ahead > 0)
      behindBy = static_cast<std::int64_t>(
          db.scalar<double>("SELECT MAX(at) FROM moment WHERE typeof(at) IN ('integer', 'real')").value_or(now) - now);
  }
  t.count("momentsAfterThisClockKept", ahead);
  t.count("clockBehindStoreSeconds", behindBy);

  std::int64_t chapters = 0, sessions = 0;
  if (tableExists(db, "chapter") && hasColumn(db, "chapter", "id")) {
    if (tableExists(db, "chapter_moment")) db.execute("DELETE FROM chapter_moment WHERE chapter IS NULL");
    db.execute("DELETE FROM chapter WHERE id IS NULL");
    chapters = db.changes();
  }
  if (tableExists(db, "session") && hasColumn(db, "session", "id")) {
    db.execute("DELETE FROM session WHERE id IS NULL");
    sessions = db.changes();
  }
  t.count("chaptersWithoutId", chapters);
  t.count("sessionsWithoutId", sessions);
  return t;
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto moments = t["moments"], dropped = t["momentsOutsideThePlausibleYears"];
  if (!moments || !dropped) throw VerifyFailure::missingTally(id, {"moments", "momentsOutsideThePlausibleYears"});
  if (const auto left = oddTextCount(db))
    throw VerifyFailure(id, "every text is UTF-8", n(left) + " text value(s) are still not UTF-8");
  if (const auto left = oddNumberCount(db))
    throw VerifyFailure(id, "every moment number reads as a number within a day",
                        n(left) + " moment number(s) still do not");
  if (const auto left = static_cast<std::int64_t>(oddTimes(db).size()))
    throw VerifyFailure(id, "every moment time is within the plausible years", n(left) + " moment time(s) are not");
  if (const auto left = keylessCount(db))
    throw VerifyFailure(id, "every chapter and session has its id", n(left) + " row(s) still have none");
  if (tableExists(db, "moment"))
    if (const auto now = count(db, "SELECT COUNT(*) FROM moment"); now != *moments - *dropped)
      throw VerifyFailure(id, "only the counted moments left the store",
                          n(*moments) + " moment(s) - " + n(*dropped) + " dropped ≠ " + n(now) + " now");
}

}  // namespace quorvan::migrations::steps
