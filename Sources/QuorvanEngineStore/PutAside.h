// PutAside: the moments an update took out of the live tables because no reader could
// date them (a time before 2000 or after 2200), each kept whole in the table
// "put_aside": its source table, its moment id, every column as JSON (a BLOB as its hex)
// and why. Nothing reads them as moments; health counts them and names the first, a
// read of one of their ids says where it went, and bringBack puts a moment's rows back
// where they came from.
//
// Functions over one open connection of the truth database; no state. Reads never
// throw past a store without the table (none put aside); bringBack runs inside the
// caller's write transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanSQL/Connection.h"

namespace quorvan::store::PutAside {

inline constexpr const char* table = "put_aside";

// Where a mod run whose start and end are both no time is kept (its row id as the key).
inline constexpr const char* runSource = "mod_run";

struct Census {
  std::int64_t moments = 0;
  std::vector<std::int64_t> first;  // the lowest ids, a few
  std::int64_t runs = 0;             // mod runs put aside
  std::vector<std::string> firstRuns;  // their mods' names, a few
};
Census census(sql::Connection& c);
// The sentence health adds while moments or runs are put aside, or empty.
std::string sentence(const Census& census);
std::string momentsSentence(const Census& census);
// Why the moment with this id was put aside, when it was.
std::optional<std::string> why(sql::Connection& c, std::int64_t moment);

struct BroughtBack {
  struct Left {
    std::string source;  // the table the row came from
    std::string why;     // why it stays aside
  };
  std::int64_t rows = 0;        // rows put back, the moment's own among them
  std::optional<std::string> refused;  // why nothing was put back
  std::map<std::string, std::int64_t> bySource;  // rows put back, by table
  std::vector<std::string> defaulted;  // "table.column": not kept by the update, given none
  std::vector<Left> left;              // rows that stay aside, each with its reason
  std::optional<std::string> chapter;  // where it was put on its day, when not in its old chapter
  bool momentBack() const { return bySource.count("moment") > 0; }
  // What came back and what did not, in one line.
  std::string said(std::int64_t moment) const;
};
// Puts the moment's rows back and forgets them here, and indexes the moment as the live
// writer would (its search documents, the clean text and slices it is owed). A row that
// cannot be put back (not JSON, refused by the table) stays aside and is named; the rows
// beside a moment whose own row stays aside stay with it. Refused, with nothing changed,
// when it was not put aside or another moment holds its id now.
BroughtBack bringBack(sql::Connection& c, std::int64_t moment);

}  // namespace quorvan::store::PutAside
