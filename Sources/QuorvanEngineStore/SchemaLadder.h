// SchemaLadder: the one fixed sequence of statements that brings any truth database
// the migrator has already brought forward up to the shape this build reads and
// writes, and stamps it with user_version 26.
//
// Every table and index is created IF NOT EXISTS; older tables gain missing columns
// (tested by name only), two old columns are renamed, two full-text tables whose
// old shape cannot be altered are rebuilt empty, and recall tiers built with the
// earlier ASCII-only words are rebuilt from the rows they index. It never reads user_version: it runs
// whole at every open and is a no-op on a current store. Five checks refuse a store
// that still owes a data migration, by throwing SchemaMigrationError.
//
// run() must be called inside the caller's write transaction: a refusal or any failing
// statement throws, and the caller's rollback leaves the file exactly as it was.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "QuorvanFoundations/Error.h"

namespace quorvan::sql {
class Connection;
}

namespace quorvan::store {

// The refusals of the schema ladder; what() is the fixed explanatory sentence.
class SchemaMigrationError : public quorvan::Error {
 public:
  struct MigrationOwed {
    std::int64_t candidates = 0;
    std::int64_t cleanRows = 0;
    friend bool operator==(const MigrationOwed&, const MigrationOwed&) = default;
  };
  struct MomentCleanStillVirtual {
    friend bool operator==(const MomentCleanStillVirtual&, const MomentCleanStillVirtual&) = default;
  };
  struct MomentCleanMigrationInterrupted {
    friend bool operator==(const MomentCleanMigrationInterrupted&, const MomentCleanMigrationInterrupted&) = default;
  };
  struct MeetingTitleNotMigrated {
    friend bool operator==(const MeetingTitleNotMigrated&, const MeetingTitleNotMigrated&) = default;
  };
  struct MeetingSidecarNotBackfilled {
    friend bool operator==(const MeetingSidecarNotBackfilled&, const MeetingSidecarNotBackfilled&) = default;
  };
  using Case = std::variant<MigrationOwed, MomentCleanStillVirtual, MomentCleanMigrationInterrupted,
                            MeetingTitleNotMigrated, MeetingSidecarNotBackfilled>;

  explicit SchemaMigrationError(Case c);
  const Case& kind() const { return case_; }
  static std::string describe(const Case& c);

  friend bool operator==(const SchemaMigrationError& a, const SchemaMigrationError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

// Store facts that migrations and the ladder consult.
struct MigrationEvidence {
  static constexpr std::int64_t emptyTableFloor = 500;
  static constexpr double choreReachSeconds = 604800.0;

  struct CleanTextCoverage {
    std::int64_t candidates = 0;                 // closed moments carrying raw screen text
    std::int64_t uncovered = 0;                  // those without a clean-text row
    std::int64_t uncoveredBeyondChoreReach = 0;  // uncovered ones older than the newest moment minus a week
    std::int64_t rows = 0;                       // rows of moment_clean

    bool isEmptyTableWithHistory() const { return rows == 0 && candidates >= emptyTableFloor; }
    bool isComplete() const { return uncovered == 0; }
    bool isCompleteWithinChoreReach() const { return uncoveredBeyondChoreReach == 0; }
    std::string printed() const;
    friend bool operator==(const CleanTextCoverage&, const CleanTextCoverage&) = default;
  };

  // Reads only, inside whatever transaction the caller holds.
  static CleanTextCoverage cleanTextCoverage(sql::Connection& db);
};

struct SchemaLadder {
  // 26: the recall tiers hold Unicode search words (25 and earlier: ASCII-only words).
  static constexpr std::int64_t userVersion = 26;
  // Runs the whole ladder on `db`, which must be inside a write transaction.
  static void run(sql::Connection& db);
  // The recall index's tables: per tier a contentless FTS5 table and its vocabulary
  // twin, then `fingerprint`.
  static void createRecallTables(sql::Connection& db);
  // Rebuilds every recall tier whose table still holds the earlier ASCII-only words,
  // from the notes and moments it indexes.
  static void rewordRecallTiers(sql::Connection& db);
};

}  // namespace quorvan::store
