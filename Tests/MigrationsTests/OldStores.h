// Stores the migration tests build for themselves: plain or keyed database files with
// the shape of a given schema era, filled with a few realistic rows, and the helpers that
// look at a file without changing it (a digest of its bytes, a row count).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::sql {
class DatabaseQueue;
}

namespace quorvan::testing {

// A database file opened for writing (keyed when a passphrase is given).
std::shared_ptr<sql::DatabaseQueue> openStore(const std::string& path, const std::optional<std::string>& passphrase);
// A store with the product's current schema (the real product open), some moments,
// chapters and meeting lines.
void makeCurrentStore(const std::string& path, const std::optional<std::string>& passphrase);
// SHA-256 of a file's bytes, "" when it cannot be read.
std::string fileDigest(const std::string& path);
// One finished run of the built quorvan-migrator: its exit status (128 + the signal when
// a signal ended it) and what it wrote on each stream.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};
// Runs the program with `args`, `input` on its standard input (none: /dev/null); the
// streams pass through files in `scratch`.
ProgramRun runMigrator(const std::filesystem::path& scratch, const std::vector<std::string>& args,
                       const std::optional<std::string>& input);

std::int64_t countRows(const std::string& path, const std::optional<std::string>& passphrase, const std::string& table);

// Overwrites the head and first cells of one leaf page of `object` (a table or an index)
// on disk, 200 bytes, as a bad sector would, once the store's log is folded in: the
// second leaf by page number, or with `firstInTree` the leaf of its lowest keys (one a
// running daemon does not write again). The page's number; 0 when it has no such leaf.
// Written beside a daemon's own writes: the fold is tried again while it holds the lock.
std::int64_t damageALeaf(const std::string& path, const std::optional<std::string>& passphrase,
                         const std::string& object, bool firstInTree = false);

// Returns once the wall clock has turned to a later second than when it was called: the
// migrator names its backups by the second, so a run started after this never reuses
// the name of one started before.
void waitForTheNextSecond();

}  // namespace quorvan::testing
