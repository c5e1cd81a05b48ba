#include "QuorvanEngine/Capture/Audio/ReferenceWatchdog.h"

#include <cstdint>

namespace quorvan::engine {

ReferenceWatchdog::Step ReferenceWatchdog::step(bool referenceActive, double frameSeconds) {
  if (referenceActive) {
    secondsSinceActive_ = 0;
    dead_ = false;
    return {false, std::nullopt};
  }
  secondsSinceActive_ += frameSeconds;
  if (secondsSinceActive_ < deadWindowSeconds_) return {dead_, std::nullopt};
  dead_ = true;
  const bool wasLogged = logged_;
  logged_ = true;
  if (wasLogged) return {true, std::nullopt};
  return {true, "reference dead " + std::to_string(static_cast<std::int64_t>(deadWindowSeconds_)) +
                    "s+ — echo cleaning degraded to pass-through (cleaned == raw); transcription unaffected"};
}

}  // namespace quorvan::engine
