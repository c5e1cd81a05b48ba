// V025_FlightRecorderOut: takes the meeting flight recorder's lab tables (ax_snapshot,
// meeting_event) out of the store. Banked rows are never deleted: this build cannot write
// the lab archive, so the step drops the tables only when they are empty and otherwise
// stops the run with a verify failure, leaving the store as it was.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V025_FlightRecorderOut {
  static constexpr const char* id = "V025_FlightRecorderOut";
  static constexpr int order = 25;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "move the flight recorder's tapes to the lab archive and drop `ax_snapshot` + `meeting_event`";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
