// IdLedger: the durable word on the highest id of one kind (memories, moments) that the
// stores of one data folder may have handed out, kept where a restored backup, a lost
// folder or a crash cannot take it back. The one who hands an id out asks the ledger to
// cover it first; the ledger writes ahead in blocks, as sequence generators do, so that
// most ids cost nothing and a store started again above `handedOut()` can only skip
// ids, never give one out twice (an agent that holds "m:7" for one memory must never
// reach another through it). Implementations are thread-safe.
#pragma once

#include <cstdint>

namespace quorvan::engine {

class IdLedger {
 public:
  virtual ~IdLedger() = default;
  // The highest id the record covers; 0 when it covers none.
  virtual std::int64_t handedOut() = 0;
  // Returns once `id` is durably covered. Throws (a quorvan::Error with the cause) when
  // the record cannot be written: the id must not be handed out then.
  virtual void cover(std::int64_t id) = 0;
};

}  // namespace quorvan::engine
