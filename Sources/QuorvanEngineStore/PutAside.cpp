#include "QuorvanEngineStore/PutAside.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <exception>
#include <map>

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

}  // namespace

Census census(sql::Connection& c) {
  Census out;
  if (!present(c, table)) return out;
  out.moments = c.scalar<std::int64_t>("SELECT COUNT(*) FROM put_aside WHERE source = 'moment'").value_or(0);
  for (const auto id : c.column<std::int64_t>("SELECT key FROM put_aside WHERE source = 'moment' ORDER BY key LIMIT 3"))
    out.first.push_back(id);
  return out;
}

std::string sentence(const Census& census) {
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
      "SELECT rowid, source, row FROM put_aside WHERE key = ? ORDER BY source <> 'moment', rowid", {moment});
  std::map<std::string, std::map<std::string, bool>> blobColumns;  // by table: which columns are BLOBs
  for (const auto& r : rows) {
    const auto source = r.get<std::string>(1);
    if (!present(c, source)) continue;
    nlohmann::json kept;
    try {
      kept = nlohmann::json::parse(r.get<std::string>(2));
    } catch (const std::exception&) {
      continue;  // not JSON: nothing to put back, the row stays aside
    }
    if (!kept.is_object()) continue;
    auto& blobs = blobColumns[source];
    if (blobs.empty())
      c.forEach("SELECT name, type FROM pragma_table_info(?)", {source}, [&](const sql::Row& col) {
        std::string type = col.get<std::string>(1);
        for (auto& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        blobs[col.get<std::string>(0)] = type == "BLOB";
      });
    std::string columns, marks;
    sql::Arguments args;
    for (const auto& [name, value] : kept.items()) {
      if (name != "rowid" && !blobs.count(name)) continue;  // a column this build no longer has
      columns += (columns.empty() ? "" : ", ") + (name == "rowid" ? name : quoted(name));
      marks += marks.empty() ? "?" : ", ?";
      args.push_back(valueOf(value, blobs[name]));
    }
    if (columns.empty()) continue;
    c.execute("INSERT INTO " + quoted(source) + " (" + columns + ") VALUES (" + marks + ")", args);
    c.execute("DELETE FROM put_aside WHERE rowid = ?", {r.get<std::int64_t>(0)});
    ++out.rows;
  }
  return out;
}

}  // namespace quorvan::store::PutAside
