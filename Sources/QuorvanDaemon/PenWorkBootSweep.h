// Removes the in-flight meeting audio that a crashed run left in the pen work folder,
// before the boot; a live peer holding the instance lock keeps its work.
#pragma once

#include <optional>
#include <string>

#include "QuorvanDaemon/Boot.h"

namespace quorvan::daemon {

struct PenWorkBootSweep {
  struct Outcome {
    int removed = 0;
    bool noWorkDir = false;
    bool aPeerHoldsTheLock = false;
    bool operator==(const Outcome&) const = default;
    std::optional<std::string> banner() const;
  };
  static Outcome run(const std::string& framesPath, BootSweepGuard& lock);
};

}  // namespace quorvan::daemon
