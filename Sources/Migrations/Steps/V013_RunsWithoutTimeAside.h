// V013_RunsWithoutTimeAside: a mod run neither of whose ends reads as a time (both the
// largest 64-bit number, a word, NULL) is no run any reader can place, but it is the
// user's record: it is moved whole into `put_aside` (source "mod_run", its row id as the
// key, every column as JSON, a BLOB as its hex), where health names it, instead of
// being dropped by the step that mends run times. Runs before that step, so what it
// leaves is only runs with at least one end to read; on a store that step has already
// mended, no such run is left and the step adopts.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V013_RunsWithoutTimeAside {
  static constexpr const char* id = "V013_RunsWithoutTimeAside";
  static constexpr int order = 13;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "keep mod runs whose start and end are both no time in put_aside, named by health, instead of dropping them";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
