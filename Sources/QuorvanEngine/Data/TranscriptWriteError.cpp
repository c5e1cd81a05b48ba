#include "QuorvanEngine/Data/TranscriptWriteError.h"

namespace quorvan::engine {

TranscriptWriteError TranscriptWriteError::invalidStream(std::string stream) {
  std::string description = "\"" + stream + "\" is not a transcript stream (me, them or mic-cleaned); nothing was stored.";
  return TranscriptWriteError(Case::invalidStream, std::move(stream), description);
}

TranscriptWriteError TranscriptWriteError::unbackfilledSidecar(std::string meeting) {
  std::string description = "The meeting " + meeting +
                            " still holds transcript lines that its roll-up could not see; the empty roll-up was "
                            "refused and the meeting row left as it was.";
  return TranscriptWriteError(Case::unbackfilledSidecar, std::move(meeting), description);
}

}  // namespace quorvan::engine
