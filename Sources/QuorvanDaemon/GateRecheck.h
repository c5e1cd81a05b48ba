// After a gated boot the grant gate (the terms receipt too, where the boot waits for it)
// is asked again every 5 s; the moment it passes, the
// boot chores run, the capture beat starts and the mods scheduler is armed, in place.
// The timer itself is the caller's (it calls tick()); this holds the decision. It says
// why the gate is shut at the first recheck and whenever that changes.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanDaemon/Boot.h"
#include "QuorvanGrants/Grants.h"

namespace quorvan::daemon {

class GateRecheck {
 public:
  enum class Verdict { keepWaiting, startTheBeat, alreadyStarted };
  static constexpr double recheckSeconds = 5.0;
  static constexpr int logEveryNthRecheck = 12;

  using Action = std::function<void()>;
  using Announce = std::function<void(const std::string&)>;
  GateRecheck(grants::GrantReading& reading, Action startBeat, Action armMods, Action bootChores, Announce announce);
  // The same over a gate of the boot's, which may also wait for the terms.
  GateRecheck(grants::GrantGate gate, Action startBeat, Action armMods, Action bootChores, Announce announce);

  static bool shouldRecheck(const BootOutcome& outcome) {
    return std::holds_alternative<BootOutcome::Gated>(outcome.value);
  }
  static Verdict verdict(bool gateWouldPass, bool beatStarted);
  // The line announced when a recheck starts.
  static std::string startLine();

  Verdict tick();
  bool beatStarted() const;

 private:
  grants::GrantGate gate_;
  Action startBeat_, armMods_, bootChores_;
  Announce announce_;
  mutable std::mutex lock_;
  bool started_ = false;
  int ticks_ = 0;
  std::optional<std::string> lastReason_;  // what the last recheck said the gate waits for
};

// The relaunch rule of the grant refresh: a child that sees Screen Recording granted
// makes the daemon exit 1 for a fresh read, at most once per 600 s.
struct GrantRefresh {
  static constexpr double probeSeconds = 5.0;
  static constexpr double stampFreshSeconds = 600.0;
  static constexpr int logEveryNthProbe = 12;
  static bool shouldWatch(const BootOutcome& outcome, bool screenReadAtBoot) {
    return GateRecheck::shouldRecheck(outcome) && !screenReadAtBoot;
  }
  static bool mayExit(std::optional<double> stampAge) { return !stampAge || *stampAge >= stampFreshSeconds; }
  static int probeExitCode(grants::GrantReading& reading) {
    return reading.holds(grants::GrantKind::screenRecording) ? 0 : 1;
  }
  // Seconds since the stamp file was last modified; absent when it cannot be read.
  static std::optional<double> stampAge(const std::string& path, double now);
};

}  // namespace quorvan::daemon
