// The health verdict: one reason at most, the first that applies in a fixed order,
// from facts the gateway gathers afresh on each call.
#pragma once

#include <optional>
#include <string>

namespace quorvan::daemon {

struct Health {
  std::optional<std::string> unhealthyReason;  // absent: healthy
  // Facts an agent's empty answer must tell whichever reason ranks first: that setup is
  // unfinished (nothing is captured yet), and that the store is lost or not open (an
  // empty answer is then no news about the user's memory).
  bool setupUnfinished = false;
  std::optional<std::string> storeTrouble;
  static Health healthy() { return {}; }
  static Health unhealthy(std::string reason) { return {std::move(reason)}; }
  bool isHealthy() const { return !unhealthyReason; }
  std::string line() const { return unhealthyReason ? "unhealthy: " + *unhealthyReason : "healthy"; }
  // The same verdict: the same reason (the facts beside it are read on their own).
  bool operator==(const Health& other) const { return unhealthyReason == other.unhealthyReason; }
};

struct LivenessState {
  bool processRunning = true;
  bool gatewayBound = true;
  // Capture waits for the user's agreement to the terms (the first step of setup).
  bool setupUnfinished = false;
  bool screenRecordingGranted = false;
  bool accessibilityGranted = false;
  bool allStoresOpen = true;
  std::optional<std::string> storesReason;
  std::optional<std::string> truthFileLost;
  bool paused = false;
  std::optional<double> pausedUntil;
  std::optional<std::string> distilStalled;
  // The supervisor restarted this daemon after a run of failures, and it has not yet
  // run long enough for them to be past: what the user is told of it, the last reason.
  std::optional<std::string> restartedAfterFailures = {};
  bool operator==(const LivenessState&) const = default;
};

struct Liveness {
  static Health evaluate(const LivenessState& state);

 private:
  // The first reason that applies, in the fixed order.
  static Health verdict(const LivenessState& state);
};

}  // namespace quorvan::daemon
