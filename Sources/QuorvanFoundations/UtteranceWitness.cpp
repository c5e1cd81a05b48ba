#include "QuorvanFoundations/UtteranceWitness.h"

#include "QuorvanFoundations/Sha256.h"

namespace quorvan::engine {

std::string UtteranceWitness::of(std::string_view text) { return sha256Hex(text); }

}  // namespace quorvan::engine
