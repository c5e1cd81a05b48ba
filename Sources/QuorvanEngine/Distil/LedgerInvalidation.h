#pragma once

namespace quorvan::engine {

class LedgerInvalidation {
 public:
  static LedgerInvalidation noLedgerExists() { return LedgerInvalidation(); }

 private:
  LedgerInvalidation() = default;
};

}  // namespace quorvan::engine
