// ReferenceWatchdog: switches echo cleaning to pass-through when the far-end reference
// has been inactive for a whole window, so a silent far end never distorts the
// microphone; the first active frame switches it back. A far end that pauses is the
// common case (a listener, a lull), so the message says the cleaning paused, not that
// it failed, and the first return after it says the cleaning resumed: each is produced
// at most once per watchdog. A value; one owner.
#pragma once

#include <optional>
#include <string>

namespace quorvan::engine {

class ReferenceWatchdog {
 public:
  static constexpr double defaultDeadWindowSeconds = 5;
  static constexpr const char* resumedMessage = "far end speaking again — echo cleaning resumed";

  struct Step {
    bool passThrough = false;
    std::optional<std::string> log;
    friend bool operator==(const Step&, const Step&) = default;
  };

  explicit ReferenceWatchdog(double deadWindowSeconds) : deadWindowSeconds_(deadWindowSeconds) {}

  Step step(bool referenceActive, double frameSeconds);
  bool isReferenceDead() const { return dead_; }

 private:
  double deadWindowSeconds_;
  double secondsSinceActive_ = 0;  // accumulated by repeated addition
  bool dead_ = false;
  bool logged_ = false;
  bool resumeLogged_ = false;
};

}  // namespace quorvan::engine
