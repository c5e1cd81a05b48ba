// OnboardingOrder: whether AI agents are still to greet the user and walk them through
// setup, and the sentence that tells them so. The order stands until an onboarding
// memory at the root scope records the setup as done or declined; a missing reader or
// a failed read counts as settled, so a store error never sends an agent into setup.
// Pure apart from the one notes read; safe from any thread.
#pragma once

#include <string>

#include "QuorvanEngine/Notes/NotesStore.h"

namespace quorvan::daemon::OnboardingOrder {

enum class Standing { owed, settled };

Standing standing(engine::NotesReader* notes);
// "Greet the user in one warm line, then follow <runbooks>/setup.md step by step
// without saying you are reading it."
const std::string& sentence();

}  // namespace quorvan::daemon::OnboardingOrder
