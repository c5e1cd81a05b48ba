#include "QuorvanWire/ShutdownReason.h"

namespace quorvan::wire {

std::optional<ShutdownReason> ShutdownReasons::read(std::string_view word) {
  return json::fromRawText<ShutdownReason>(word);
}

std::string_view ShutdownReasons::word(ShutdownReason reason) { return json::rawText(reason); }

}  // namespace quorvan::wire
