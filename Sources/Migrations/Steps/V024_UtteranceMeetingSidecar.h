// V024_UtteranceMeetingSidecar: rebuilds `utterance_meeting`, the per-meeting index of the
// transcript corpus (one ordinary row per utterance: meeting, time, stream, speaker and the
// utterance's row id), so per-meeting questions read an indexed table, not the full-text one.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V024_UtteranceMeetingSidecar {
  static constexpr const char* id = "V024_UtteranceMeetingSidecar";
  static constexpr int order = 24;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "backfill `utterance_meeting` from the transcript corpus — the per-meeting index";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
