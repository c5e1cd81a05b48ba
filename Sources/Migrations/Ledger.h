// Ledger: the store's own record of the migration steps it has absorbed, the table
// `migration` (one row per step id, written in the same transaction as the step). Every
// plan audits it against the compiled roster first; the standing floor lists its
// inconsistencies. All operations run on a connection the caller holds, inside whatever
// transaction it holds.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Migrations/Step.h"
#include "QuorvanFoundations/Error.h"

namespace quorvan::migrations {

class Ledger {
 public:
  static constexpr const char* table = "migration";
  static constexpr const char* ddl =
      "CREATE TABLE IF NOT EXISTS migration (\n  id          TEXT    NOT NULL PRIMARY KEY,\n  applied_at  REAL    NOT "
      "NULL,\n  duration_ms INTEGER NOT NULL,\n  checksum    TEXT    NOT NULL) WITHOUT ROWID";
  static constexpr const char* insertSQL =
      "INSERT INTO migration (id, applied_at, duration_ms, checksum) VALUES (?, ?, ?, ?)";

  struct Entry {
    std::string id;
    double appliedAt = 0;
    std::int64_t durationMs = 0;
    std::string checksum;
    std::string appliedAtISO() const;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  class Fault : public quorvan::Error {
   public:
    struct UnknownRows {
      std::vector<std::string> ids;
    };
    struct ChecksumMismatch {
      std::string step, recorded, compiled;
    };
    using Case = std::variant<UnknownRows, ChecksumMismatch>;
    explicit Fault(Case c);
    const Case& kind() const { return case_; }

   private:
    Case case_;
  };

  static void install(sql::Connection& db);
  static bool isInstalled(sql::Connection& db);
  static std::vector<Entry> entries(sql::Connection& db);
  static void record(sql::Connection& db, const std::string& id, std::int64_t durationMs, const std::string& checksum,
                     double at);
  static void audit(sql::Connection& db, const std::vector<AnyStep>& roster);
  static std::vector<std::string> inconsistencies(sql::Connection& db, const std::vector<AnyStep>& roster);
};

}  // namespace quorvan::migrations
