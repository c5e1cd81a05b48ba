// RecordingReaper: run once when capture starts. A segment registered when recording
// began but never sealed (the daemon stopped mid-call) stays `recorded` without audio
// and would hold its meeting open forever; the reaper retires such recordings to
// failedPermanent once they are over an hour old, never touching the meeting being
// recorded now, and then asks for diarization of each meeting it touched. Store
// failures are traced and skipped; nothing throws. Keeps no state between sweeps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Transcribe/Diarizer.h"
#include "QuorvanEngine/Transcribe/SegmentKey.h"

namespace quorvan::engine {

class DataStore;
class DataReader;

class RecordingReaper final {
 public:
  static constexpr double staleAfterSeconds = 3600;
  // The store lane health names while stranded recordings cannot be read or retired:
  // one left unretired waits on the worklist for ever.
  static constexpr std::string_view storeLane = "retiring stranded recordings";

  RecordingReaper(DataStore& store, DataReader& reader, std::shared_ptr<Diarizer> diarize)
      : store_(store), reader_(reader), diarize_(std::move(diarize)) {}

  // now: seconds since 1970; liveMeeting is read once. Answers the reaped segments.
  std::vector<SegmentKey> sweep(double now, const std::function<std::optional<std::string>()>& liveMeeting,
                                std::int64_t limit);

 private:
  DataStore& store_;
  DataReader& reader_;
  const std::shared_ptr<Diarizer> diarize_;
};

}  // namespace quorvan::engine
