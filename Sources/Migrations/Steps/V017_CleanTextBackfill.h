// V017_CleanTextBackfill: rebuilds `moment_clean` from scratch as a plain table holding
// one cleaned text per closed moment with raw text (the app's recurring window chrome
// stripped once the app has enough recent history, the raw text verbatim otherwise), and
// removes the abandoned first moment index (`moment_vec_fts` and its triggers).
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V017_CleanTextBackfill {
  static constexpr const char* id = "V017_CleanTextBackfill";
  static constexpr int order = 17;
  static constexpr std::optional<int> legacyUserVersionHint = 17;
  static const char* const sourceChecksum;
  static constexpr const char* summary = "freeze one cleaned text per moment in `moment_clean`";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
