// Machine and attention sensing on Linux. Every call asks the system afresh and may
// come from any thread; logind is asked over one system bus connection kept for the
// process (opened again when it breaks).
//  - LiveInputClock: seconds since the last keyboard or pointer input: the X screensaver
//    extension's idle time when an X display answers (over one connection kept for it),
//    else logind's idle hint for the caller's session, else nothing (unknown).
//  - LivePlaybackSense: whether a process, or one of its descendants (up to 15
//    generations below), holds a logind "idle" inhibitor, as media players do to keep
//    the display awake.
//  - LiveMachineSensor: the engine's MachineSensor: idle time, locked or sleeping
//    (logind LockedHint / PreparingForSleep), mains power (/sys power supplies) and
//    thermal pressure (/sys thermal zones). Without logind the lock reads false.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "QuorvanEngine/Transcribe/MachineMood.h"

namespace quorvan::live {

namespace LiveInputClock {
std::optional<double> secondsSinceInput();
}  // namespace LiveInputClock

namespace LivePlaybackSense {
bool displayHeldAwake(std::optional<pid_t> byPid);
}  // namespace LivePlaybackSense

class LiveMachineSensor final : public engine::MachineSensor {
 public:
  explicit LiveMachineSensor(std::string sysRoot = "/sys") : sysRoot_(std::move(sysRoot)) {}
  std::optional<double> secondsIdle() const override { return LiveInputClock::secondsSinceInput(); }
  bool screenLockedOrAsleep() const override;
  bool onACPower() const override;
  engine::ThermalLevel thermal() const override;

 private:
  std::string sysRoot_;
};

}  // namespace quorvan::live
