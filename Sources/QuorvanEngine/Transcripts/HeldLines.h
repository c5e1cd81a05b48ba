// HeldLines: which of a delta's messages were written inside a hold the user chose,
// judged by when each was written (HoldTimeline::lineTime: the agent's stamp where it
// is trusted, else when the poll first saw the bytes), never by when the poll read
// them. Both transcript lanes split each delta with it: the messages outside every
// chosen hold are stored, those inside are passed over and counted by hold.
//
// A chosen hold that lasts at the poll but that no timeline knows of (a lane built
// without one, or a hold whose start could not be noted) holds what was written since
// the poll before, failing closed. Stateless; safe anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Transcripts/TranscriptMessage.h"

namespace quorvan::engine {

struct HeldLines {
  std::vector<TranscriptMessage> kept;
  std::array<std::vector<TranscriptMessage>, 3> held;  // by ChosenHold

  bool anyHeld() const { return !held[0].empty() || !held[1].empty() || !held[2].empty(); }

  // `heldNow`: a chosen hold lasts at the poll (HaltSignal::keepsOut). `seenAfter`: the
  // poll before this one (none: unknown); `seenAt`: when this poll saw the bytes.
  // `dated`: the messages carry their agent's stamp (false: the reader dated them as it
  // read them, and the moment the bytes were seen judges).
  static HeldLines split(std::vector<TranscriptMessage> messages, const HoldTimeline* timeline, bool heldNow,
                         std::optional<double> seenAfter, double seenAt, bool dated = true);
  // How many of `messages` are lines (a text to store).
  static std::int64_t lines(const std::vector<TranscriptMessage>& messages);
};

}  // namespace quorvan::engine
