// LegacyVecSweep: clears rows of `moment_vec`, a table that older stores still carry
// (the ladder never creates it and leaves it where it is). Works on any open
// connection, inside the caller's transaction; stateless.
#pragma once

#include <cstdint>

#include "QuorvanSQL/Connection.h"

namespace quorvan::store {

struct LegacyVecSweep {
  static bool present(sql::Connection& db);
  // Deletes the moment's rows; true when there were any. Touches nothing without the table.
  static bool clear(sql::Connection& db, std::int64_t ref);
  // Moments whose mined title is re-armed and that still hold legacy rows.
  static std::int64_t reArmedRefsHoldingLegacyRanges(sql::Connection& db);
};

}  // namespace quorvan::store
