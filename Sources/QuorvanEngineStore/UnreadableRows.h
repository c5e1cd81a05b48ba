// UnreadableRows: the stored rows a read met but could not read as their types (a
// number column holding text, JSON that does not parse, a NULL where a value belongs).
// Such a row is left out of the answer that met it, never served half-read, and never
// stops the read; each is noted here once, by table and id, so health can say how many
// there are. A store this build writes never holds one (text is checked at the door);
// they come from old stores a migration could not mend.
//
// The ledger is bounded: it keeps at most `kept` distinct rows and, past that, counts
// only (the count then says "at least"). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::store {

struct UnreadableRows {
  static constexpr std::size_t kept = 4096;
  // Notes one row ("moment:42"); a row noted before is not counted again.
  static void note(const std::string& row, const std::string& why);
  // How many distinct rows were noted; `full` when the ledger stopped telling them apart.
  struct Count {
    std::int64_t rows = 0;
    bool full = false;
    std::string lastRow;  // the last row noted, and why it could not be read
    std::string lastWhy;
  };
  static Count count();
  // After a read of a whole table (every row of `table` read, `unreadable` its rows that
  // did not read, each as "name: why" or the name alone): the rows of that table noted
  // before that are no longer among them are forgotten, so a row mended or removed
  // leaves health at once, not at the next restart.
  static void settleTable(const std::string& table, const std::vector<std::string>& unreadable);
  // Notes one stored value that did not read where its row is still shown, from what
  // stands in for it (a meeting's attendees taken from the names its lines carry):
  // counted apart from the rows left out, once per row ("meeting:zoom:1 attendees").
  static void noteStandIn(const std::string& value, const std::string& why);
  static std::int64_t standIns();
  // The sentence health adds while rows are skipped or values stood in for, or empty
  // when there are none.
  static std::string sentence();
  // Forgets every note (the store was replaced, or a test starts afresh).
  static void forget();
};

}  // namespace quorvan::store
