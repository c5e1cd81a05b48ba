// OnboardingTrigger: whether the first-run journey must open, decided from facts the
// menu-bar app gathers (terms, store, grants, recovery words, the hello note).
// Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "QuorvanWire/ContractReplies.h"

namespace quorvan::kit::OnboardingTrigger {

inline constexpr std::string_view screenRecordingKind = "screen_recording";
inline constexpr std::string_view accessibilityKind = "accessibility";
inline constexpr std::string_view microphoneKind = "microphone";
inline constexpr std::string_view grantedState = "granted";
inline constexpr std::string_view deniedState = "denied";
inline constexpr std::array<std::string_view, 3> requiredKinds = {screenRecordingKind, accessibilityKind,
                                                                  microphoneKind};
inline constexpr std::string_view helloKind = "onboarding";
inline constexpr std::string_view helloScope = "/";

// The first row of the kind decides; a kind without a row is neither.
inline bool granted(const wire::GrantsAnswer& answer, std::string_view kind) { return answer.granted(kind); }
inline bool denied(const wire::GrantsAnswer& answer, std::string_view kind) { return answer.denied(kind); }

// `microphoneWaived`: the user went on without meeting recording on a machine with no
// microphone to grant, so a missing microphone does not reopen the journey.
bool shouldOpenJourney(bool storePresent, const std::optional<wire::GrantsAnswer>& grants,
                       std::optional<bool> helloReceived, bool recoveryPassed, bool termsAgreed,
                       bool microphoneWaived = false);

// A kindCards reply: whether it holds any card; absent for every other reply.
std::optional<bool> helloReceived(const wire::GatewayResponse& reply);

}  // namespace quorvan::kit::OnboardingTrigger
