// NoteIndexTotals: what the note-index heal chore needs of a store that keeps the
// notes' full-text index (the encrypted store does; the in-memory store does not).
//
// noteIndexDrift() senses: nothing when FTS5's recorded totals agree with the rows
// the index holds (or cannot be read), else a drift report. healNoteIndex() rebuilds
// the index from the notes in one transaction and proves the rebuild against the
// totals FTS5 then records; a rebuild it cannot prove is rolled back and thrown.
// mendTextIndexes() rebuilds what is damaged, after a store lane failed as if it were,
// or once textIndexDamage() finds a table of an index gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::engine {

// What a mend of the store's text indexes did, in words: each empty when nothing of it.
struct TextIndexMend {
  std::string rebuilt;     // "rebuilt the damaged text index moment_text (…)"
  std::string unmendable;  // "moment_text cannot be rebuilt: its table moment_text_content is gone, …"
  std::string said() const { return rebuilt.empty() ? unmendable : unmendable.empty() ? rebuilt : rebuilt + "; " + unmendable; }
};

struct NoteIndexDrift {
  std::int64_t recorded = 0;       // rows in FTS5's totals record
  std::int64_t tokens = 0;         // tokens in that record
  std::int64_t held = 0;           // rows the index really holds
  std::int64_t rowsWritten = 0;    // rows the heal wrote (0 for a sense)
  std::int64_t tokensWritten = 0;  // tokens the heal wrote (0 for a sense)
  double ms = 0;                   // how long the sense or heal took

  // "the record claimed R row(s) / T token(s), the index held H — rewrote W row(s) /
  // K token(s) in M ms", M rounded half away from zero.
  std::string description() const;
  friend bool operator==(const NoteIndexDrift&, const NoteIndexDrift&) = default;
};

class NoteIndexTotals {
 public:
  virtual ~NoteIndexTotals() = default;
  virtual std::optional<NoteIndexDrift> noteIndexDrift() = 0;
  virtual NoteIndexDrift healNoteIndex() = 0;
  // Rebuilds every full-text table of the store that is damaged (a table of its own
  // gone, or failing its integrity check) from the rows it indexes; what it rebuilt and
  // what it could not, in words, both empty when nothing was damaged. A store without
  // such tables has nothing to mend.
  virtual TextIndexMend mendTextIndexes() { return {}; }
  // Works off, for about `budgetSeconds` and at most `rowsAtMost` rows (0: no such
  // bound), the re-index of rows an older build indexed with an older reading, a small
  // batch a transaction so that reads and writes go on between them; true while more is
  // owed. A store without such rows owes none.
  virtual bool reindexOlderRows(double budgetSeconds, std::int64_t rowsAtMost) {
    (void)budgetSeconds;
    (void)rowsAtMost;
    return false;
  }
  // The full-text tables of the store (every one its schema holds) that miss a table of
  // their own, in words ("entity_name: its table entity_name_config is gone"); none
  // while each is whole. A look at the schema alone, cheap enough for every health
  // answer; never throws (a store that cannot be asked says so: a look not taken is
  // never an answer of "whole").
  virtual std::optional<std::string> textIndexDamage() { return std::nullopt; }
  // One small step (about `budgetSeconds`) of the background look at the stored rows:
  // every page of every table and every full-text index's content, a round at a time, a
  // round begun no sooner than `roundEverySeconds` after the last; a damaged index is
  // rebuilt from its rows. A store without one does nothing.
  virtual void lookAtRows(double budgetSeconds, double roundEverySeconds) {
    (void)budgetSeconds;
    (void)roundEverySeconds;
  }
  // What that look found damaged and not mended since, in words; none while whole.
  virtual std::optional<std::string> rowDamage() { return std::nullopt; }
};

}  // namespace quorvan::engine
