#include "QuorvanEngineStore/PutAside.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <exception>
#include <map>

#include "QuorvanEngineStore/RecallIndex.h"

namespace quorvan::store::PutAside {

namespace {

bool present(sql::Connection& c, const std::string& name) {
  return c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name})
             .value_or(0) > 0;
}

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

std::optional<sql::Blob> unhex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  sql::Blob out;
  out.reserve(text.size() / 2);
  const auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// A kept column's value as it is written back: a BLOB column's hex as its bytes.
sql::Value valueOf(const nlohmann::json& v, bool blobColumn) {
  if (v.is_null()) return sql::Value(nullptr);
  if (v.is_number_integer()) return sql::Value(v.get<std::int64_t>());
  if (v.is_number()) return sql::Value(v.get<double>());
  if (v.is_string()) {
    const auto text = v.get<std::string>();
    if (blobColumn)
      if (auto bytes = unhex(text)) return sql::Value(std::move(*bytes));
    return sql::Value(text);
  }
  return sql::Value(v.dump());
}

// A moment is on its day through a chapter that spans its time. The one it was taken
// from may not (a moment dated 1999 among a day of 2026): it then gets a sealed chapter
// of its own, numbered after every chapter of the store, titled with its own title.
void placeOnItsDay(sql::Connection& c, std::int64_t moment, BroughtBack& out) {
  if (!present(c, "chapter") || !present(c, "chapter_moment")) return;
  const auto at = c.scalar<double>("SELECT at FROM moment WHERE id = ? AND typeof(at) IN ('integer', 'real')", {moment});
  if (!at) return;
  const auto spanned = c.scalar<std::int64_t>(
      "SELECT COUNT(*) FROM chapter_moment cm JOIN chapter ch ON ch.id = cm.chapter WHERE cm.moment = ? AND "
      "ch.start <= ? AND ch.\"end\" >= ?",
      {moment, *at, *at}).value_or(0);
  if (spanned) return;
  const auto away = c.column<std::string>("SELECT chapter FROM chapter_moment WHERE moment = ?", {moment});
  c.execute("DELETE FROM chapter_moment WHERE moment = ?", {moment});
  const auto last = c.scalar<std::int64_t>(
      "SELECT MAX(CAST(substr(id, 4) AS INTEGER)) FROM chapter WHERE id GLOB 'ch:[0-9]*'").value_or(0);
  const std::string id = "ch:" + std::to_string(last + 1);
  const auto mined =
      present(c, "mined_title")
          ? c.scalar<std::string>("SELECT title FROM mined_title WHERE ref = ?", {"m:" + std::to_string(moment)})
          : std::nullopt;
  auto title = mined ? mined : c.scalar<std::string>("SELECT title FROM moment WHERE id = ?", {moment});
  if (title && title->empty()) title.reset();
  const auto dwell = c.scalar<std::int64_t>(
      "SELECT CASE WHEN typeof(dwell_attended) = 'integer' AND dwell_attended > 0 THEN dwell_attended ELSE 0 END FROM "
      "moment WHERE id = ?",
      {moment}).value_or(0);
  c.execute("INSERT INTO chapter (id, kind, start, \"end\", sealed, title, title_state, dwell) VALUES "
            "(?, 'work', ?, ?, 1, ?, ?, ?)",
            {id, *at, *at + static_cast<double>(dwell), title ? sql::Value(*title) : sql::Value(nullptr),
             std::string(title ? "titled" : "pending"), dwell});
  c.execute("INSERT INTO chapter_moment (chapter, moment) VALUES (?, ?)", {id, moment});
  std::string from;
  for (const auto& a : away) from += (from.empty() ? "" : ", ") + a;
  out.chapter = "on its day in a chapter of its own, " + id +
                (from.empty() ? std::string() : " (" + from + " does not span its time)");
}

}  // namespace

Census census(sql::Connection& c) {
  Census out;
  if (!present(c, table)) return out;
  out.moments = c.scalar<std::int64_t>("SELECT COUNT(*) FROM put_aside WHERE source = 'moment'").value_or(0);
  for (const auto id : c.column<std::int64_t>("SELECT key FROM put_aside WHERE source = 'moment' ORDER BY key LIMIT 3"))
    out.first.push_back(id);
  out.runs = c.scalar<std::int64_t>("SELECT COUNT(*) FROM put_aside WHERE source = ?", {std::string(runSource)})
                 .value_or(0);
  // A run's mod is named "app" in the stores from before mods had their name.
  out.firstRuns = c.column<std::string>(
      "SELECT COALESCE(CAST(json_extract(row, '$.mod') AS TEXT), CAST(json_extract(row, '$.app') AS TEXT), "
      "'run ' || key) FROM put_aside WHERE source = ? AND json_valid(row) ORDER BY rowid LIMIT 3",
      {std::string(runSource)});
  return out;
}

namespace {
std::string runsSentence(const Census& census) {
  if (census.runs == 0) return {};
  std::string names;
  for (const auto& name : census.firstRuns) names += (names.empty() ? "" : ", ") + name;
  if (census.runs > static_cast<std::int64_t>(census.firstRuns.size()))
    names += " and " + std::to_string(census.runs - static_cast<std::int64_t>(census.firstRuns.size())) + " more";
  return std::to_string(census.runs) +
         (census.runs == 1 ? " mod run whose start and end are no time was put aside by an update and is kept ("
                           : " mod runs whose start and end are no time were put aside by an update and are kept (") +
         names + ")";
}
}  // namespace

std::string sentence(const Census& census) {
  const auto runs = runsSentence(census);
  const auto moments = momentsSentence(census);
  if (runs.empty() || moments.empty()) return runs + moments;
  return moments + "; " + runs;
}

std::string momentsSentence(const Census& census) {
  if (census.moments == 0) return {};
  std::string ids;
  for (const auto id : census.first) ids += (ids.empty() ? "moment:" : ", moment:") + std::to_string(id);
  if (census.moments > static_cast<std::int64_t>(census.first.size())) ids += " and " +
      std::to_string(census.moments - static_cast<std::int64_t>(census.first.size())) + " more";
  return std::to_string(census.moments) +
         (census.moments == 1 ? " moment dated outside 2000-2200 was put aside by an update and is kept (" :
                                " moments dated outside 2000-2200 were put aside by an update and are kept (") +
         ids + "); quorvan-migrator --bring-back ID puts one back";
}

std::optional<std::string> why(sql::Connection& c, std::int64_t moment) {
  if (!present(c, table)) return std::nullopt;
  return c.scalar<std::string>("SELECT why FROM put_aside WHERE source = 'moment' AND key = ?", {moment});
}

BroughtBack bringBack(sql::Connection& c, std::int64_t moment) {
  BroughtBack out;
  if (!why(c, moment)) {
    out.refused = "moment " + std::to_string(moment) + " was not put aside";
    return out;
  }
  if (present(c, "moment") && c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment WHERE id = ?", {moment}).value_or(0)) {
    out.refused = "another moment holds the id " + std::to_string(moment) + " now; nothing was put back";
    return out;
  }
  // The moment's own row first, then the rows beside it, as they were taken.
  const auto rows = c.query(
      "SELECT rowid, source, row FROM put_aside WHERE key = ? AND source <> ? ORDER BY source <> 'moment', rowid",
      {moment, std::string(runSource)});
  struct Column {
    bool blob = false;
    bool required = false;  // NOT NULL with no default of its own
    std::string declared;
  };
  std::map<std::string, std::map<std::string, Column>> shapes;  // by table: its columns
  const auto stay = [&](const std::string& source, std::string why) {
    out.left.push_back({source, std::move(why)});
  };
  bool momentBack = false;
  for (const auto& r : rows) {
    const auto source = r.get<std::string>(1);
    if (!present(c, source)) {
      stay(source, "this build has no table " + source);
      continue;
    }
    nlohmann::json kept;
    try {
      kept = nlohmann::json::parse(r.get<std::string>(2));
    } catch (const std::exception&) {
      kept = nullptr;
    }
    if (!kept.is_object()) {
      stay(source, "what was kept of it is not a JSON object");
      continue;
    }
    if (source != "moment" && !momentBack) {
      stay(source, "its moment did not come back");
      continue;
    }
    auto& shape = shapes[source];
    if (shape.empty())
      c.forEach("SELECT name, type, \"notnull\", dflt_value IS NOT NULL, pk FROM pragma_table_info(?)", {source},
                [&](const sql::Row& col) {
                  std::string type = col.isNull(1) ? std::string() : col.get<std::string>(1);
                  for (auto& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                  shape[col.get<std::string>(0)] = {type == "BLOB",
                                                    col.get<std::int64_t>(2) != 0 && col.get<std::int64_t>(3) == 0 &&
                                                        col.get<std::int64_t>(4) == 0,
                                                    type};
                });
    std::string columns, marks;
    sql::Arguments args;
    std::vector<std::string> defaulted;
    const auto add = [&](const std::string& name, sql::Value value) {
      columns += (columns.empty() ? "" : ", ") + (name == "rowid" ? name : quoted(name));
      marks += marks.empty() ? "?" : ", ?";
      args.push_back(std::move(value));
    };
    for (const auto& [name, value] : kept.items()) {
      if (name != "rowid" && !shape.count(name)) continue;  // a column this build no longer has
      if (value.is_null() && shape[name].required) continue;  // given its default below
      add(name, valueOf(value, shape[name].blob));
    }
    // What the update did not keep of a row (a mined title kept only its ref and title)
    // is given the value a reader takes for "none": no number, no text.
    for (const auto& [name, column] : shape) {
      if (!column.required || (kept.contains(name) && !kept[name].is_null())) continue;
      const auto& t = column.declared;
      if (t.find("INT") != std::string::npos || t.find("REAL") != std::string::npos ||
          t.find("FLOA") != std::string::npos || t.find("DOUB") != std::string::npos || t.find("NUM") != std::string::npos)
        add(name, sql::Value(std::int64_t{0}));
      else if (column.blob)
        add(name, sql::Value(sql::Blob{}));
      else
        add(name, sql::Value(std::string()));
      defaulted.push_back(name);
    }
    if (columns.empty()) {
      stay(source, "none of its columns is in this build's table");
      continue;
    }
    try {
      c.execute("SAVEPOINT bring_back_row");
      c.execute("INSERT INTO " + quoted(source) + " (" + columns + ") VALUES (" + marks + ")", args);
      c.execute("RELEASE bring_back_row");
    } catch (const std::exception& e) {
      c.execute("ROLLBACK TO bring_back_row");
      c.execute("RELEASE bring_back_row");
      stay(source, e.what());
      continue;
    }
    c.execute("DELETE FROM put_aside WHERE rowid = ?", {r.get<std::int64_t>(0)});
    if (source == "moment") momentBack = true;
    ++out.rows;
    ++out.bySource[source];
    for (auto& name : defaulted) out.defaulted.push_back(source + "." + name);
  }
  if (!momentBack) return out;
  placeOnItsDay(c, moment, out);
  // What the live writer keeps beside every moment: its search documents, and the work
  // its chores owe it (clean text and slices from its screen text, a mined title), so the
  // moment is found by its words and on its day like any other.
  if (RecallIndex::canIndexMoments(c)) RecallIndex::writeMoment(c, moment);
  const bool hasText = present(c, "moment_text") &&
                       c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_text WHERE rowid = ?", {moment}).value_or(0);
  if (hasText && present(c, "moment_clean_owed") && present(c, "moment_clean") &&
      !c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_clean WHERE id = ?", {moment}).value_or(0))
    c.execute("INSERT OR IGNORE INTO moment_clean_owed (id) VALUES (?)", {moment});
  if (hasText && present(c, "moment_cut_owed") && present(c, "moment_slice") &&
      !c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_slice WHERE ref = ?", {moment}).value_or(0))
    c.execute("INSERT OR IGNORE INTO moment_cut_owed (id) VALUES (?)", {moment});
  return out;
}

std::string BroughtBack::said(std::int64_t moment) const {
  std::string out;
  if (bySource.count("moment") == 0) {
    out = "moment " + std::to_string(moment) + " was NOT put back";
  } else {
    out = "moment " + std::to_string(moment) + " put back with " + std::to_string(rows - 1) + " row(s) beside it";
    std::string beside;
    for (const auto& [source, n] : bySource)
      if (source != "moment") beside += (beside.empty() ? "" : ", ") + std::to_string(n) + " " + source;
    if (!beside.empty()) out += " (" + beside + ")";
    if (!defaulted.empty()) {
      std::string names;
      for (const auto& d : defaulted) names += (names.empty() ? "" : ", ") + d;
      out += "; the update had not kept " + names + ", given none (0 or empty)";
    }
  }
  if (chapter) out += "; " + *chapter;
  if (!left.empty()) {
    out += "; " + std::to_string(left.size()) + " row(s) stay aside:";
    for (const auto& l : left) out += " " + l.source + " (" + l.why + ")";
  }
  return out;
}

}  // namespace quorvan::store::PutAside
