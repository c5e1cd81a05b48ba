// The health verdict: one reason at most, the first that applies in a fixed order,
// from facts the gateway gathers afresh on each call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::daemon {

struct Health {
  std::optional<std::string> unhealthyReason;  // absent: healthy
  // Facts an agent's empty answer must tell whichever reason ranks first: that setup is
  // unfinished (nothing is captured yet), and that the store is lost or not open (an
  // empty answer is then no news about the user's memory).
  bool setupUnfinished = false;
  std::optional<std::string> storeTrouble;
  // The trouble is with the databases beside the store (frames, reel) only: the store
  // itself reads, so what is read from it is the user's and is served with the trouble.
  bool storeTroubleBesideOnly = false;
  // The user's pause or Stop, in the verdict's own words, while it holds and a reason
  // ranked above it is the verdict: said after the verdict, so that whoever reads
  // health (the menu, Recording Control, an agent) knows what is kept out whatever
  // else is wrong. None while the verdict itself is the pause, or nothing is paused.
  std::optional<std::string> pauseNote = {};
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
  // The daemon before this one found its data folder removed or replaced under it: what
  // the user is told of the memory that went with it.
  std::optional<std::string> dataFolderReplaced = {};
  // The disk that holds the store has no room left: every write is refused.
  bool diskFull = false;
  // The disk that holds the store answered a read or write with an I/O error, and no
  // write has reached it since.
  bool diskIoError = false;
  // The lanes that store or serve the user's memory and fail now, each with why
  // ("storing windows (database disk image is malformed); search (…)").
  std::optional<std::string> lanesFailing = {};
  // The store was salvaged and serves: what was kept and lost, and where the damaged file
  // is, said until that file is removed (a note beside a failure, never one itself).
  std::optional<std::string> salvaged = {};
  bool paused = false;
  std::optional<double> pausedUntil;
  // Capture keeps nothing for this reason, though the user did not pause it (the rules
  // of what never to record cannot be read).
  std::optional<std::string> captureHeld = {};
  std::optional<std::string> distilStalled;
  // The supervisor restarted this daemon after a run of failures, and it has not yet
  // run long enough for them to be past: what the user is told of it, the last reason.
  std::optional<std::string> restartedAfterFailures = {};
  bool operator==(const LivenessState&) const = default;
};

struct Liveness {
  static constexpr std::string_view diskFullReason =
      "the disk is full: nothing new is kept until some space is freed on this computer";
  static constexpr std::string_view diskIoErrorReason =
      "the disk holding Quorvan's data folder reports I/O errors: nothing new is kept while it does (a failing disk, "
      "or one taken away)";
  static Health evaluate(const LivenessState& state);
  // The pause as the verdict says it: "recording stopped (by you — start it from the
  // menu bar)" or "recording paused (resumes 9:15 AM)"; none while not paused.
  static std::optional<std::string> pauseWords(const LivenessState& state);
  // Below this much room for this user the store's next write batch cannot be kept.
  static constexpr std::uint64_t diskFullFloorBytes = 4ull * 1024 * 1024;
  // Whether the file system holding `folder` has less than `floor` bytes left for this
  // user; false when it cannot be asked.
  static bool hasNoRoom(const std::string& folder, std::uint64_t floor = diskFullFloorBytes);

 private:
  // The first reason that applies, in the fixed order.
  static Health verdict(const LivenessState& state);
};

}  // namespace quorvan::daemon
