// V022_RecleanHeal: re-cleans every stripped `moment_clean` row with the clustered chrome
// stripper, judging each moment against its own app's furniture in its own six-hour era.
// Where the clean text moves, everything cut from the old text is invalidated: the
// moment's slices and legacy geometry rows go and its mined title is re-armed.
#pragma once

#include <cstdint>
#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V022_RecleanHeal {
  static constexpr const char* id = "V022_RecleanHeal";
  static constexpr int order = 22;
  static constexpr std::optional<int> legacyUserVersionHint = 22;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "re-clean every stripped `moment_clean` row through the clustered stripper, era by era";

  static constexpr std::int64_t eraBucketSeconds = 21600;
  static constexpr std::int64_t adoptionSampleSize = 150;
  static constexpr std::int64_t verifySampleSize = 400;

  // The end of the UTC-aligned six-hour bucket holding `at`.
  static std::int64_t eraEnd(double at);

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
