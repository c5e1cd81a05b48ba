#include "QuorvanEngineStore/LegacyVecSweep.h"

namespace quorvan::store {

bool LegacyVecSweep::present(sql::Connection& db) {
  return db.scalar<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'moment_vec')")
      .value_or(false);
}

bool LegacyVecSweep::clear(sql::Connection& db, std::int64_t ref) {
  if (!present(db)) return false;
  const auto n = db.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_vec WHERE ref = ?", {ref}).value_or(0);
  db.execute("DELETE FROM moment_vec WHERE ref = ?", {ref});
  return n > 0;
}

std::int64_t LegacyVecSweep::reArmedRefsHoldingLegacyRanges(sql::Connection& db) {
  if (!present(db)) return 0;
  return db
      .scalar<std::int64_t>(
          "SELECT COUNT(DISTINCT v.ref) FROM moment_vec v\n JOIN mined_title mt ON mt.ref = 'm:' || v.ref\n"
          " WHERE mt.rearm = 1")
      .value_or(0);
}

}  // namespace quorvan::store
