#include "QuorvanDaemon/GateRecheck.h"

#include <sys/stat.h>

#include "QuorvanEngine/Trace.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::daemon {

GateRecheck::GateRecheck(grants::GrantReading& reading, Action startBeat, Action armMods, Action bootChores,
                         Announce announce)
    : GateRecheck(grants::GrantGate(reading), std::move(startBeat), std::move(armMods), std::move(bootChores),
                  std::move(announce)) {}

GateRecheck::GateRecheck(grants::GrantGate gate, Action startBeat, Action armMods, Action bootChores,
                         Announce announce)
    : gate_(std::move(gate)),
      startBeat_(std::move(startBeat)),
      armMods_(std::move(armMods)),
      bootChores_(std::move(bootChores)),
      announce_(std::move(announce)) {}

GateRecheck::Verdict GateRecheck::verdict(bool gateWouldPass, bool beatStarted) {
  if (beatStarted) return Verdict::alreadyStarted;
  return gateWouldPass ? Verdict::startTheBeat : Verdict::keepWaiting;
}

std::string GateRecheck::startLine() {
  return "gate-recheck: the boot gate is shut — re-asking it every 5s; the moment it passes the capture beat starts "
         "in place";
}

bool GateRecheck::beatStarted() const {
  std::lock_guard guard(lock_);
  return started_;
}

GateRecheck::Verdict GateRecheck::tick() {
  const bool passes = gate_.captureAllowed();
  Verdict v;
  int ticks;
  {
    std::lock_guard guard(lock_);
    ++ticks_;
    ticks = ticks_;
    v = verdict(passes, started_);
    if (v == Verdict::startTheBeat) started_ = true;
  }
  if (v == Verdict::keepWaiting) {
    auto reason = gate_.healthReason().value_or(
        wire::StoreMessage(wire::StoreMessage::Fixed::aGrantIsMissing).text());
    bool changed;
    {
      std::lock_guard guard(lock_);
      changed = reason != lastReason_;
      lastReason_ = reason;
    }
    // Said at the first recheck, whenever the reason changes, and now and then besides;
    // every recheck is in the diagnostic log, for whoever waits on the gate's own word.
    if (announce_ && (changed || ticks % logEveryNthRecheck == 0))
      announce_("gate-recheck: still gated — " + reason + " (recheck " + std::to_string(ticks) + ")");
    engine::Trace::log("gate", [&] { return "recheck " + std::to_string(ticks) + ": still gated"; });
  }
  if (v == Verdict::startTheBeat) {
    if (bootChores_) bootChores_();
    if (startBeat_) startBeat_();
    if (armMods_) armMods_();
    engine::Trace::log("gate", [&] { return "recheck " + std::to_string(ticks) + ": the gate passes"; });
    if (announce_)
      announce_(
          "gate-recheck: the terms are agreed and every required grant is present now — re-running the boot chores, starting the capture "
          "beat in place and arming the mods scheduler (no relaunch needed; Accessibility reads live)");
  }
  return v;
}

std::optional<double> GrantRefresh::stampAge(const std::string& path, double now) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return now - modified;
}

}  // namespace quorvan::daemon
