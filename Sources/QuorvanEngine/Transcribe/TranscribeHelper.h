// TranscribeHelper: the seam through which the engine runs the transcription tool
// once on a WAV file. The call blocks until the tool has finished or has been stopped
// at `timeout` seconds, never throws, and is made from one thread at a time (the
// transcription work lane). A present micFloor is passed to the tool, and a non-empty
// progress path: the file where the tool keeps the stretches it finished, so that a
// run stopped at its deadline is continued by the next run over the same audio. The
// live implementation spawns the tool in the platform layer; tests use a fake.
#pragma once

#include <optional>
#include <string>

#include "QuorvanEngine/Transcribe/HelperOutcome.h"
#include "QuorvanEngine/Transcribe/MicFloor.h"

namespace quorvan::engine {

class TranscribeHelper {
 public:
  virtual ~TranscribeHelper() = default;
  virtual HelperOutcome transcribe(const std::string& wav, double timeout, const std::optional<MicFloor>& micFloor,
                                   const std::string& progress) = 0;
  HelperOutcome transcribe(const std::string& wav, double timeout, const std::optional<MicFloor>& micFloor) {
    return transcribe(wav, timeout, micFloor, std::string());
  }
};

}  // namespace quorvan::engine
