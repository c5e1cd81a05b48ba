// The table of cases every agent-session registry must pass (in memory and in the
// truth database). Each case gets a fresh, empty registry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QuorvanEngine/Notes/SessionStore.h"

namespace quorvan::testing {

struct SessionStoreTraits {
  // The truth-database registry gives a pinned row ("unknown" harness) the harness of
  // its first sighting; the in-memory one keeps "unknown".
  bool sightingNamesPinnedHarness = false;
};

void runSessionContract(const std::function<std::shared_ptr<engine::SessionStore>()>& make, const SessionStoreTraits& traits);

}  // namespace quorvan::testing
