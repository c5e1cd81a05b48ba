#include "QuorvanEngineStore/TextIndexRepair.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <utility>

#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngineStore/RecallIndex.h"

namespace quorvan::store::TextIndexRepair {

namespace {

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

bool present(sql::Connection& c, const std::string& name) {
  return c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name})
             .value_or(0) > 0;
}

std::string folded(std::string sql) {
  std::string out;
  for (char ch : sql)
    if (!std::isspace(static_cast<unsigned char>(ch))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

struct Table {
  std::string name, sql;
  bool keepsText = true;   // its text is in its own `_content` table
  bool external = false;   // its text is in another table of the store
  bool columnSizes = true;  // it keeps a `_docsize` table
};

std::vector<Table> fullTextTables(sql::Connection& c) {
  std::vector<Table> out;
  for (const auto& r : c.query("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL "
                               "TABLE%' ORDER BY name")) {
    Table t{r.get<std::string>(0), r.get<std::string>(1)};
    const auto f = folded(t.sql);
    if (f.find("usingfts5(") == std::string::npos) continue;  // fts5vocab and others
    if (f.find("content=''") != std::string::npos || f.find("content=\"\"") != std::string::npos) {
      t.keepsText = false;
    } else if (f.find("content=") != std::string::npos && f.find("contentless") == std::string::npos) {
      t.keepsText = false;
      t.external = true;
    }
    if (f.find("columnsize=0") != std::string::npos) t.columnSizes = false;
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<engine::RecallTier> tierOf(const std::string& name) {
  for (auto tier : {engine::RecallTier::slice, engine::RecallTier::title, engine::RecallTier::note})
    if (RecallIndex::table(tier) == name) return tier;
  return std::nullopt;
}

std::optional<std::string> whatIsWrong(sql::Connection& c, const Table& t, bool deep) {
  std::vector<std::string> shadows{"_data", "_idx", "_config"};
  if (t.columnSizes) shadows.push_back("_docsize");
  if (t.keepsText) shadows.push_back("_content");
  std::string gone;
  for (const auto& s : shadows)
    if (!present(c, t.name + s)) gone += (gone.empty() ? "" : ", ") + t.name + s;
  if (!gone.empty()) return "its table " + gone + " is gone";
  if (!deep) return std::nullopt;
  try {
    c.execute("SAVEPOINT text_index_check");
    c.execute("INSERT INTO " + quoted(t.name) + " (" + quoted(t.name) + ") VALUES ('integrity-check')");
    c.execute("RELEASE text_index_check");
  } catch (const std::exception& e) {
    try {
      c.execute("ROLLBACK TO text_index_check");
      c.execute("RELEASE text_index_check");
    } catch (const std::exception&) {
    }
    return std::string("it fails its integrity check (") + e.what() + ")";
  }
  return std::nullopt;
}

// FTS5 opens a table's own `_config` and `_data` before it can drop the table, so a
// table missing either cannot be dropped ("vtable constructor failed"): each of its own
// tables that is gone is laid back empty first, as FTS5 lays it out for a new table, so
// that the table can be dropped whole. Nothing of it is read again: it is built anew.
void layBackForDrop(sql::Connection& c, const Table& t) {
  const std::string n = t.name;
  if (!present(c, n + "_data")) {
    c.execute("CREATE TABLE " + quoted(n + "_data") + "(id INTEGER PRIMARY KEY, block BLOB)");
    // The averages and an empty structure record: what a new table holds.
    c.execute("INSERT INTO " + quoted(n + "_data") + " (id, block) VALUES (1, X''), (10, X'00000000000000')");
  }
  if (!present(c, n + "_idx"))
    c.execute("CREATE TABLE " + quoted(n + "_idx") + "(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID");
  if (!present(c, n + "_config")) {
    c.execute("CREATE TABLE " + quoted(n + "_config") + "(k PRIMARY KEY, v) WITHOUT ROWID");
    c.execute("INSERT INTO " + quoted(n + "_config") + " (k, v) VALUES ('version', 4)");
  }
  if (t.columnSizes && !present(c, n + "_docsize"))
    c.execute("CREATE TABLE " + quoted(n + "_docsize") + "(id INTEGER PRIMARY KEY, sz BLOB)");
}

}  // namespace

std::string Mended::said() const {
  std::string out;
  if (!rebuilt.empty()) {
    out = "rebuilt the damaged text index";
    for (std::size_t i = 0; i < rebuilt.size(); ++i) out += (i ? ", " : " ") + rebuilt[i];
  }
  for (const auto& u : unmendable) out += (out.empty() ? "" : "; ") + u;
  if (!lost.empty()) {
    // Said in short: health keeps a lane's words to a line, and every index named.
    std::string names;
    for (const auto& l : lost) names += (names.empty() ? "" : ", ") + l;
    out += (out.empty() ? "" : "; ") + std::string("the text indexed by ") + names +
           " is lost (its own table of stored text was gone, and that text is kept nowhere else); laid out afresh "
           "and empty, each keeps new rows again";
  }
  return out;
}

std::vector<std::string> Mended::losses() const {
  std::vector<std::string> out = unmendable;
  if (!lost.empty()) out.push_back(Mended{{}, {}, lost}.said());
  return out;
}

std::vector<std::pair<std::string, std::string>> damaged(sql::Connection& c, bool deep) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : fullTextTables(c))
    if (auto wrong = whatIsWrong(c, t, deep)) out.emplace_back(t.name, *wrong);
  return out;
}

Mended mend(sql::Connection& c, bool deep, bool ownTextOnly) {
  Mended out;
  for (const auto& t : fullTextTables(c)) {
    if (ownTextOnly && (!t.keepsText || t.external || tierOf(t.name))) continue;
    const auto wrong = whatIsWrong(c, t, deep);
    if (!wrong) continue;
    if (const auto tier = tierOf(t.name)) {
      // A recall tier holds no text of its own: it is filled again from the moments or
      // the notes it indexes.
      layBackForDrop(c, t);
      RecallIndex::rebuildTier(c, *tier);
      const auto held = c.scalar<std::int64_t>("SELECT COUNT(*) FROM " + quoted(t.name + "_docsize")).value_or(0);
      out.rebuilt.push_back(t.name + " (" + *wrong + "; " + std::to_string(held) + " document(s) indexed again)");
      continue;
    }
    if (t.external) {
      layBackForDrop(c, t);
      c.execute("DROP TABLE " + quoted(t.name));
      c.execute(t.sql);
      c.execute("INSERT INTO " + quoted(t.name) + " (" + quoted(t.name) + ") VALUES ('rebuild')");
      out.rebuilt.push_back(t.name + " (" + *wrong + "; indexed again from the table it indexes)");
      continue;
    }
    if (!t.keepsText || !present(c, t.name + "_content")) {
      // Nothing of it can be given back; laid out afresh and empty, it takes new rows
      // again (a writer failing on it for ever loses every row after the first too).
      layBackForDrop(c, t);
      c.execute("DROP TABLE " + quoted(t.name));
      c.execute(t.sql);
      out.lost.push_back(t.name);
      continue;
    }
    // Its stored rows are kept aside while the table is laid out afresh, then given back
    // with their row ids.
    c.execute("DROP TABLE IF EXISTS temp.text_index_rows");
    c.execute("CREATE TEMP TABLE text_index_rows AS SELECT * FROM " + quoted(t.name + "_content"));
    const auto stored = c.column<std::string>(
        "SELECT name FROM pragma_table_info(?) WHERE name GLOB 'c[0-9]*' ORDER BY cid", {t.name + "_content"});
    layBackForDrop(c, t);
    c.execute("DROP TABLE " + quoted(t.name));
    c.execute(t.sql);
    const auto columns = c.column<std::string>("SELECT name FROM pragma_table_info(?) ORDER BY cid", {t.name});
    std::string into = "rowid", from = "id";
    for (std::size_t i = 0; i < columns.size() && i < stored.size(); ++i) {
      into += ", " + quoted(columns[i]);
      from += ", " + quoted(stored[i]);
    }
    c.execute("INSERT INTO " + quoted(t.name) + " (" + into + ") SELECT " + from +
              " FROM temp.text_index_rows ORDER BY id");
    const auto rows = c.scalar<std::int64_t>("SELECT COUNT(*) FROM temp.text_index_rows").value_or(0);
    c.execute("DROP TABLE temp.text_index_rows");
    out.rebuilt.push_back(t.name + " (" + *wrong + "; " + std::to_string(rows) + " stored row(s) indexed again)");
  }
  return out;
}

}  // namespace quorvan::store::TextIndexRepair
