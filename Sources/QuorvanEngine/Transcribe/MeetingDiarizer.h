// MeetingDiarizer: the seam through which the engine has the diarization tool split a
// meeting's far end into voices. diarize() blocks for at most `timeout` seconds and
// answers one VoiceBucket per distinct bucket id with spans on the meeting's clock
// (status 0 and no buckets at all when the meeting has no far-end audio). The joined
// file's spans come back to the meeting's clock through DiarizeJoin. burnThemAudio()
// releases the meeting's retained far-end audio once its names and done marker are
// written. Implemented by the live layer; faked in tests.
#pragma once

#include <string>
#include <string_view>

#include "QuorvanEngine/Transcribe/DiarizeOutcome.h"

namespace quorvan::engine {

class MeetingDiarizer {
 public:
  // The store lane health names while a meeting's voices cannot be read or told apart.
  static constexpr std::string_view storeLane = "telling meeting voices apart";

  virtual ~MeetingDiarizer() = default;
  virtual DiarizeOutcome diarize(const std::string& meeting, double timeout) = 0;
  virtual void burnThemAudio(const std::string& meeting) = 0;
};

}  // namespace quorvan::engine
