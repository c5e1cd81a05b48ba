// TranscribeHelper: the seam through which the engine runs the transcription tool
// once on a WAV file. The call blocks until the tool has finished or has been stopped
// at `timeout` seconds, never throws, and is made from one thread at a time (the
// transcription work lane). A present micFloor is passed to the tool. The live
// implementation spawns the tool in the platform layer; tests use a fake.
#pragma once

#include <optional>
#include <string>

#include "QuorvanEngine/Transcribe/HelperOutcome.h"
#include "QuorvanEngine/Transcribe/MicFloor.h"

namespace quorvan::engine {

class TranscribeHelper {
 public:
  virtual ~TranscribeHelper() = default;
  virtual HelperOutcome transcribe(const std::string& wav, double timeout, const std::optional<MicFloor>& micFloor) = 0;
};

}  // namespace quorvan::engine
