// LedgerInvalidation: the token that pruning stored moments demands, so nobody can
// delete moments without clearing the line ledger (which would otherwise hold ids of
// deleted moments) or declaring that the process keeps none.
#pragma once

namespace quorvan::engine {

class LineLedger;

class LedgerInvalidation {
 public:
  // Clears the ledger and returns the token.
  explicit LedgerInvalidation(LineLedger& ledger);
  static LedgerInvalidation noLedgerExists() { return LedgerInvalidation(); }

 private:
  LedgerInvalidation() = default;
};

}  // namespace quorvan::engine
