// MicFloor: the speech floor asked of the transcription tool on microphone segments
// (on its command line: "--mic-floor" and the three numbers in this order).
#pragma once

namespace quorvan::engine {

struct MicFloor {
  double minSpeechSeconds = 0;
  double vadMinDurationOn = 0;
  double vadMinDurationOff = 0;
  friend bool operator==(const MicFloor&, const MicFloor&) = default;
};

}  // namespace quorvan::engine
