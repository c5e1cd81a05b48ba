#include "QuorvanDaemon/Liveness.h"

#include <sys/statvfs.h>

#include "QuorvanFoundations/DateFormat.h"
#include "QuorvanGrants/Grants.h"

namespace quorvan::daemon {

Health Liveness::evaluate(const LivenessState& s) {
  Health h = verdict(s);
  h.setupUnfinished = s.setupUnfinished;
  if (auto words = pauseWords(s); words && h.unhealthyReason != words) h.pauseNote = std::move(words);
  if (s.truthFileLost) {
    h.storeTrouble = *s.truthFileLost;
  } else if (!s.allStoresOpen) {
    h.storeTrouble = s.storesReason.value_or("a store is not open");
    h.storeTroubleBesideOnly = true;
  }
  return h;
}

Health Liveness::verdict(const LivenessState& s) {
  if (!s.processRunning) return Health::unhealthy("process not running");
  if (!s.gatewayBound) return Health::unhealthy("gateway listener not bound");
  if (!s.allStoresOpen) return Health::unhealthy(s.storesReason.value_or("a store is not open"));
  if (s.truthFileLost) return Health::unhealthy(*s.truthFileLost);
  if (s.dataFolderReplaced) return Health::unhealthy(*s.dataFolderReplaced);
  if (s.diskFull) return Health::unhealthy(std::string(diskFullReason));
  if (s.diskIoError) return Health::unhealthy(std::string(diskIoErrorReason));
  if (s.lanesFailing)
    return Health::unhealthy("the store fails: " + *s.lanesFailing + (s.salvaged ? "; " + *s.salvaged : ""));
  if (s.salvaged) return Health::unhealthy(*s.salvaged);
  if (s.setupUnfinished) return Health::unhealthy(std::string(grants::GrantGate::setupUnfinishedReason));
  if (!s.screenRecordingGranted) return Health::unhealthy("Screen Recording not granted");
  if (!s.accessibilityGranted) return Health::unhealthy("Accessibility not granted");
  if (s.captureHeld) return Health::unhealthy(*s.captureHeld);
  if (auto words = pauseWords(s)) return Health::unhealthy(std::move(*words));
  if (s.distilStalled) return Health::unhealthy(*s.distilStalled);
  if (s.restartedAfterFailures) return Health::unhealthy(*s.restartedAfterFailures);
  return Health::healthy();
}

std::optional<std::string> Liveness::pauseWords(const LivenessState& s) {
  if (!s.paused) return std::nullopt;
  if (!s.pausedUntil) return std::string("recording stopped (by you — start it from the menu bar)");
  return "recording paused (resumes " + engine::DateFormat::format(*s.pausedUntil, "h:mm a") + ")";
}

bool Liveness::hasNoRoom(const std::string& folder, std::uint64_t floor) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return false;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < floor;
}

}  // namespace quorvan::daemon
