// TextIndexRepair: finds the store's full-text tables whose own tables are damaged (a
// shadow table gone: `moment_text_docsize`, `note_fts_data`; or, when asked to look
// deeper, one that fails FTS5's own integrity check) and rebuilds each from the rows it
// indexes, so nothing is lost: a table that keeps its text is laid out afresh and
// given back every stored row; a recall tier is refilled from the moments and notes it
// indexes. A table whose stored rows are themselves gone (its `_content`, or the index
// of a table that keeps no text) is laid out afresh and empty, so that new rows are
// kept again, and what was lost is named.
//
// Functions over the caller's open connection, inside the caller's write transaction;
// no state. Called when the store opens, and again when a write or a read failed with an
// error that reads as a damaged index.
#pragma once

#include <string>
#include <vector>

#include "QuorvanSQL/Connection.h"

namespace quorvan::store::TextIndexRepair {

struct Mended {
  std::vector<std::string> rebuilt;  // "moment_text (60 rows)", "note_fts (from 7 notes)"
  std::vector<std::string> unmendable;  // "reel_text: its stored rows are gone"
  // The tables laid out afresh and empty, the text they indexed gone: "moment_text"
  std::vector<std::string> lost;
  bool any() const { return !rebuilt.empty() || !unmendable.empty() || !lost.empty(); }
  // What cannot be given back, unmendable and lost together, for health.
  std::vector<std::string> losses() const;
  std::string said() const;
};

// The damaged full-text tables, each with what is wrong. `deep` also runs FTS5's
// integrity check on every table (it reads each whole: only after an error), which is
// a write: in a write transaction only.
std::vector<std::pair<std::string, std::string>> damaged(sql::Connection& c, bool deep = false);
// `ownTextOnly`: only the tables that keep their own text, which need no other table of
// the store to be rebuilt (the store's open mends them before anything reads them).
Mended mend(sql::Connection& c, bool deep = false, bool ownTextOnly = false);

}  // namespace quorvan::store::TextIndexRepair
