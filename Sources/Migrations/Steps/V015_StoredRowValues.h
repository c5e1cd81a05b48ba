// V015_StoredRowValues: reads the values the note, chapter, transcript and mod-run
// readers need by what they hold, as V016 does for moments, so that a store the floor
// calls green is one every reader reads whole.
//
// - Notes: a creation time written as a number in text or an ISO 8601 time becomes its
//   instant; one with no reading (a word, a BLOB) takes the note's edit time, else the
//   time of the note written just before it (or just after), else the migration's
//   clock: the memory is kept, its time counted as guessed. An edit time with no
//   reading is cleared (the note reads as never edited), counted.
// - Chapters: a start or end with no reading takes the chapter out, with its member,
//   link, subject and recheck rows (chapters are derived from the moments, which stay);
//   a `sealed` flag held as a word is read as a number, "true" or "yes" (else unsealed,
//   so the distiller redraws it); a kind that is neither "work" nor "meeting" becomes
//   "work". Each counted.
// - Transcript lines: a line without text is dropped with its side rows, counted.
// - Mod runs (`mod_run`, or `app_run` before the rename): a start or end time with no
//   finite reading takes the other one; a run with neither is dropped; an exit code that
//   is not a whole number is read from its digits or cleared. Each counted.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V015_StoredRowValues {
  static constexpr const char* id = "V015_StoredRowValues";
  static constexpr int order = 15;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "read note and chapter times and flags, transcript texts and mod-run times by what they hold; mend or count";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
