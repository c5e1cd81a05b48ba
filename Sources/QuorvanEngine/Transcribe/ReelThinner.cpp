#include "QuorvanEngine/Transcribe/ReelThinner.h"

#include <algorithm>
#include <exception>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

std::vector<Instant> ReelThinner::victims(std::vector<Instant> stamps, double keepEvery) {
  std::sort(stamps.begin(), stamps.end());
  std::vector<Instant> out;
  if (stamps.size() < 2) return out;
  Instant anchor = stamps[0];
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    if (stamps[i].seconds - anchor.seconds < keepEvery) {
      out.push_back(stamps[i]);
    } else {
      anchor = stamps[i];
    }
  }
  return out;
}

std::int64_t ReelThinner::thinIfComplete(const std::string& meeting) {
  std::vector<RecordingState> states;
  try {
    states = data_.recordingStates(meeting);
  } catch (const std::exception&) {
  }
  if (!meetingComplete(states)) return 0;
  std::vector<Instant> stamps;
  try {
    stamps = data_.reelFrameInstants(meeting);
  } catch (const std::exception&) {
  }
  const auto doomed = victims(stamps, keepEvery_);
  if (doomed.empty()) return 0;
  try {
    data_.deleteReelFrames(meeting, doomed);
  } catch (const std::exception& e) {
    Trace::log("transcribe", [&] { return "reel thinning FAILED for " + meeting + ": " + e.what(); });
    return 0;
  }
  Trace::log("transcribe", [&] {
    return "reel THINNED for " + meeting + " — kept " + std::to_string(stamps.size() - doomed.size()) + " of " +
           std::to_string(stamps.size()) + " frames (every " + std::to_string(static_cast<std::int64_t>(keepEvery_)) +
           "s)";
  });
  return static_cast<std::int64_t>(doomed.size());
}

}  // namespace quorvan::engine
