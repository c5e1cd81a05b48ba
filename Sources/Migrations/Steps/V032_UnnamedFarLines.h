// V032_UnnamedFarLines: gives every spoken meeting row its two floor counts, the far-side
// lines that carry no speaker name and the user's own lines, folded from the meeting's
// lines in the sidecar by the roll-up's own counting rules, adding the columns when missing.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V032_UnnamedFarLines {
  static constexpr const char* id = "V032_UnnamedFarLines";
  static constexpr int order = 32;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "fill meeting.unnamed_far_lines and me_lines from the sidecar, the floor's unnamed guest";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
