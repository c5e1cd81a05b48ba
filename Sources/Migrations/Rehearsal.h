// Rehearsal: the standing floor, the migrator's acceptance check of a store. It opens
// the store as the product does (which runs the schema ladder, so it may write), asks a
// fixed series of questions that must hold for any correctly migrated store, and audits
// the ledger. It never throws: every error becomes a failed check. One thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Migrations/Step.h"

namespace quorvan::migrations {

class Rehearsal {
 public:
  struct Check {
    std::string leg, name;
    bool ok = false;
    std::string detail;
  };
  struct FloorResult {
    std::vector<Check> checks;
    bool green() const;
    std::vector<Check> failures() const;
  };

  static FloorResult standingFloor(const std::string& path, const std::vector<AnyStep>& roster,
                                   const std::optional<std::string>& passphrase);
  static std::string printedFloor(const FloorResult& result);
};

}  // namespace quorvan::migrations
