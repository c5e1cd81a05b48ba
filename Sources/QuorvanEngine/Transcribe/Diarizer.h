// Diarizer: asks for a meeting's diarization once every segment of it has settled.
// The transcription pass calls it after it settles a segment and the recording reaper
// after it reaps one; it is a no-op for a meeting that is not complete or already done.
#pragma once

#include <string>

namespace quorvan::engine {

class Diarizer {
 public:
  virtual ~Diarizer() = default;
  virtual void diarizeIfComplete(const std::string& meeting) = 0;
};

}  // namespace quorvan::engine
