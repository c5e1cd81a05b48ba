// V003_ValuesAsStored: reads every stored value the way this build reads it, and mends
// what an old build left that no reader could use, before any later step reads it.
//
// - Text: every text column of every table (and every column of a full-text table)
//   must hold UTF-8. A byte that is not part of a UTF-8 character is read as the
//   Latin-1 character it is (legacy X11 titles carry them, 'José' as 4a 6f 73 e9); a
//   BLOB in a text column is read as its text (UTF-8 where its bytes are, Latin-1
//   where they are not).
// - The moment's numbers (its dwells and flags) held as text: a number written as text
//   becomes the number; a text that is none becomes 0 (no dwell), counted. A dwell
//   outside any day (negative, or more than a day's seconds: sums of them overflow)
//   becomes 0, counted.
// - Times: a moment's time must fall within the years this product can have seen,
//   fixed bounds (2000 to 2200), never the migrating machine's clock, which can be
//   behind at login. A time stamped in milliseconds, microseconds or nanoseconds is
//   read in seconds when that lands within them; any other (an infinite or absurd
//   number) is put aside with the rows hanging off it, into `put_aside` (each row as
//   JSON), counted, so later steps that reach back from the newest time reach from a
//   real one and nothing is deleted. Moments dated after this computer's clock are
//   kept and counted, with how far the newest runs ahead of it.
// - Keys: a chapter or an agent session without an id is dropped (with the chapter's
//   member rows), counted.
//
// The backup taken before the run still holds every value as it was.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V003_ValuesAsStored {
  static constexpr const char* id = "V003_ValuesAsStored";
  static constexpr int order = 3;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "mend values no reader can use: text as UTF-8, numbers held as text, times and dwells outside any day, "
      "rows without their id; counted";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
