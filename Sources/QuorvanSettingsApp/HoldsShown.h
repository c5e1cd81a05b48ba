// HoldsShown: what a settings pane says of the holds the user chose, read from the
// daemon's health: the pause or Stop while it holds (whatever else health ranks first:
// setup unfinished, a grant missing, a rule that cannot be read), and today's counts
// of the agents' lines kept out, by hold. General and Recording Control both show it.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanWire/ContractReplies.h"

namespace quorvan::settings {

struct HoldsShown {
  // "Paused until 9:15 AM — nothing is recorded, your agents' lines included"; none
  // while recording, or when health could not be read.
  std::optional<std::string> pause;
  // "3 agent lines written while paused were not kept today", in health's words.
  std::vector<std::string> keptOut;
  bool operator==(const HoldsShown&) const = default;

  // From a health answer; nothing from a failure or an answer of another kind.
  static HoldsShown of(const wire::GatewayResponse& health);
};

}  // namespace quorvan::settings
