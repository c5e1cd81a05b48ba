// RuleColumns: how one stored capture-rule row is read so that the rules fail closed
// row by row. A rule whose pattern reads is enforced whatever its other columns hold:
// an `enabled`, kind or tier that is not a known value reads at its strictest (on,
// never record, and a kind that matches the pattern everywhere a rule can); known
// values read without regard to case. A row whose pattern does not read (not text, not
// UTF-8, holding a NUL, blank) cannot be enforced and is answered as unreadable, which
// holds capture until the user removes it. Pure functions; used by the store's read.
#pragma once

#include <optional>
#include <string>

#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanSQL/Row.h"

namespace quorvan::store::RuleColumns {

// The row as enforced; throws sql::RowDecodingError naming the column ("value" or
// "id") when the pattern or the id does not read.
engine::RuleRow read(const sql::Row& row);

// The pieces, for tests and for the read above.
std::optional<std::string> pattern(const sql::Value& v);
std::string kind(const sql::Value& v);    // a known kind, or "" (not known: strictest)
std::string tier(const sql::Value& v);    // "usageOnly" or "never"
std::string origin(const sql::Value& v);  // "shipped" or "user"
bool enabled(const sql::Value& v);

}  // namespace quorvan::store::RuleColumns
