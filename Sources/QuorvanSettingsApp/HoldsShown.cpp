#include "QuorvanSettingsApp/HoldsShown.h"

#include "QuorvanKit/HoldWords.h"
#include "QuorvanKit/MenuHealth.h"
#include "QuorvanWire/ClientProfile.h"

namespace quorvan::settings {

HoldsShown HoldsShown::of(const wire::GatewayResponse& health) {
  HoldsShown out;
  const auto* text = health.as<wire::reply::Text>();
  if (!text) return out;
  if (const auto paused = kit::MenuHealth::decide(health, std::nullopt, wire::ClientProfile::production).pause())
    out.pause = kit::HoldWords::pausedTitle(paused->resumesAt);
  out.keptOut = kit::HoldWords::keptOutToday(text->value);
  return out;
}

}  // namespace quorvan::settings
