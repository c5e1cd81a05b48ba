// StoreSalvage: a store whose pages are damaged (a page of rows or of an index that
// no longer reads: "database disk image is malformed") is never left down for good.
// Every row that can still be read is brought into a fresh store with SQLite's own
// recovery (sqlite3_recover, page by page, past what is damaged), the fresh store takes
// the store's name, the damaged file is kept beside it untouched, and what was lost is
// named table by table. The words are kept beside the store too (`notePath`), so health
// names the loss in every process that opens the store, until the damaged file is
// removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::sql {
class Connection;
}

namespace quorvan::store {

struct SalvagedTable {
  std::string table;
  std::int64_t kept = 0;                   // rows the fresh store holds
  std::optional<std::int64_t> before;      // rows the damaged file held, when it could count them
  std::optional<std::int64_t> missingIds;  // integer ids missing among those kept, when it could not
  bool damaged = false;                    // the damaged file could not read this table whole
};

struct Salvaged {
  std::string store;        // the store's file (now the fresh one)
  std::string damagedFile;  // the damaged file, kept beside it
  std::string damage;       // what the page check of the damaged file said (its first lines)
  std::vector<SalvagedTable> tables;
  std::int64_t statementsRefused = 0;  // recovered rows the fresh store would not take
  // The store's list of tables (its first page, or a page of the list) did not read:
  // its tables were re-created from the rows found, and how many rows each had before
  // cannot be counted.
  bool listLost = false;
  std::int64_t placed = 0;  // rows put back in their tables from those of no known table
  // What stays in lost_and_found: rows of tables (with row ids), and entries of indexes
  // or of tables without row ids, whose trees could not be told.
  std::int64_t apartRows = 0, apartEntries = 0;
  // "every readable row was brought into a fresh store; lost: moment 8 row(s), …; the
  // damaged file is kept at …"
  std::string said() const;
  // What health says while the damaged file stays beside the store, in a person's
  // words: what was kept of the memories and moments, what was lost (the tables of the
  // stored rows; indexes are rebuilt from them), where the damaged file is.
  std::string briefly() const;
  // Only the losses, in words ("moment: 8 row(s) lost"), none when nothing was lost.
  std::string losses() const;
};

struct StoreSalvage {
  // The engine's words for a page that does not read (SQLITE_CORRUPT, SQLITE_NOTADB
  // past the header), as an error's text holds them.
  static bool readsAsDamage(const std::string& engineText);
  // Whether an open of the store at `path` that failed with `engineText` owes a salvage:
  // a page that does not read, or a first page that does not read while the file's
  // other pages verify under the key (which a wrong key's refusal, in the same words,
  // never does).
  static bool owed(const std::string& engineText, const std::string& path,
                   const std::optional<std::string>& passphrase);
  // The page check of the whole file (PRAGMA quick_check): its first lines when any
  // page or row does not read, none when the file is whole. Throws what the engine
  // throws when the check cannot run at all.
  static std::optional<std::string> damage(sql::Connection& db);
  // Brings every readable row of the store at `path` into a fresh store and swaps it in
  // (see above). Nothing else may hold the store. Throws, leaving the store as it was,
  // when the recovery or the swap cannot be done.
  static Salvaged salvage(const std::string& path, const std::optional<std::string>& passphrase);
  // The salvage itself, its fresh store written at `fresh` first.
  static Salvaged salvageInto(const std::string& path, const std::string& fresh,
                              const std::optional<std::string>& passphrase);
  // The page check of the whole store, then the salvage when it finds damage; none for a
  // whole store. A store that will not even open for the check throws.
  static std::optional<Salvaged> salvageIfDamaged(const std::string& path, const std::optional<std::string>& passphrase);
  // A table's or an index's name as an SQL identifier: in double quotes, inner quotes
  // doubled.
  static std::string quotedName(const std::string& name);
  // Where the words of the last salvage are kept beside the store.
  static std::string notePath(const std::string& path);
  // Whether `file` is one a salvage keeps beside the store (the damaged file, its log,
  // the words): never removed by a later open's clean-up, whatever that open met.
  static bool keptBySalvage(const std::string& file);
  // The words of a salvage whose damaged file is still beside the store; none else.
  static std::optional<std::string> standing(const std::string& path);
};

}  // namespace quorvan::store
