// V018_TitlesWithoutText: takes out of the old `meeting_title` table the rows that carry
// no title (the old table took NULL). Such a row names nothing a reader can show, and the
// rename into `meeting` counts every old row as a title it must keep, so one of them
// would fail that step's check on every launch and strand the whole store. Each row is
// counted in the receipt; the backup taken before the run still holds it.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V018_TitlesWithoutText {
  static constexpr const char* id = "V018_TitlesWithoutText";
  static constexpr int order = 18;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary = "drop the old title rows that carry no title, counted";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
