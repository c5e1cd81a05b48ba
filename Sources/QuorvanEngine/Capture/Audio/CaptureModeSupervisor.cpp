#include "QuorvanEngine/Capture/Audio/CaptureModeSupervisor.h"

#include <algorithm>

namespace quorvan::engine {

CaptureModeSupervisor::CaptureModeSupervisor(AECCaptureMode mode, double at, bool adoptionArmed)
    : mode_(mode), startedAt_(at), adoptionArmed_(adoptionArmed), nextPollAt_(at + adoptionPollSeconds), nextRetryAt_(at) {}

void CaptureModeSupervisor::didStart(AECCaptureMode mode, double at, bool adoptionArmed) {
  mode_ = mode;
  phase_ = Phase::running;
  startedAt_ = at;
  adoptionArmed_ = adoptionArmed && attemptsLeft_ > 0;
  retryInterval_ = retryFirstSeconds;
  nextPollAt_ = at + adoptionPollSeconds;
  nextRetryAt_ = at;
}

void CaptureModeSupervisor::didReanchor(double at) {
  if (phase_ == Phase::running) startedAt_ = at;
}

void CaptureModeSupervisor::didFailToStart(double at) {
  const double interval = phase_ == Phase::down ? std::min(retryInterval_ * 2, retryMaxSeconds) : retryFirstSeconds;
  phase_ = Phase::down;
  nextRetryAt_ = at + interval;
  retryInterval_ = interval;
}

void CaptureModeSupervisor::didAttemptAdoption(double at) {
  attemptsLeft_ -= 1;
  if (attemptsLeft_ <= 0) adoptionArmed_ = false;
  nextPollAt_ = at + adoptionPollSeconds;
}

CaptureModeSupervisor::Action CaptureModeSupervisor::step(double now, int chunks) {
  using K = Action::Kind;
  switch (phase_) {
    case Phase::idle:
      return {};
    case Phase::running:
      if (mode_ == AECCaptureMode::micOnly) {
        if (adoptionArmed_ && now >= nextPollAt_) {
          nextPollAt_ = now + adoptionPollSeconds;
          return {K::considerAdoption, ""};
        }
        return {};
      }
      if (chunks < 1 && now - startedAt_ >= startGraceSeconds) {
        return {K::degradeToMicOnly,
                "the tap-bearing aggregate delivered NO IOProc callbacks in " +
                    std::to_string(static_cast<long long>(startGraceSeconds)) + "s — " +
                    "mic AND far end both ride that one callback, so this is recording NOTHING. Dropping to the " +
                    "mic alone (no tap, no rendering process needed) so your voice is never lost"};
      }
      return {};
    case Phase::down:
      if (now >= nextRetryAt_) {
        nextRetryAt_ = now + retryInterval_;
        return {K::retryCapture,
                "the capture is DOWN (its last start or rebuild failed) — standing it back up; a down capture records "
                "nothing at all, so this retries for as long as the meeting lasts"};
      }
      return {};
  }
  return {};
}

}  // namespace quorvan::engine
