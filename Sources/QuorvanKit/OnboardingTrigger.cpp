#include "QuorvanKit/OnboardingTrigger.h"

namespace quorvan::kit::OnboardingTrigger {

bool shouldOpenJourney(bool storePresent, const std::optional<wire::GrantsAnswer>& grants,
                       std::optional<bool> helloReceived, bool recoveryPassed, bool termsAgreed,
                       bool microphoneWaived) {
  if (!termsAgreed || !storePresent) return true;
  if (!grants) return false;  // the daemon is unreachable: nothing can be judged
  for (auto kind : requiredKinds) {
    if (kind == microphoneKind && microphoneWaived) continue;
    if (!granted(*grants, kind)) return true;
  }
  if (!recoveryPassed) return true;
  return helloReceived == false;
}

std::optional<bool> helloReceived(const wire::GatewayResponse& reply) {
  if (const auto* cards = reply.as<wire::reply::KindCards>()) return !cards->cards.empty();
  return std::nullopt;
}

}  // namespace quorvan::kit::OnboardingTrigger
