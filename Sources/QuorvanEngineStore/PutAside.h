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
#include <optional>
#include <string>
#include <vector>

#include "QuorvanSQL/Connection.h"

namespace quorvan::store::PutAside {

inline constexpr const char* table = "put_aside";

struct Census {
  std::int64_t moments = 0;
  std::vector<std::int64_t> first;  // the lowest ids, a few
};
Census census(sql::Connection& c);
// The sentence health adds while moments are put aside, or empty.
std::string sentence(const Census& census);
// Why the moment with this id was put aside, when it was.
std::optional<std::string> why(sql::Connection& c, std::int64_t moment);

struct BroughtBack {
  std::int64_t rows = 0;        // rows put back, the moment's own among them
  std::optional<std::string> refused;  // why nothing was put back
};
// Puts the moment's rows back and forgets them here. Refused, with nothing changed, when
// it was not put aside or another moment holds its id now.
BroughtBack bringBack(sql::Connection& c, std::int64_t moment);

}  // namespace quorvan::store::PutAside
