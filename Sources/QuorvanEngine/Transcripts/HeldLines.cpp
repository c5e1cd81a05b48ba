#include "QuorvanEngine/Transcripts/HeldLines.h"

#include <algorithm>

namespace quorvan::engine {

HeldLines HeldLines::split(std::vector<TranscriptMessage> messages, const HoldTimeline* timeline, bool heldNow,
                           std::optional<double> seenAfter, double seenAt, bool dated) {
  HeldLines out;
  const bool known = timeline && (!heldNow || timeline->isOpen(ChosenHold::pause) ||
                                  timeline->isOpen(ChosenHold::terms) || timeline->isOpen(ChosenHold::quit));
  for (auto& m : messages) {
    const auto stamp = dated ? std::optional<double>(m.at.seconds) : std::nullopt;
    const double at = HoldTimeline::lineTime(stamp, seenAfter, seenAt);
    std::optional<ChosenHold> hold;
    if (timeline) hold = timeline->holdFor(stamp, seenAfter, seenAt);
    if (!hold && heldNow && !known && (!seenAfter || at >= *seenAfter)) hold = ChosenHold::pause;
    if (hold)
      out.held[static_cast<std::size_t>(*hold)].push_back(std::move(m));
    else
      out.kept.push_back(std::move(m));
  }
  return out;
}

std::int64_t HeldLines::lines(const std::vector<TranscriptMessage>& messages) {
  return std::count_if(messages.begin(), messages.end(), [](const TranscriptMessage& m) { return m.rendered(); });
}

}  // namespace quorvan::engine
