// V020_LinesWithoutMeeting: takes out of the transcript corpus the lines an old build
// banked without a meeting key, a time or a stream (the full-text table took any value),
// and the title rows keyed by nothing. No meeting, per-meeting index or erasure can name
// such a line, and a NULL key turns every per-meeting set test of the later steps
// unknown, so the meeting view and its index could never be built over the store. Each
// line is counted in the receipt under its reason; the backup taken before the run still
// holds it.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V020_LinesWithoutMeeting {
  static constexpr const char* id = "V020_LinesWithoutMeeting";
  static constexpr int order = 20;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "drop the transcript lines no meeting, time or stream names, and title rows keyed by nothing, counted";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
