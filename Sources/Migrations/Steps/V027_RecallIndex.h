// V027_RecallIndex: moves keyword recall onto the three FTS5 tier tables, rebuilding them
// from the store's own rows (moment titles, moment slices, memory texts), and drops the
// ten tables of the older home-grown scoring index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V027_RecallIndex {
  static constexpr const char* id = "V027_RecallIndex";
  static constexpr int order = 27;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "fill the three FTS5 recall tables from the store's own rows and drop the ten term_* tables";

  // Nothing when the index holds exactly what the moment contributes, else what differs.
  static std::optional<std::string> mismatch(sql::Connection& db, std::int64_t moment);

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
