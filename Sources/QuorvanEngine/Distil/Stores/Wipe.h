// Wipe: after the store itself has been wiped, the engine's in-memory mirrors of what
// it learned (ticket prefixes, repository aliases, person bindings) would still hold
// the wiped data; learnedStores empties them. No lock is taken: the caller owns all three.
#pragma once

#include "QuorvanEngine/Distil/Stores/LearnedCaches.h"
#include "QuorvanEngine/Refs/PersonResolver.h"
#include "QuorvanEngine/Refs/Tickets.h"

namespace quorvan::engine::Wipe {

inline void learnedStores(TicketRegistry& registry, AliasMap& aliases, BindingBook& book) {
  registry.wipe();
  aliases.wipe();
  book.wipe();
}

}  // namespace quorvan::engine::Wipe
