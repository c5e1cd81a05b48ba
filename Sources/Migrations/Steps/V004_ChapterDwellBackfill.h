// V004_ChapterDwellBackfill: freezes each sealed chapter's dwell as the sum of its member
// moments' attended dwell, for the sealed chapters that carry none yet.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V004_ChapterDwellBackfill {
  static constexpr const char* id = "V004_ChapterDwellBackfill";
  static constexpr int order = 4;
  static constexpr std::optional<int> legacyUserVersionHint = 4;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "freeze each sealed chapter's dwell as the SUM of its members";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
