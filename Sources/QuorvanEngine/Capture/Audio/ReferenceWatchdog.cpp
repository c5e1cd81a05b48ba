#include "QuorvanEngine/Capture/Audio/ReferenceWatchdog.h"

#include <cstdint>

namespace quorvan::engine {

ReferenceWatchdog::Step ReferenceWatchdog::step(bool referenceActive, double frameSeconds) {
  if (referenceActive) {
    const bool wasDead = dead_;
    secondsSinceActive_ = 0;
    dead_ = false;
    // The first return after the logged pause says so; later ones stay quiet.
    if (wasDead && logged_ && !resumeLogged_) {
      resumeLogged_ = true;
      return {false, std::string(resumedMessage)};
    }
    return {false, std::nullopt};
  }
  secondsSinceActive_ += frameSeconds;
  if (secondsSinceActive_ < deadWindowSeconds_) return {dead_, std::nullopt};
  dead_ = true;
  const bool wasLogged = logged_;
  logged_ = true;
  if (wasLogged) return {true, std::nullopt};
  return {true, "far end silent " + std::to_string(static_cast<std::int64_t>(deadWindowSeconds_)) +
                    "s+ — echo cleaning paused until it speaks again (cleaned == raw meanwhile, nothing to "
                    "clean); transcription unaffected"};
}

}  // namespace quorvan::engine
