// CaptureModeSupervisor: the state machine the live meeting recorder consults on its
// one-second tick. It drops a shared-clock capture that delivers no callbacks to
// mic-only (so the user's voice is never lost), lets a mic-only capture try to adopt
// the far-end tap (twice per supervisor), and retries a capture that failed to start
// with a doubling back-off capped at 30 s, for as long as the meeting lasts. It acts
// on nothing and reads no clock: it answers an Action and hears back through did...().
// A plain value; its owner guards it.
#pragma once

#include <string>

#include "QuorvanEngine/Capture/Audio/AECCaptureMode.h"

namespace quorvan::engine {

class CaptureModeSupervisor {
 public:
  static constexpr double startGraceSeconds = 5;
  static constexpr double adoptionPollSeconds = 5;
  static constexpr double retryFirstSeconds = 2;
  static constexpr double retryMaxSeconds = 30;
  static constexpr int maxAdoptionAttempts = 2;

  struct Action {
    enum class Kind { degradeToMicOnly, retryCapture, none, considerAdoption };
    Kind kind = Kind::none;
    std::string explanation;  // for degradeToMicOnly and retryCapture
    friend bool operator==(const Action&, const Action&) = default;
  };

  CaptureModeSupervisor(AECCaptureMode mode, double at, bool adoptionArmed);

  AECCaptureMode mode() const { return mode_; }
  bool adoptionArmed() const { return adoptionArmed_; }
  int adoptionAttemptsLeft() const { return attemptsLeft_; }
  double currentRetryInterval() const { return retryInterval_; }
  bool isRunning() const { return phase_ == Phase::running; }

  void didStart(AECCaptureMode mode, double at, bool adoptionArmed);
  void didReanchor(double at);
  void didFailToStart(double at);
  void didAttemptAdoption(double at);
  // chunks: capture callbacks since the current capture started.
  Action step(double now, int chunks);

 private:
  enum class Phase { idle, running, down };

  AECCaptureMode mode_;
  Phase phase_ = Phase::idle;
  double startedAt_;
  bool adoptionArmed_;
  int attemptsLeft_ = maxAdoptionAttempts;
  double nextPollAt_;
  double nextRetryAt_;
  double retryInterval_ = retryFirstSeconds;
};

}  // namespace quorvan::engine
