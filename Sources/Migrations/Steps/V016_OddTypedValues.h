// V016_OddTypedValues: reads every value the later steps read by what it holds, not by
// its column's declared type. SQLite keeps what it is given: an old build's REAL column
// could hold a text, and a full-text table's column any type at all, and one such value
// made a later step fail on every launch. A value with a clear reading is rewritten as
// it: a number in a text column becomes its text, a number written as text becomes the
// number, an ISO 8601 time text becomes its instant (UTC where it names no zone). A
// value with none is dropped, with the row it cannot stand without (a moment or a
// transcript line without a readable time, a line whose stream is a number), and each is
// counted in the receipt; the backup taken before the run still holds it.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V016_OddTypedValues {
  static constexpr const char* id = "V016_OddTypedValues";
  static constexpr int order = 16;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "read old values by what they hold: convert the ones with a clear reading, drop the rest, counted";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
